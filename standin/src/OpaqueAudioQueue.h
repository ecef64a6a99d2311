#pragma once

#include <AudioToolbox/AudioToolbox.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Doorbell.h"
#include "standin/BufferFill.h"
#include "standin/Pace.h"
#include "standin/Signal.h"

/// The object behind an AudioQueueRef: one input queue with its buffers and its capture thread,
/// which fills the queued buffers, oldest first, from the signal (silence while microphone access
/// is not authorised) and hands each to the input callback. Reached through the queue table, which
/// keeps it alive while a call uses it.
struct OpaqueAudioQueue {
  public:
    /// Whether `format` is one the stand-in captures.
    static bool supports(const AudioStreamBasicDescription& format);

    OpaqueAudioQueue(const AudioStreamBasicDescription& format, AudioQueueInputCallback callback,
                     void* userData);
    OpaqueAudioQueue(const OpaqueAudioQueue&) = delete;
    OpaqueAudioQueue& operator=(const OpaqueAudioQueue&) = delete;
    ~OpaqueAudioQueue();

    /// The device by UID; none selects the default input device.
    OSStatus setDevice(std::optional<std::string> uid);
    OSStatus allocateBuffer(UInt32 capacity, AudioQueueBufferRef* outBuffer);
    /// kAudioQueueErr_EnqueueDuringReset while a stop hands the queued buffers back.
    OSStatus enqueue(AudioQueueBufferRef buffer);
    OSStatus start();
    /// The immediate stop. Synchronous: when the queue ran, the capture thread first hands every
    /// queued buffer to the callback (the oldest with what was recorded of it, the others empty),
    /// and no callback runs once it returns. From the queue's own callback it neither waits nor
    /// hands anything back.
    OSStatus stop();
    /// Stops, ends the capture thread and frees the buffers. Not from the capture thread.
    void dispose();

    /// Whether the caller is this queue's capture thread, inside its callback.
    bool onCaptureThread() const;

  private:
    struct Buffer {
        explicit Buffer(UInt32 capacity);
        std::unique_ptr<std::uint8_t[]> data;
        AudioQueueBuffer buffer;
        bool queued = false;
    };

    void capture();
    /// Sleeps until `due` without the lock (held on entry and on return): true at `due`, false as
    /// soon as a start, stop or dispose has come since the run `run` (or had already).
    bool paceUntil(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point due,
                   std::uint64_t run);
    /// Counts a start, stop or dispose and wakes whoever waits for one. Lock held.
    void nextRun();
    /// Hands every queued buffer to the callback for a stop. Lock held; released around each call.
    void handBack(std::unique_lock<std::mutex>& lock);
    /// Fills `buffer` with `frames` frames and hands it to the callback. Lock held; released
    /// around the call.
    void callBack(std::unique_lock<std::mutex>& lock, Buffer& buffer, UInt32 frames);
    /// How many frames of a buffer of `capacityFrames` were recorded when a stop comes: at
    /// realtime pace what the clock says, at fast pace a varied part.
    UInt32 recordedSoFar(UInt32 capacityFrames);
    /// How many frames the next buffer of `capacityFrames` gets: a whole buffer, or with
    /// BufferFill::Varied about half the time part of one, so that consumers meet every kind of
    /// boundary.
    UInt32 nextFill(UInt32 capacityFrames);
    /// A whole buffer or part of one, varied.
    UInt32 variedFill(UInt32 capacityFrames);
    /// Fills `frames` frames of `buffer` from the signal; `handedOverNanoseconds` is the moment
    /// the buffer goes to the callback, for the clock signal.
    void fill(Buffer& buffer, UInt32 frames, std::uint64_t handedOverNanoseconds);

    const AudioStreamBasicDescription format_;
    const AudioQueueInputCallback callback_;
    void* const userData_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<std::string> deviceUid_;
    std::vector<std::unique_ptr<Buffer>> buffers_;
    // Oldest first. A vector of the few queued buffers rather than a deque, whose blocks would be
    // allocated and freed as buffers come and go: a Mac's queue allocates nothing per buffer.
    std::vector<Buffer*> queued_;
    bool running_ = false;
    bool ending_ = false;
    bool inCallback_ = false;
    /// A stop is handing the queued buffers back.
    bool handingBack_ = false;
    /// Counts starts, stops and disposes, so that a capture waiting for the clock notices each.
    std::uint64_t runs_ = 0;
    /// Rung with each change of `runs_`: the capture thread sleeps on it, not on `changed_`, while
    /// it waits for the clock, so that each buffer's wake-up costs no more than the wait itself.
    standin::detail::Doorbell runChanged_;
    std::chrono::steady_clock::time_point startedAt_;
    std::uint64_t framesSinceStart_ = 0;
    std::uint64_t framesCaptured_ = 0;
    std::uint64_t fillState_ = 0x9E3779B97F4A7C15ull;
    standin::Signal signal_;
    standin::Pace pace_ = standin::Pace::Realtime;
    double speed_ = 1.0;
    standin::BufferFill fill_ = standin::BufferFill::Varied;
    std::thread thread_;
    std::thread::id threadId_;
};
