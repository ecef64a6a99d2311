#pragma once

// Core Audio's hardware objects and its basic audio types, as the stand-in provides them: the
// system object (id 1) with its devices, property reads and property listeners. Only what the
// helper uses, with the Mac's names, signatures and constant values.
//
//     AudioObjectPropertyAddress address{kAudioHardwarePropertyDefaultInputDevice,
//                                        kAudioObjectPropertyScopeGlobal,
//                                        kAudioObjectPropertyElementMain};
//     AudioObjectID device = kAudioObjectUnknown;
//     UInt32 size = sizeof device;
//     OSStatus status = AudioObjectGetPropertyData(kAudioObjectSystemObject, &address, 0, nullptr,
//                                                  &size, &device);
//
// Every function may be called on any thread. Property listeners are called one call at a time:
// on the main queue (while the application's run loop serves it) until the process sets the
// system object's kAudioHardwarePropertyRunLoop to NULL, and from then on on the stand-in's
// notification thread.

#include <CoreFoundation/CoreFoundation.h>
#include <MacTypes.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- Basic audio types -------------------------------------------------------------------------

/// One buffer of audio data, or, in a stream configuration, one stream with its channel count.
struct AudioBuffer {
    UInt32 mNumberChannels;
    UInt32 mDataByteSize;
    void* mData;
};
typedef struct AudioBuffer AudioBuffer;

/// A list of buffers; `mBuffers` really holds `mNumberBuffers` entries (the struct is allocated
/// larger than its declared size).
struct AudioBufferList {
    UInt32 mNumberBuffers;
    AudioBuffer mBuffers[1];
};
typedef struct AudioBufferList AudioBufferList;

/// The layout of a stream of audio data.
struct AudioStreamBasicDescription {
    Float64 mSampleRate;
    UInt32 mFormatID;
    UInt32 mFormatFlags;
    UInt32 mBytesPerPacket;
    UInt32 mFramesPerPacket;
    UInt32 mBytesPerFrame;
    UInt32 mChannelsPerFrame;
    UInt32 mBitsPerChannel;
    UInt32 mReserved;
};
typedef struct AudioStreamBasicDescription AudioStreamBasicDescription;

/// Where one packet lies in a buffer of variable-sized packets (unused for linear PCM).
struct AudioStreamPacketDescription {
    SInt64 mStartOffset;
    UInt32 mVariableFramesInPacket;
    UInt32 mDataByteSize;
};
typedef struct AudioStreamPacketDescription AudioStreamPacketDescription;

/// A SMPTE time, part of AudioTimeStamp; the stand-in leaves it zero.
struct SMPTETime {
    SInt16 mSubframes;
    SInt16 mSubframeDivisor;
    UInt32 mCounter;
    UInt32 mType;
    UInt32 mFlags;
    SInt16 mHours;
    SInt16 mMinutes;
    SInt16 mSeconds;
    SInt16 mFrames;
};
typedef struct SMPTETime SMPTETime;

/// When a buffer was captured. The stand-in fills the sample time (frames captured before the
/// buffer's first frame) and the host time (nanoseconds of a monotonic clock).
struct AudioTimeStamp {
    Float64 mSampleTime;
    UInt64 mHostTime;
    Float64 mRateScalar;
    UInt64 mWordClockTime;
    SMPTETime mSMPTETime;
    UInt32 mFlags;
    UInt32 mReserved;
};
typedef struct AudioTimeStamp AudioTimeStamp;

enum : UInt32 {
    kAudioTimeStampSampleTimeValid = 1u << 0,
    kAudioTimeStampHostTimeValid = 1u << 1,
};

/// Format ids and linear PCM flags.
enum : UInt32 {
    kAudioFormatLinearPCM = 0x6C70636D,  // 'lpcm'
};
enum : UInt32 {
    kAudioFormatFlagIsFloat = 1u << 0,
    kAudioFormatFlagIsBigEndian = 1u << 1,
    kAudioFormatFlagIsSignedInteger = 1u << 2,
    kAudioFormatFlagIsPacked = 1u << 3,
    kAudioFormatFlagIsAlignedHigh = 1u << 4,
    kAudioFormatFlagIsNonInterleaved = 1u << 5,
    kAudioFormatFlagIsNonMixable = 1u << 6,
};

/// Status of a bad parameter (a NULL pointer, a size that cannot be right).
enum : OSStatus { kAudio_ParamError = -50 };

// ---- Hardware objects --------------------------------------------------------------------------

typedef UInt32 AudioObjectID;
typedef AudioObjectID AudioDeviceID;
typedef UInt32 AudioObjectPropertySelector;
typedef UInt32 AudioObjectPropertyScope;
typedef UInt32 AudioObjectPropertyElement;

/// Names one property of an audio object.
struct AudioObjectPropertyAddress {
    AudioObjectPropertySelector mSelector;
    AudioObjectPropertyScope mScope;
    AudioObjectPropertyElement mElement;
};
typedef struct AudioObjectPropertyAddress AudioObjectPropertyAddress;

/// Called on the notification thread after a property of `inObjectID` changed; `inAddresses` holds
/// the `inNumberAddresses` changed properties and lives for the call only. The result is ignored.
typedef OSStatus (*AudioObjectPropertyListenerProc)(AudioObjectID inObjectID,
                                                    UInt32 inNumberAddresses,
                                                    const AudioObjectPropertyAddress* inAddresses,
                                                    void* inClientData);

/// Object ids.
enum : AudioObjectID {
    kAudioObjectUnknown = 0,
    kAudioObjectSystemObject = 1,
};

/// Scopes and elements.
enum : AudioObjectPropertyScope {
    kAudioObjectPropertyScopeGlobal = 0x676C6F62,    // 'glob'
    kAudioObjectPropertyScopeInput = 0x696E7074,     // 'inpt'
    kAudioObjectPropertyScopeOutput = 0x6F757470,    // 'outp'
    kAudioObjectPropertyScopeWildcard = 0x2A2A2A2A,  // '****'
};
enum : AudioObjectPropertyElement {
    kAudioObjectPropertyElementMain = 0,
    kAudioObjectPropertyElementWildcard = 0xFFFFFFFF,
};

/// Selectors. On the system object: the device ids (an array of AudioObjectID), the default
/// input device (one AudioObjectID, kAudioObjectUnknown for none) and the run loop that listeners
/// are called on (a CFRunLoopRef, settable only: NULL means a thread of the audio system's own). On
/// a device: its stream configuration in a scope (an AudioBufferList, one buffer per stream with
/// its channel count), its persistent UID and its name (each a CFStringRef that the caller must
/// release).
enum : AudioObjectPropertySelector {
    kAudioObjectPropertySelectorWildcard = 0x2A2A2A2A,      // '****'
    kAudioHardwarePropertyDevices = 0x64657623,             // 'dev#'
    kAudioHardwarePropertyDefaultInputDevice = 0x64496E20,  // 'dIn '
    kAudioHardwarePropertyRunLoop = 0x726E6C70,             // 'rnlp'
    kAudioDevicePropertyStreamConfiguration = 0x736C6179,   // 'slay'
    kAudioDevicePropertyDeviceUID = 0x75696420,             // 'uid '
    kAudioObjectPropertyName = 0x6C6E616D,                  // 'lnam'
};

/// Statuses of the hardware calls.
enum : OSStatus {
    kAudioHardwareNoError = 0,
    kAudioHardwareUnspecifiedError = 0x77686174,       // 'what': a UID or name made unreadable
    kAudioHardwareUnknownPropertyError = 0x77686F3F,   // 'who?': no such property on the object
    kAudioHardwareBadPropertySizeError = 0x2173697A,   // '!siz': the data does not fit
    kAudioHardwareIllegalOperationError = 0x6E6F7065,  // 'nope': e.g. removing an unknown listener
    kAudioHardwareBadObjectError = 0x216F626A,         // '!obj': no such object
};

/// Writes to `*outDataSize` the byte size of the property at `inAddress` of `inObjectID`. The
/// qualifier is ignored.
OSStatus AudioObjectGetPropertyDataSize(AudioObjectID inObjectID,
                                        const AudioObjectPropertyAddress* inAddress,
                                        UInt32 inQualifierDataSize, const void* inQualifierData,
                                        UInt32* outDataSize);

/// Copies at most `*ioDataSize` bytes of the property into `outData` and sets `*ioDataSize` to the
/// number written; an array property is cut to whole elements, a single id or string that does not
/// fit fails with kAudioHardwareBadPropertySizeError. A string property hands out a new reference
/// that the caller releases with CFRelease. The qualifier is ignored.
OSStatus AudioObjectGetPropertyData(AudioObjectID inObjectID,
                                    const AudioObjectPropertyAddress* inAddress,
                                    UInt32 inQualifierDataSize, const void* inQualifierData,
                                    UInt32* ioDataSize, void* outData);

/// Sets the property at `inAddress` of `inObjectID` from the `inDataSize` bytes at `inData`. The
/// only settable property is kAudioHardwarePropertyRunLoop of the system object (global scope,
/// element 0), and the only run loop the stand-in can take is NULL: from then on listeners are
/// called on the notification thread. A non-NULL run loop fails with
/// kAudioHardwareIllegalOperationError, a size other than that of a CFRunLoopRef with
/// kAudioHardwareBadPropertySizeError, any other property with kAudioHardwareUnknownPropertyError.
/// The qualifier is ignored.
OSStatus AudioObjectSetPropertyData(AudioObjectID inObjectID,
                                    const AudioObjectPropertyAddress* inAddress,
                                    UInt32 inQualifierDataSize, const void* inQualifierData,
                                    UInt32 inDataSize, const void* inData);

/// Registers `inListener` with `inClientData` for changes of the property at `inAddress` of
/// `inObjectID` (wildcards match any selector, scope or element). Registering the same four values
/// again changes nothing.
OSStatus AudioObjectAddPropertyListener(AudioObjectID inObjectID,
                                        const AudioObjectPropertyAddress* inAddress,
                                        AudioObjectPropertyListenerProc inListener,
                                        void* inClientData);

/// Removes the registration made with the same four values. Does not wait for a call of the
/// listener that is running; no call begins after it returns. kAudioHardwareIllegalOperationError
/// when no such registration exists.
OSStatus AudioObjectRemovePropertyListener(AudioObjectID inObjectID,
                                           const AudioObjectPropertyAddress* inAddress,
                                           AudioObjectPropertyListenerProc inListener,
                                           void* inClientData);

#ifdef __cplusplus
}  // extern "C"
#endif
