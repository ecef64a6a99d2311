#pragma once

// Audio Queue services as the stand-in provides them: input queues that capture 16-bit signed,
// packed, interleaved, little-endian linear PCM from a simulated device on a capture thread of
// their own. Only what the helper uses, with the Mac's names, signatures and constant values.
//
//     AudioQueueRef queue = nullptr;
//     AudioQueueNewInput(&format, callback, userData, nullptr, nullptr, 0, &queue);
//     AudioQueueBufferRef buffer = nullptr;
//     AudioQueueAllocateBuffer(queue, 1920, &buffer);
//     AudioQueueEnqueueBuffer(queue, buffer, 0, nullptr);
//     AudioQueueStart(queue, nullptr);
//     ...
//     AudioQueueStop(queue, true);
//     AudioQueueDispose(queue, true);
//
// Every function may be called on any thread, AudioQueueEnqueueBuffer also from the input callback.

#include <CoreAudio/CoreAudio.h>
#include <CoreFoundation/CoreFoundation.h>
#include <MacTypes.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OpaqueAudioQueue* AudioQueueRef;
typedef UInt32 AudioQueuePropertyID;

/// One buffer of a queue, allocated by AudioQueueAllocateBuffer and owned by its queue. The capture
/// thread sets `mAudioDataByteSize` to the bytes it filled before it hands the buffer to the input
/// callback.
struct AudioQueueBuffer {
    const UInt32 mAudioDataBytesCapacity;
    void* const mAudioData;
    UInt32 mAudioDataByteSize;
    void* mUserData;
    const UInt32 mPacketDescriptionCapacity;
    AudioStreamPacketDescription* const mPacketDescriptions;
    UInt32 mPacketDescriptionCount;
};
typedef struct AudioQueueBuffer AudioQueueBuffer;
typedef AudioQueueBuffer* AudioQueueBufferRef;

/// Called on the queue's capture thread with each filled buffer, which the callee gives back with
/// AudioQueueEnqueueBuffer; also while AudioQueueStop runs, with the buffers still queued. Never
/// called after AudioQueueStop or AudioQueueDispose has returned.
typedef void (*AudioQueueInputCallback)(void* inUserData, AudioQueueRef inAQ,
                                        AudioQueueBufferRef inBuffer,
                                        const AudioTimeStamp* inStartTime,
                                        UInt32 inNumberPacketDescriptions,
                                        const AudioStreamPacketDescription* inPacketDescs);

/// Properties: the device the queue captures from, given as a CFStringRef holding its UID (data
/// size 8); NULL selects the default input device.
enum : AudioQueuePropertyID {
    kAudioQueueProperty_CurrentDevice = 0x61716364,  // 'aqcd'
};

/// Statuses of the queue calls.
enum : OSStatus {
    kAudioQueueErr_InvalidBuffer = -66687,
    kAudioQueueErr_InvalidProperty = -66684,
    kAudioQueueErr_InvalidPropertySize = -66683,
    kAudioQueueErr_InvalidParameter = -66682,
    kAudioQueueErr_InvalidDevice = -66680,
    kAudioQueueErr_InvalidRunState = -66678,
    kAudioQueueErr_EnqueueDuringReset = -66632,
    kAudioFormatUnsupportedDataFormatError = 0x666D743F,  // 'fmt?'
};

/// Makes a stopped input queue for `inFormat`, which must be linear PCM with exactly the flags
/// signed-integer and packed, 16 bits, 1 frame a packet, 2 bytes a channel, 1 to 8 channels and
/// 1000 to 384000 Hz (else kAudioFormatUnsupportedDataFormatError). The stand-in calls back on the
/// queue's own thread only: `inCallbackRunLoop` must be NULL and `inFlags` 0 (else
/// kAudio_ParamError). The caller owns `*outAQ` and ends it with AudioQueueDispose.
OSStatus AudioQueueNewInput(const AudioStreamBasicDescription* inFormat,
                            AudioQueueInputCallback inCallbackProc, void* inUserData,
                            CFRunLoopRef inCallbackRunLoop, CFStringRef inCallbackRunLoopMode,
                            UInt32 inFlags, AudioQueueRef* outAQ);

/// Sets a property of `inAQ`; see kAudioQueueProperty_CurrentDevice. A UID that names no device
/// with input fails with kAudioQueueErr_InvalidDevice. The string is not kept past the call.
OSStatus AudioQueueSetProperty(AudioQueueRef inAQ, AudioQueuePropertyID inID, const void* inData,
                               UInt32 inDataSize);

/// Allocates a buffer of `inBufferByteSize` bytes (at least one frame) owned by `inAQ`; it is freed
/// with its queue.
OSStatus AudioQueueAllocateBuffer(AudioQueueRef inAQ, UInt32 inBufferByteSize,
                                  AudioQueueBufferRef* outBuffer);

/// Gives `inBuffer`, a buffer of `inAQ` that is not queued yet, to the queue to be filled. Packet
/// descriptions are ignored, as for any linear PCM. Refused with
/// kAudioQueueErr_EnqueueDuringReset while AudioQueueStop hands the queued buffers back.
OSStatus AudioQueueEnqueueBuffer(AudioQueueRef inAQ, AudioQueueBufferRef inBuffer,
                                 UInt32 inNumPacketDescs,
                                 const AudioStreamPacketDescription* inPacketDescs);

/// Starts capture at once (`inStartTime` is ignored) from the device set on the queue, else the
/// default input device; kAudioQueueErr_InvalidDevice when that device does not exist or has no
/// input.
OSStatus AudioQueueStart(AudioQueueRef inAQ, const AudioTimeStamp* inStartTime);

/// Stops capture at once; `inImmediate` must be true (the asynchronous stop is not simulated:
/// kAudio_ParamError). When the queue runs, every buffer still queued is handed to the input
/// callback on the capture thread while the stop waits, the oldest with what was recorded into it
/// so far (possibly nothing), the others with no bytes, and none of them can be queued again
/// meanwhile; so after the stop no buffer is queued. When it returns, no input callback of the
/// queue runs or will run until the next AudioQueueStart. Called from the input callback itself,
/// it neither waits for that callback nor hands buffers back, which stay queued.
OSStatus AudioQueueStop(AudioQueueRef inAQ, Boolean inImmediate);

/// Stops capture, ends the capture thread and frees the queue and its buffers, synchronously
/// whatever `inImmediate` says. Refused with kAudioQueueErr_InvalidRunState from the queue's own
/// input callback.
OSStatus AudioQueueDispose(AudioQueueRef inAQ, Boolean inImmediate);

#ifdef __cplusplus
}  // extern "C"
#endif
