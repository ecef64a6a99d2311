#pragma once

#include <AudioToolbox/AudioToolbox.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mac/helper/capture/CaptureContext.h"
#include "mac/helper/capture/Microphone.h"

namespace mic::helper {

namespace detail {

/// The input callback given to every input queue that AudioQueueMicrophone::open makes. Called by
/// the audio system on the queue's own thread with the queue's CaptureContext as `userData`: hands
/// the buffer's samples to the context (whose accumulator's callback receives every frame they
/// complete) and then gives the buffer back to `queue`, both only while the context is open and
/// inside the delivery that closing the context waits for: once the close has returned nothing is
/// handed on nor given back, and a close that comes while the samples are handed on keeps the
/// buffer from the queue too. Does nothing at all when `userData` or `buffer` is
/// null. The start time and the packet descriptions are not used. Nothing escapes it into the
/// audio system: an exception from the frame callback ends the process.
void inputCallback(void* userData, AudioQueueRef queue, AudioQueueBufferRef buffer,
                   const AudioTimeStamp* startTime, UInt32 packetDescriptionCount,
                   const AudioStreamPacketDescription* packetDescriptions) noexcept;

}  // namespace detail

/// Capture from an input audio queue of the audio system, cut into frames of about 20 ms of
/// 16-bit signed little-endian interleaved PCM.
///
///     AudioQueueMicrophone microphone;
///     std::int32_t samples = microphone.open({48000, 1}, std::nullopt, onFrame);  // 960
///     ...
///     microphone.close();
///
/// `open` and `close` run on one thread at a time (the session queue); the frame callback runs on
/// the audio queue's thread. Owns its audio queue; destroying the microphone closes it. The queue's
/// callback reaches the capture only through the queue's own context, never through the
/// microphone, so a queue that the audio system refuses to stop or dispose cannot reach a later
/// capture or freed memory.
class AudioQueueMicrophone final : public Microphone {
  public:
    /// A closed microphone.
    AudioQueueMicrophone() = default;
    /// Closes capture first. The context of a queue whose dispose is still refused is kept for the
    /// life of the process.
    ~AudioQueueMicrophone() override;
    AudioQueueMicrophone(const AudioQueueMicrophone&) = delete;
    AudioQueueMicrophone& operator=(const AudioQueueMicrophone&) = delete;

    /// Closes any running capture, then starts capture in `format` on the device whose UID is
    /// `deviceId` (the default input device when none) with three queued buffers of one frame each,
    /// and returns `frameSamples(format)` once the queue runs; `onFrame` may be called before this
    /// returns. Throws std::invalid_argument, before any queue exists, for a format whose frame is
    /// not 1 to protocol::MAX_FRAME_SIZE bytes (negative, 0, beyond 32 bits or too large), and
    /// MicrophoneException when the audio system refuses a step or no system string can be made
    /// from `deviceId`. Whatever it throws, capture is closed and no frame of the failed attempt
    /// reaches `onFrame`. Session queue.
    std::int32_t open(const protocol::CaptureFormat& format,
                      const std::optional<std::string>& deviceId, OnFrame onFrame) override;

    /// Stops the queue synchronously, closes its context, so no frame reaches `onFrame` after it
    /// returns, and disposes the queue; then drops the accumulator with its incomplete frame, or,
    /// when the dispose is refused, leaves the context to the queue until a later `close` gets it
    /// disposed (each `close` tries again first), or for the life of the process. Does nothing
    /// else when closed. Never throws. Session queue.
    void close() noexcept override;

    /// The frame size in samples over all channels: (sampleRate / 1000) × channels × 20, the
    /// division truncating toward zero, in 32-bit arithmetic; a frame is twice as many bytes.
    /// Throws std::invalid_argument when the frame's byte size leaves the 32-bit range. Pure; any
    /// thread.
    static std::int32_t frameSamples(const protocol::CaptureFormat& format);

  private:
    void selectDevice(const std::string& deviceId);

    /// A queue whose dispose the audio system refused, with the context it may still call back
    /// with.
    struct Abandoned {
        AudioQueueRef queue;
        std::unique_ptr<detail::CaptureContext> context;
    };

    // Both set while capture runs. The queue carries the context as its user data; `open` makes the
    // context before it creates the queue, and `close` frees it only once the queue is disposed.
    AudioQueueRef queue_ = nullptr;
    std::unique_ptr<detail::CaptureContext> context_;
    // Each later `close` tries again to dispose these, and frees a context once its queue is gone.
    std::vector<Abandoned> abandoned_;
};

}  // namespace mic::helper
