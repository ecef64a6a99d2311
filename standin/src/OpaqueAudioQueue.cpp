/*
 * A simulated audio input queue: callers allocate buffers, enqueue them and start, and a capture
 * thread made on the first start waits for queued buffers, fills each with the scenario's signal
 * (silence without authorization) and returns it through the input callback with a timestamp.
 * Realtime pace holds each buffer until its last frame would have been recorded, counted from the
 * start, and a run counter lets stop and dispose cut that wait short. A stop from another thread
 * hands the queued buffers back and waits for that and any running callback, while dispose ends
 * and joins the thread and frees the buffers. One mutex guards the state and is released around
 * every callback.
 */
#include "OpaqueAudioQueue.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "CocoaModel.h"
#include "HardwareModel.h"
#include "Machine.h"
#include "QueueTable.h"

using standin::detail::cocoa;
using standin::detail::hardware;
using standin::detail::queues;

namespace {

// The sine's peak in 16-bit sample units, a quarter of full scale (8192 of 32768).
constexpr double kSineAmplitude = 8192.0;

/// AVAuthorizationStatusAuthorized: any other status records silence, as on a Mac.
constexpr std::intptr_t kAuthorized = 3;

// Serves as each callback's host time and, divided by 1000, as the Clock signal's value.
std::uint64_t nanosecondsNow() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

}  // namespace

// For example, stereo needs 4 bytes per frame and 4 per packet; float, 24-bit or packets of
// several frames are refused.
bool OpaqueAudioQueue::supports(const AudioStreamBasicDescription& format) {
    const UInt32 channels = format.mChannelsPerFrame;
    return format.mFormatID == kAudioFormatLinearPCM &&
           format.mFormatFlags == (kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked) &&
           format.mBitsPerChannel == 16 && channels >= 1 && channels <= 8 &&
           format.mBytesPerFrame == 2 * channels && format.mBytesPerPacket == 2 * channels &&
           format.mFramesPerPacket == 1 && format.mSampleRate >= 1000.0 &&
           format.mSampleRate <= 384000.0;
}

OpaqueAudioQueue::OpaqueAudioQueue(const AudioStreamBasicDescription& format,
                                   AudioQueueInputCallback callback, void* userData)
    : format_(format), callback_(callback), userData_(userData) {}

OpaqueAudioQueue::~OpaqueAudioQueue() {
    // Every queue leaves the table through dispose(), which already ended the thread and freed the
    // buffers; this only covers a queue that never got that far.
    if (thread_.joinable()) {
        dispose();
    }
    // After dispose the vector is empty, so this counts only buffers a queue still held without
    // being disposed.
    queues().buffersFreed(buffers_.size());
}

// Storage is zeroed and owned by the Buffer; the AudioQueueBuffer points into it, reports its
// capacity and starts with no bytes and no packet descriptions.
OpaqueAudioQueue::Buffer::Buffer(UInt32 capacity)
    : data(new std::uint8_t[capacity]()), buffer{capacity, data.get(), 0, nullptr, 0, nullptr, 0} {}

// Read only by start, so a change takes effect at the next start; nullopt means the default input.
OSStatus OpaqueAudioQueue::setDevice(std::optional<std::string> uid) {
    std::lock_guard lock(mutex_);
    deviceUid_ = std::move(uid);
    return noErr;
}

// A capacity below one frame is refused because capacity divided by bytes per frame would be zero,
// and variedFill takes a remainder by that count.
OSStatus OpaqueAudioQueue::allocateBuffer(UInt32 capacity, AudioQueueBufferRef* outBuffer) {
    if (outBuffer == nullptr || capacity < format_.mBytesPerFrame) {
        return kAudioQueueErr_InvalidParameter;
    }
    std::lock_guard lock(mutex_);
    if (ending_) {
        return kAudioQueueErr_InvalidRunState;
    }
    // Each buffer sits behind its own unique_ptr, so the pointer handed out stays valid as the
    // vector grows.
    buffers_.push_back(std::make_unique<Buffer>(capacity));
    queues().buffersAllocated(1);
    *outBuffer = &buffers_.back()->buffer;
    return noErr;
}

OSStatus OpaqueAudioQueue::enqueue(AudioQueueBufferRef buffer) {
    std::lock_guard lock(mutex_);
    // While a stop hands buffers back, none may be queued again, as the comment in stop describes.
    if (handingBack_) {
        return kAudioQueueErr_EnqueueDuringReset;
    }
    for (const auto& owned : buffers_) {
        if (&owned->buffer != buffer) {
            continue;
        }
        if (owned->queued) {
            return kAudioQueueErr_InvalidBuffer;
        }
        owned->queued = true;
        queued_.push_back(owned.get());
        changed_.notify_all();
        return noErr;
    }
    return kAudioQueueErr_InvalidBuffer;
}

// The device check and the table's settings are read without the queue's lock; each start
// snapshots those settings and restarts the pacing clock, while framesCaptured_ keeps counting so
// sample times keep growing across runs.
OSStatus OpaqueAudioQueue::start() {
    std::optional<std::string> uid;
    {
        std::lock_guard lock(mutex_);
        uid = deviceUid_;
    }
    const bool deviceFound =
        uid ? hardware().hasInputDeviceWithUid(*uid) : hardware().defaultInputHasInput();
    if (!deviceFound) {
        return kAudioQueueErr_InvalidDevice;
    }
    const standin::Signal signal = queues().signal();
    const standin::Pace pace = queues().pace();
    const double speed = queues().speed();
    const standin::BufferFill fill = queues().fill();
    std::lock_guard lock(mutex_);
    if (ending_) {
        return kAudioQueueErr_InvalidRunState;
    }
    // A second start while running keeps the current clock and settings.
    if (running_) {
        return noErr;
    }
    running_ = true;
    nextRun();
    startedAt_ = std::chrono::steady_clock::now();
    framesSinceStart_ = 0;
    signal_ = signal;
    pace_ = pace;
    speed_ = speed;
    fill_ = fill;
    // Stop leaves the thread waiting, so a later start reuses it.
    if (!thread_.joinable()) {
        thread_ = std::thread([this] { capture(); });
        threadId_ = thread_.get_id();
    }
    changed_.notify_all();
    return noErr;
}

OSStatus OpaqueAudioQueue::stop() {
    std::unique_lock lock(mutex_);
    // From inside the callback there is no hand-back and no wait: waiting for inCallback_ to clear
    // there would wait on the caller itself, and the buffers stay queued for the next start.
    const bool fromCallback = std::this_thread::get_id() == threadId_;
    if (running_) {
        running_ = false;
        nextRun();
        // What a Mac does on an immediate stop: the buffers still queued come back through the
        // callback, and may not be queued again until the stop is over.
        handingBack_ = !fromCallback;
        changed_.notify_all();
    }
    if (!fromCallback) {
        changed_.wait(lock, [this] { return !inCallback_ && !handingBack_; });
    }
    return noErr;
}

// The thread is moved out under the lock and joined without it, since capture needs the lock to
// see ending_ and return; buffers are cleared only after the join, so no callback still holds one.
void OpaqueAudioQueue::dispose() {
    std::thread thread;
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
        running_ = false;
        nextRun();
        changed_.notify_all();
        thread = std::move(thread_);
    }
    if (thread.joinable()) {
        thread.join();
    }
    std::lock_guard lock(mutex_);
    queued_.clear();
    queues().buffersFreed(buffers_.size());
    buffers_.clear();
}

bool OpaqueAudioQueue::onCaptureThread() const {
    std::lock_guard lock(mutex_);
    return std::this_thread::get_id() == threadId_;
}

void OpaqueAudioQueue::capture() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // Ending wins over a hand-back, and a hand-back over filling the next buffer.
        changed_.wait(lock,
                      [this] { return ending_ || handingBack_ || (running_ && !queued_.empty()); });
        if (ending_) {
            return;
        }
        if (handingBack_) {
            handBack(lock);
            continue;
        }
        Buffer& buffer = *queued_.front();
        // For example, 4096 bytes of stereo at 4 bytes per frame give 1024 frames with a whole
        // fill.
        const UInt32 frames =
            nextFill(buffer.buffer.mAudioDataBytesCapacity / format_.mBytesPerFrame);
        if (pace_ == standin::Pace::Realtime) {
            // The buffer comes back when its last frame would have been recorded.
            const double seconds =
                static_cast<double>(framesSinceStart_ + frames) / (format_.mSampleRate * speed_);
            const auto due = startedAt_ + std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              std::chrono::duration<double>(seconds));
            if (!paceUntil(lock, due, runs_)) {
                // A cut-short wait fills nothing: the buffer stays queued for the hand-back or the
                // next run.
                continue;
            }
        }
        callBack(lock, buffer, frames);
    }
}

// Returns true only when `due` passes while `run` is still current and the queue is not ending;
// the mutex is released during the wait so stop, enqueue and dispose can proceed.
bool OpaqueAudioQueue::paceUntil(std::unique_lock<std::mutex>& lock,
                                 std::chrono::steady_clock::time_point due, std::uint64_t run) {
    while (!ending_ && runs_ == run) {
        lock.unlock();
        const bool rung = runChanged_.waitUntil(due);
        lock.lock();
        if (!rung) {
            // Ending or a new run may have come while the lock was released, so both are checked
            // again.
            return !ending_ && runs_ == run;
        }
        // A ring: this run's end, or one left from before this wait began; the loop tells which.
    }
    return false;
}

// Every change of running state bumps the run and rings, ending any paced wait tied to the old
// run.
void OpaqueAudioQueue::nextRun() {
    ++runs_;
    runChanged_.ring();
}

// Only the oldest buffer carries the frames recorded so far; the rest return empty. callBack
// removes the front each time, which moves the loop on, and dispose stops it early.
void OpaqueAudioQueue::handBack(std::unique_lock<std::mutex>& lock) {
    bool oldest = true;
    while (!queued_.empty() && !ending_) {
        Buffer& buffer = *queued_.front();
        const UInt32 capacityFrames =
            buffer.buffer.mAudioDataBytesCapacity / format_.mBytesPerFrame;
        callBack(lock, buffer, oldest ? recordedSoFar(capacityFrames) : 0);
        oldest = false;
    }
    // Clearing this releases the stop that is waiting and lets enqueue work again.
    handingBack_ = false;
    changed_.notify_all();
}

// The buffer is dequeued and marked free before the call so the callback may enqueue it again;
// fill runs before the counters advance because it numbers frames from framesCaptured_.
void OpaqueAudioQueue::callBack(std::unique_lock<std::mutex>& lock, Buffer& buffer, UInt32 frames) {
    queued_.erase(queued_.begin());
    buffer.queued = false;
    AudioTimeStamp stamp{};
    stamp.mSampleTime = static_cast<Float64>(framesCaptured_);
    stamp.mHostTime = nanosecondsNow();
    stamp.mRateScalar = 1.0;
    stamp.mFlags = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid;
    fill(buffer, frames, stamp.mHostTime);
    framesCaptured_ += frames;
    framesSinceStart_ += frames;
    inCallback_ = true;
    // Unlocked so the callback may call enqueue or stop; inCallback_ lets a stop on another thread
    // wait for it.
    lock.unlock();
    callback_(userData_, this, &buffer.buffer, &stamp, 0, nullptr);
    lock.lock();
    inCallback_ = false;
    changed_.notify_all();
}

// With any pace but Fast: frames that the elapsed time covers at sample rate times speed, less
// those already delivered. At 0.05 s, 48000 Hz, speed 1 and 1024 delivered: 2400 - 1024 = 1376,
// clamped to a 1024-frame capacity.
UInt32 OpaqueAudioQueue::recordedSoFar(UInt32 capacityFrames) {
    if (pace_ == standin::Pace::Fast) {
        return variedFill(capacityFrames);
    }
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - startedAt_).count();
    const double recorded =
        std::floor(elapsed * format_.mSampleRate * speed_) - static_cast<double>(framesSinceStart_);
    return static_cast<UInt32>(std::clamp(recorded, 0.0, static_cast<double>(capacityFrames)));
}

UInt32 OpaqueAudioQueue::nextFill(UInt32 capacityFrames) {
    return fill_ == standin::BufferFill::Whole ? capacityFrames : variedFill(capacityFrames);
}

// Advances a 64-bit linear congruential state and takes its top 31 bits: an even draw fills the
// buffer, an odd one gives 1 to capacity frames, so with capacity 1024 a draw of 7 gives 1 + 3 =
// 4.
UInt32 OpaqueAudioQueue::variedFill(UInt32 capacityFrames) {
    fillState_ = fillState_ * 6364136223846793005ull + 1442695040888963407ull;
    const std::uint64_t draw = fillState_ >> 33;
    if (draw % 2 == 0) {
        return capacityFrames;
    }
    return static_cast<UInt32>(1 + (draw / 2) % capacityFrames);
}

void OpaqueAudioQueue::fill(Buffer& buffer, UInt32 frames, std::uint64_t handedOverNanoseconds) {
    const UInt32 channels = format_.mChannelsPerFrame;
    const std::uint64_t handedOverMicros = handedOverNanoseconds / 1000;
    // The frames still count, so the ramp goes on where it would have been once access returns.
    const bool silent = cocoa().status() != kAuthorized;
    std::uint8_t* out = buffer.data.get();
    for (UInt32 frame = 0; frame < frames; ++frame) {
        const std::uint64_t frameIndex = framesCaptured_ + frame;
        std::int16_t sine = 0;
        if (signal_.kind == standin::Signal::Kind::Sine) {
            // Taking the remainder keeps the phase small for large frame indices: 1000 Hz at 48000
            // Hz on frame 12 gives 0.25 of a cycle, so the sample is 8192.
            const double cycles =
                std::fmod(signal_.hz * static_cast<double>(frameIndex), format_.mSampleRate) /
                format_.mSampleRate;
            sine = static_cast<std::int16_t>(
                std::lround(kSineAmplitude * std::sin(2.0 * std::numbers::pi * cycles)));
        }
        for (UInt32 channel = 0; channel < channels; ++channel) {
            std::uint16_t bits = static_cast<std::uint16_t>(sine);
            if (signal_.kind == standin::Signal::Kind::Ramp) {
                // Counts up across interleaved samples, wrapping at 65536: stereo frame 5 gives 10
                // and 11.
                bits = static_cast<std::uint16_t>(frameIndex * channels + channel);
            } else if (signal_.kind == standin::Signal::Kind::Clock) {
                // Channels 0 to 3 carry the hand-over time in microseconds, 16 bits each with the
                // low word first; higher channels are zero.
                bits = channel < 4 ? static_cast<std::uint16_t>(handedOverMicros >> (16 * channel))
                                   : 0;
            }
            if (silent) {
                bits = 0;
            }
            *out++ = static_cast<std::uint8_t>(bits & 0xFF);
            *out++ = static_cast<std::uint8_t>(bits >> 8);
        }
    }
    // Only the frames written count; bytes past them keep earlier contents.
    buffer.buffer.mAudioDataByteSize = frames * format_.mBytesPerFrame;
    buffer.buffer.mPacketDescriptionCount = 0;
}
