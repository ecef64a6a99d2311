// The Audio Queue services functions over the queue table, each first consulting the injected
// faults.

#include <AudioToolbox/AudioToolbox.h>

#include <cstring>
#include <memory>
#include <string>

#include "FaultTable.h"
#include "HardwareModel.h"
#include "Machine.h"
#include "OpaqueAudioQueue.h"
#include "QueueTable.h"
#include "StringTable.h"

using standin::detail::faults;
using standin::detail::hardware;
using standin::detail::queues;
using standin::detail::strings;

OSStatus AudioQueueNewInput(const AudioStreamBasicDescription* inFormat,
                            AudioQueueInputCallback inCallbackProc, void* inUserData,
                            CFRunLoopRef inCallbackRunLoop, CFStringRef /*inCallbackRunLoopMode*/,
                            UInt32 inFlags, AudioQueueRef* outAQ) {
    // Faults come first, so an injected status wins even over invalid arguments; this rule matches
    // by function name only, since no object or selector is passed.
    if (const OSStatus status = faults().take(__func__)) {
        return status;
    }
    // Only callbacks on the queue's own threads are simulated: a callback run loop or any flag is
    // refused.
    if (inFormat == nullptr || inCallbackProc == nullptr || outAQ == nullptr ||
        inCallbackRunLoop != nullptr || inFlags != 0) {
        return kAudio_ParamError;
    }
    // An unsupported format is refused before any queue is made, so nothing is added to the table.
    if (!OpaqueAudioQueue::supports(*inFormat)) {
        return kAudioFormatUnsupportedDataFormatError;
    }
    *outAQ =
        queues().add(std::make_shared<OpaqueAudioQueue>(*inFormat, inCallbackProc, inUserData));
    return noErr;
}

OSStatus AudioQueueSetProperty(AudioQueueRef inAQ, AudioQueuePropertyID inID, const void* inData,
                               UInt32 inDataSize) {
    // The property id stands in the selector slot, so a rule can target
    // kAudioQueueProperty_CurrentDevice; no object applies to queues.
    if (const OSStatus status = faults().take(__func__, std::nullopt, inID)) {
        return status;
    }
    const auto queue = queues().find(inAQ);
    if (queue == nullptr) {
        return kAudio_ParamError;
    }
    // The current device is the only settable property; any other id is refused.
    if (inID != kAudioQueueProperty_CurrentDevice) {
        return kAudioQueueErr_InvalidProperty;
    }
    if (inData == nullptr) {
        return kAudio_ParamError;
    }
    if (inDataSize != sizeof(CFStringRef)) {
        return kAudioQueueErr_InvalidPropertySize;
    }
    // The data is the CFStringRef itself, copied out with memcpy instead of by casting inData.
    CFStringRef uid = nullptr;
    std::memcpy(&uid, inData, sizeof uid);
    // A null UID clears the device choice.
    if (uid == nullptr) {
        return queue->setDevice(std::nullopt);
    }
    // The UTF-8 text is read through the string table under this function's name, then looked up
    // with hasInputDeviceWithUid; a UID it does not know is refused with
    // kAudioQueueErr_InvalidDevice.
    std::string text = strings().with(uid, "AudioQueueSetProperty",
                                      [](const __CFString& string) { return string.utf8; });
    if (!hardware().hasInputDeviceWithUid(text)) {
        return kAudioQueueErr_InvalidDevice;
    }
    return queue->setDevice(std::move(text));
}

OSStatus AudioQueueAllocateBuffer(AudioQueueRef inAQ, UInt32 inBufferByteSize,
                                  AudioQueueBufferRef* outBuffer) {
    if (const OSStatus status = faults().take(__func__)) {
        return status;
    }
    const auto queue = queues().find(inAQ);
    return queue == nullptr ? kAudio_ParamError
                            : queue->allocateBuffer(inBufferByteSize, outBuffer);
}

OSStatus AudioQueueEnqueueBuffer(AudioQueueRef inAQ, AudioQueueBufferRef inBuffer,
                                 UInt32 /*inNumPacketDescs*/,
                                 const AudioStreamPacketDescription* /*inPacketDescs*/) {
    if (const OSStatus status = faults().take(__func__)) {
        return status;
    }
    const auto queue = queues().find(inAQ);
    return queue == nullptr ? kAudio_ParamError : queue->enqueue(inBuffer);
}

OSStatus AudioQueueStart(AudioQueueRef inAQ, const AudioTimeStamp* /*inStartTime*/) {
    if (const OSStatus status = faults().take(__func__)) {
        return status;
    }
    const auto queue = queues().find(inAQ);
    return queue == nullptr ? kAudio_ParamError : queue->start();
}

OSStatus AudioQueueStop(AudioQueueRef inAQ, Boolean inImmediate) {
    if (const OSStatus status = faults().take(__func__)) {
        return status;
    }
    const auto queue = queues().find(inAQ);
    // The asynchronous stop is not simulated: refused, so no caller comes to rely on a guess.
    return queue == nullptr || !inImmediate ? kAudio_ParamError : queue->stop();
}

OSStatus AudioQueueDispose(AudioQueueRef inAQ, Boolean /*inImmediate*/) {
    if (const OSStatus status = faults().take(__func__)) {
        return status;
    }
    const auto found = queues().find(inAQ);
    if (found == nullptr) {
        return kAudio_ParamError;
    }
    // Disposing from the queue's own capture thread is refused before the queue leaves the table,
    // so the queue stays usable.
    if (found->onCaptureThread()) {
        return kAudioQueueErr_InvalidRunState;
    }
    // find and take are separate steps, so the result is checked again: if another thread took the
    // queue between them, this call returns kAudio_ParamError and only the taker disposes it.
    const auto queue = queues().take(inAQ);
    if (queue == nullptr) {
        return kAudio_ParamError;
    }
    // The queue is out of the table before it is disposed, so no later find can return it.
    queue->dispose();
    return noErr;
}
