#include <AudioToolbox/AudioToolbox.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <future>
#include <latch>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "standin/AudioHardware.h"
#include "standin/AudioQueues.h"
#include "standin/Mac.h"
#include "standin/Permission.h"
#include "standin/Scenario.h"
#include "standin/Strings.h"
#include "tests/support/Eventually.h"
#include "tests/support/Pcm16.h"
#include "tests/support/RampCheck.h"

namespace {

using namespace std::chrono_literals;
using mic::test::eventually;
using mic::test::pcm16;

/// What the input callback of one queue received.
struct Capture {
    // Guards bytes and sizes, which the capture thread appends to while the test thread reads
    // them.
    std::mutex mutex;
    std::vector<std::uint8_t> bytes;
    /// The sizes of the buffers that came while capture ran, before the test began to stop it.
    std::vector<UInt32> sizes;
    // Raised after the buffer is recorded, so a waiter that sees N callbacks also sees at least N
    // buffers' bytes.
    std::atomic<int> callbacks{0};
    /// Set before AudioQueueStop is called: the buffers that come now are handed back by the stop.
    std::atomic<bool> stopping{false};
    /// Set once AudioQueueStop has returned: a callback after it is late.
    std::atomic<bool> stopped{false};
    // Callbacks that began after stopped was set.
    std::atomic<int> late{0};

    // Locks so the test thread can poll the growing total while capture runs.
    std::size_t byteCount() {
        std::lock_guard lock(mutex);
        return bytes.size();
    }
};

// Appends every buffer's bytes, including those a stop hands back. It records the size only while
// stopping is clear, because buffers returned by a stop may be partly filled. It then gives the
// buffer back; during a stop that enqueue is refused, and the status is ignored here.
void collectInput(void* userData, AudioQueueRef queue, AudioQueueBufferRef buffer,
                  const AudioTimeStamp*, UInt32, const AudioStreamPacketDescription*) {
    auto* capture = static_cast<Capture*>(userData);
    if (capture->stopped) {
        ++capture->late;
    }
    {
        std::lock_guard lock(capture->mutex);
        const auto* data = static_cast<const std::uint8_t*>(buffer->mAudioData);
        capture->bytes.insert(capture->bytes.end(), data, data + buffer->mAudioDataByteSize);
        if (!capture->stopping) {
            capture->sizes.push_back(buffer->mAudioDataByteSize);
        }
    }
    ++capture->callbacks;
    AudioQueueEnqueueBuffer(queue, buffer, 0, nullptr);
}

/// Makes a queue with `buffers` enqueued buffers of `capacity` bytes; it is not started.
AudioQueueRef makeQueue(const AudioStreamBasicDescription& format, AudioQueueInputCallback callback,
                        void* userData, UInt32 capacity, int buffers = 3) {
    AudioQueueRef queue = nullptr;
    // EXPECT rather than ASSERT, because ASSERT macros need a function returning void; after a
    // failure the returned queue may be null.
    EXPECT_EQ(AudioQueueNewInput(&format, callback, userData, nullptr, nullptr, 0, &queue), noErr);
    for (int i = 0; i < buffers; ++i) {
        AudioQueueBufferRef buffer = nullptr;
        EXPECT_EQ(AudioQueueAllocateBuffer(queue, capacity, &buffer), noErr);
        EXPECT_EQ(AudioQueueEnqueueBuffer(queue, buffer, 0, nullptr), noErr);
    }
    return queue;
}

standin::Scenario fastRamp() {
    // Ramp signal with Pace::Fast, the setup most capture tests share.
    standin::Scenario scenario = standin::Scenario::builtin();
    scenario.signal = standin::Signal::ramp();
    scenario.pace = standin::Pace::Fast;
    return scenario;
}

TEST(AudioQueue, RefusesFormatsItCannotCapture) {
    standin::Mac::reset();
    struct Case {
        const char* name;
        std::function<void(AudioStreamBasicDescription&)> change;
        OSStatus status;
    };
    // Each case changes one thing from 48000 Hz mono packed, interleaved, little-endian signed
    // 16-bit integers. Accepted are 1000 to 384000 Hz and 1 to 8 channels, and the rows just past
    // each bound are refused. "wrong frame size" gives mono 16-bit 4 bytes a frame instead of 2.
    // "not packed" replaces all flags with the signed-integer flag alone.
    const Case cases[] = {
        {"48000 Hz mono", [](auto&) {}, noErr},
        {"1000 Hz", [](auto& f) { f.mSampleRate = 1000; }, noErr},
        {"384000 Hz", [](auto& f) { f.mSampleRate = 384000; }, noErr},
        {"8 channels", [](auto& f) { f = pcm16(48000, 8); }, noErr},
        {"999 Hz", [](auto& f) { f.mSampleRate = 999; }, kAudioFormatUnsupportedDataFormatError},
        {"384001 Hz", [](auto& f) { f.mSampleRate = 384001; },
         kAudioFormatUnsupportedDataFormatError},
        {"0 channels", [](auto& f) { f = pcm16(48000, 0); },
         kAudioFormatUnsupportedDataFormatError},
        {"9 channels", [](auto& f) { f = pcm16(48000, 9); },
         kAudioFormatUnsupportedDataFormatError},
        {"float", [](auto& f) { f.mFormatFlags |= kAudioFormatFlagIsFloat; },
         kAudioFormatUnsupportedDataFormatError},
        {"big-endian", [](auto& f) { f.mFormatFlags |= kAudioFormatFlagIsBigEndian; },
         kAudioFormatUnsupportedDataFormatError},
        {"non-interleaved", [](auto& f) { f.mFormatFlags |= kAudioFormatFlagIsNonInterleaved; },
         kAudioFormatUnsupportedDataFormatError},
        {"not packed", [](auto& f) { f.mFormatFlags = kAudioFormatFlagIsSignedInteger; },
         kAudioFormatUnsupportedDataFormatError},
        {"24 bits", [](auto& f) { f.mBitsPerChannel = 24; },
         kAudioFormatUnsupportedDataFormatError},
        {"wrong frame size", [](auto& f) { f.mBytesPerFrame = 4; },
         kAudioFormatUnsupportedDataFormatError},
        {"two frames a packet", [](auto& f) { f.mFramesPerPacket = 2; },
         kAudioFormatUnsupportedDataFormatError},
        {"not linear PCM",
         [](auto& f) {
             f.mFormatID = 0x61616320; /* 'aac ' */
         },
         kAudioFormatUnsupportedDataFormatError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioStreamBasicDescription format = pcm16(48000, 1);
        c.change(format);
        AudioQueueRef queue = nullptr;
        EXPECT_EQ(AudioQueueNewInput(&format, collectInput, nullptr, nullptr, nullptr, 0, &queue),
                  c.status);
        // A refused format leaves queue null, and an accepted one is disposed, so liveQueues ends
        // at 0.
        EXPECT_EQ(queue != nullptr, c.status == noErr);
        if (queue != nullptr) {
            EXPECT_EQ(AudioQueueDispose(queue, true), noErr);
        }
    }
    EXPECT_EQ(standin::AudioQueues::liveQueues(), 0u);
}

TEST(AudioQueue, RefusesRunLoopsFlagsAndMissingArguments) {
    standin::Mac::reset();
    const AudioStreamBasicDescription format = pcm16(48000, 1);
    AudioQueueRef queue = nullptr;
    int runLoop = 0;
    // The run-loop argument is a dummy non-null pointer. Only a null run loop and flags of 0 are
    // accepted, and a missing callback, format or output pointer is refused too.
    EXPECT_EQ(AudioQueueNewInput(&format, collectInput, nullptr,
                                 reinterpret_cast<CFRunLoopRef>(&runLoop), nullptr, 0, &queue),
              kAudio_ParamError);
    EXPECT_EQ(AudioQueueNewInput(&format, collectInput, nullptr, nullptr, nullptr, 1, &queue),
              kAudio_ParamError);
    EXPECT_EQ(AudioQueueNewInput(&format, nullptr, nullptr, nullptr, nullptr, 0, &queue),
              kAudio_ParamError);
    EXPECT_EQ(AudioQueueNewInput(nullptr, collectInput, nullptr, nullptr, nullptr, 0, &queue),
              kAudio_ParamError);
    EXPECT_EQ(AudioQueueNewInput(&format, collectInput, nullptr, nullptr, nullptr, 0, nullptr),
              kAudio_ParamError);
    // None of the refused calls wrote to queue.
    EXPECT_EQ(queue, nullptr);
    EXPECT_EQ(standin::AudioQueues::liveQueues(), 0u);
}

/// Captures 48 kHz stereo into `capture` through three buffers of `capacity` bytes until at least
/// `callbacks` buffers have come, then stops the queue (the buffers the stop hands back are not in
/// `capture.sizes`) and disposes of it.
void captureStereo(Capture& capture, UInt32 capacity, int callbacks) {
    // A failed ASSERT returns from this helper only, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    AudioQueueRef queue = makeQueue(pcm16(48000, 2), collectInput, &capture, capacity);
    ASSERT_EQ(AudioQueueStart(queue, nullptr), noErr);
    ASSERT_TRUE(eventually([&] { return capture.callbacks >= callbacks; }));
    // Set before the stop, so the partly filled buffers the stop hands back stay out of sizes
    // while their bytes still join the ramp.
    capture.stopping = true;
    ASSERT_EQ(AudioQueueStop(queue, true), noErr);
    ASSERT_EQ(AudioQueueDispose(queue, true), noErr);
}

TEST(AudioQueue, RampContinuesAcrossBuffersOfVaryingWholeFrameSizes) {
    standin::Mac::reset(fastRamp());
    constexpr UInt32 kChannels = 2;
    constexpr UInt32 kCapacity = 3840;  // 20 ms of 48 kHz stereo
    Capture capture;
    ASSERT_NO_FATAL_FAILURE(captureStereo(capture, kCapacity, 200));

    std::lock_guard lock(capture.mutex);
    // Every size is whole stereo frames (a multiple of 4, up to the capacity). More than 10
    // distinct sizes, including a full 3840, show that the fill varies from buffer to buffer.
    std::set<UInt32> distinct;
    for (const UInt32 size : capture.sizes) {
        EXPECT_GT(size, 0u);
        EXPECT_LE(size, kCapacity);
        EXPECT_EQ(size % (2 * kChannels), 0u);
        distinct.insert(size);
    }
    EXPECT_GT(distinct.size(), 10u);
    EXPECT_TRUE(distinct.contains(kCapacity));
    // Sample n (over both channels, interleaved) holds n as a 16-bit value, wrapping.
    ASSERT_GT(capture.bytes.size(), 2u * 65536u);
    // More than 2 × 65536 bytes means more than 65536 samples, so the check crosses the 16-bit
    // wrap at least once. FAIL returns at the first mismatch instead of reporting every later
    // sample.
    for (std::size_t sample = 0; sample < capture.bytes.size() / 2; ++sample) {
        const auto value = static_cast<std::uint16_t>(capture.bytes[2 * sample] |
                                                      capture.bytes[2 * sample + 1] << 8);
        if (value != static_cast<std::uint16_t>(sample)) {
            FAIL() << "sample " << sample << " holds " << value;
        }
    }
}

TEST(AudioQueue, WholeBufferFillHandsEveryBufferOverFull) {
    standin::Scenario scenario = fastRamp();
    scenario.fill = standin::BufferFill::Whole;
    standin::Mac::reset(scenario);
    constexpr UInt32 kCapacity = 3840;
    Capture capture;
    ASSERT_NO_FATAL_FAILURE(captureStereo(capture, kCapacity, 50));

    std::lock_guard lock(capture.mutex);
    // At least the 50 callbacks waited for, each recorded while stopping was clear.
    ASSERT_GE(capture.sizes.size(), 50u);
    for (std::size_t i = 0; i < capture.sizes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(capture.sizes[i], kCapacity);
    }
    // The ramp starts at 0 and counts on through every buffer.
    EXPECT_EQ(capture.bytes[0] | capture.bytes[1] << 8, 0);
    EXPECT_TRUE(mic::test::RampCheck().follows(capture.bytes));
}

TEST(AudioQueue, StopAndDisposeAreSynchronousAndFreeTheBuffers) {
    standin::Mac::reset(fastRamp());
    Capture capture;
    AudioQueueRef queue = makeQueue(pcm16(48000, 1), collectInput, &capture, 1920);
    // The three buffers makeQueue allocated count as live before the queue is ever started.
    EXPECT_EQ(standin::AudioQueues::liveQueues(), 1u);
    EXPECT_EQ(standin::AudioQueues::liveBuffers(), 3u);
    ASSERT_EQ(AudioQueueStart(queue, nullptr), noErr);
    ASSERT_TRUE(eventually([&] { return capture.callbacks >= 50; }));

    ASSERT_EQ(AudioQueueStop(queue, true), noErr);
    // Set only after the stop returns, so late counts just the callbacks that begin after a
    // synchronous stop has finished.
    capture.stopped = true;
    // Any change after this snapshot would be a callback between stop and dispose.
    const int afterStop = capture.callbacks;
    // Dispose ends the capture thread: any callback it still had in it would have run by now.
    ASSERT_EQ(AudioQueueDispose(queue, true), noErr);
    EXPECT_EQ(capture.late.load(), 0);
    EXPECT_EQ(capture.callbacks.load(), afterStop);
    EXPECT_EQ(standin::AudioQueues::liveQueues(), 0u);
    EXPECT_EQ(standin::AudioQueues::liveBuffers(), 0u);

    // The handle is dead now.
    AudioQueueBufferRef buffer = nullptr;
    // Calls on a disposed handle answer kAudio_ParamError instead of acting.
    EXPECT_EQ(AudioQueueStart(queue, nullptr), kAudio_ParamError);
    EXPECT_EQ(AudioQueueAllocateBuffer(queue, 1920, &buffer), kAudio_ParamError);
    EXPECT_EQ(AudioQueueDispose(queue, true), kAudio_ParamError);
}

/// A callback that holds its first call until the test lets it go.
struct Held {
    // Counted down once the first callback is inside, so the test knows the capture thread is
    // blocked there.
    std::latch entered{1};
    // The first callback waits on this until the test counts it down.
    std::latch release{1};
    std::atomic<int> calls{0};
};

void holdInput(void* userData, AudioQueueRef queue, AudioQueueBufferRef buffer,
               const AudioTimeStamp*, UInt32, const AudioStreamPacketDescription*) {
    auto* held = static_cast<Held*>(userData);
    // fetch_add returns the old count, so only the call that finds 0 blocks, and later calls pass
    // straight through.
    if (held->calls.fetch_add(1) == 0) {
        held->entered.count_down();
        held->release.wait();
    }
    AudioQueueEnqueueBuffer(queue, buffer, 0, nullptr);
}

TEST(AudioQueue, StopWaitsForTheCallbackThatIsRunning) {
    standin::Mac::reset(fastRamp());
    Held held;
    AudioQueueRef queue = makeQueue(pcm16(48000, 1), holdInput, &held, 1920);
    ASSERT_EQ(AudioQueueStart(queue, nullptr), noErr);
    // try_wait polls the latch without blocking, so eventually can time out instead of hanging.
    ASSERT_TRUE(eventually([&] { return held.entered.try_wait(); }));

    // The stop runs on another thread, because it is expected to block while the first callback is
    // held.
    auto stop = std::async(std::launch::async, [queue] { return AudioQueueStop(queue, true); });
    // 20 ms with the callback still held must not be enough for the stop to return.
    EXPECT_EQ(stop.wait_for(20ms), std::future_status::timeout);
    held.release.count_down();
    // Once released, the stop finishes; the 10 s only bounds a hang.
    ASSERT_EQ(stop.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(stop.get(), noErr);
    const int calls = held.calls;
    ASSERT_EQ(AudioQueueDispose(queue, true), noErr);
    // No callback runs during the dispose that follows a completed stop.
    EXPECT_EQ(held.calls.load(), calls);
}

/// A callback that stops its own queue and tries to dispose of it.
struct SelfStop {
    // 1 stands for "not yet set": it is neither noErr nor the expected error, and the test polls
    // disposeStatus until it leaves 1.
    std::atomic<OSStatus> stopStatus{1};
    std::atomic<OSStatus> disposeStatus{1};
    std::atomic<int> calls{0};
};

void stopFromInside(void* userData, AudioQueueRef queue, AudioQueueBufferRef buffer,
                    const AudioTimeStamp*, UInt32, const AudioStreamPacketDescription*) {
    auto* self = static_cast<SelfStop*>(userData);
    // Enqueues before stopping, so the buffer is back in the queue when the stop runs.
    AudioQueueEnqueueBuffer(queue, buffer, 0, nullptr);
    // Only the first call stops and disposes. The final calls == 1 shows that no callback
    // followed, not even for buffers the stop had in the queue.
    if (self->calls.fetch_add(1) == 0) {
        self->stopStatus = AudioQueueStop(queue, true);
        self->disposeStatus = AudioQueueDispose(queue, true);
    }
}

TEST(AudioQueue, CallbackMayStopItsQueueButNotDisposeOfIt) {
    standin::Mac::reset(fastRamp());
    SelfStop self;
    AudioQueueRef queue = makeQueue(pcm16(48000, 1), stopFromInside, &self, 1920);
    ASSERT_EQ(AudioQueueStart(queue, nullptr), noErr);
    ASSERT_TRUE(eventually([&] { return self.disposeStatus != 1; }));
    EXPECT_EQ(self.stopStatus.load(), noErr);
    // A stop from inside the callback succeeds, but a dispose from there is refused with
    // kAudioQueueErr_InvalidRunState; the test thread then disposes normally.
    EXPECT_EQ(self.disposeStatus.load(), kAudioQueueErr_InvalidRunState);
    ASSERT_EQ(AudioQueueDispose(queue, true), noErr);
    EXPECT_EQ(self.calls.load(), 1);
}

/// What one queue's callback received: each buffer, its bytes, the status of giving it back and
/// the thread it came on.
struct HandedBack {
    std::mutex mutex;
    std::vector<AudioQueueBufferRef> buffers;
    std::vector<std::vector<std::uint8_t>> bytes;
    std::vector<OSStatus> enqueued;
    std::vector<std::thread::id> threads;
};

void recordHandedBack(void* userData, AudioQueueRef queue, AudioQueueBufferRef buffer,
                      const AudioTimeStamp*, UInt32, const AudioStreamPacketDescription*) {
    auto* back = static_cast<HandedBack*>(userData);
    // Enqueues first and records the status, so the test can see the give-back refused while a
    // stop runs.
    const OSStatus status = AudioQueueEnqueueBuffer(queue, buffer, 0, nullptr);
    const auto* data = static_cast<const std::uint8_t*>(buffer->mAudioData);
    std::lock_guard lock(back->mutex);
    back->buffers.push_back(buffer);
    back->bytes.emplace_back(data, data + buffer->mAudioDataByteSize);
    back->enqueued.push_back(status);
    back->threads.push_back(std::this_thread::get_id());
}

TEST(AudioQueue, ImmediateStopHandsEveryQueuedBufferToTheCallback) {
    standin::Scenario scenario = standin::Scenario::builtin();
    scenario.signal = standin::Signal::ramp();  // At real-time pace no buffer is full before 5 s.
    standin::Mac::reset(scenario);
    constexpr UInt32 kCapacity = 10000;  // 5 s of 1000 Hz mono
    HandedBack back;
    AudioQueueRef queue = makeQueue(pcm16(1000, 1), recordHandedBack, &back, kCapacity);
    ASSERT_EQ(AudioQueueStart(queue, nullptr), noErr);
    // Stop right after start, when no buffer is full yet, so all three are handed back by the stop
    // itself, oldest first.
    ASSERT_EQ(AudioQueueStop(queue, true), noErr);
    {
        std::lock_guard lock(back.mutex);
        ASSERT_EQ(back.buffers.size(), 3u);
        // The oldest buffer holds what was recorded into it so far (the ramp from its start), the
        // two behind it nothing; none could be queued again while the stop ran.
        ASSERT_LE(back.bytes[0].size(), kCapacity);
        ASSERT_EQ(back.bytes[0].size() % 2, 0u);
        for (std::size_t sample = 0; sample < back.bytes[0].size() / 2; ++sample) {
            const auto value = static_cast<std::uint16_t>(back.bytes[0][2 * sample] |
                                                          back.bytes[0][2 * sample + 1] << 8);
            ASSERT_EQ(static_cast<std::size_t>(value), sample);
        }
        for (std::size_t i = 0; i < back.buffers.size(); ++i) {
            SCOPED_TRACE(i);
            if (i > 0) {
                EXPECT_TRUE(back.bytes[i].empty());
            }
            EXPECT_EQ(back.enqueued[i], kAudioQueueErr_EnqueueDuringReset);
            EXPECT_NE(back.threads[i], std::this_thread::get_id());  // The capture thread.
        }
        // No buffer is left queued: each can be queued again now that the stop is over.
        for (AudioQueueBufferRef buffer : back.buffers) {
            EXPECT_EQ(AudioQueueEnqueueBuffer(queue, buffer, 0, nullptr), noErr);
        }
    }
    ASSERT_EQ(AudioQueueDispose(queue, true), noErr);
    std::lock_guard lock(back.mutex);
    // Disposing the stopped queue with its three buffers queued again hands nothing more to the
    // callback.
    EXPECT_EQ(back.buffers.size(), 3u);
}

TEST(AudioQueue, StopOfAQueueThatDoesNotRunHandsNothingBack) {
    standin::Mac::reset(fastRamp());
    HandedBack back;
    // One buffer on a queue never started: the stop finds nothing running and calls no callback.
    AudioQueueRef queue = makeQueue(pcm16(48000, 1), recordHandedBack, &back, 1920, 1);
    ASSERT_EQ(AudioQueueStop(queue, true), noErr);
    ASSERT_EQ(AudioQueueDispose(queue, true), noErr);
    std::lock_guard lock(back.mutex);
    EXPECT_TRUE(back.buffers.empty());
}

TEST(AudioQueue, AsynchronousStopIsRefused) {
    standin::Mac::reset(fastRamp());
    HandedBack back;
    AudioQueueRef queue = makeQueue(pcm16(48000, 1), recordHandedBack, &back, 1920);
    ASSERT_EQ(AudioQueueStart(queue, nullptr), noErr);
    // Only a synchronous stop is accepted. false is refused and the queue keeps running until the
    // true stop that follows.
    EXPECT_EQ(AudioQueueStop(queue, false), kAudio_ParamError);
    EXPECT_EQ(AudioQueueStop(queue, true), noErr);
    ASSERT_EQ(AudioQueueDispose(queue, true), noErr);
}

TEST(AudioQueue, RecordsSilenceWhileAccessIsNotAuthorised) {
    const struct {
        std::intptr_t status;
        bool silent;
    } cases[] = {{0, true}, {1, true}, {2, true}, {3, false}, {42, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        standin::Mac::reset(fastRamp());
        standin::Permission::setStatus(c.status);
        Capture capture;
        AudioQueueRef queue = makeQueue(pcm16(48000, 1), collectInput, &capture, 1920);
        ASSERT_EQ(AudioQueueStart(queue, nullptr), noErr);
        // 10000 bytes are 5000 mono samples, far past the ramp's first nonzero sample, so all-zero
        // data cannot come from the ramp itself.
        ASSERT_TRUE(eventually([&] { return capture.byteCount() >= 10000; }));
        capture.stopping = true;
        ASSERT_EQ(AudioQueueStop(queue, true), noErr);
        ASSERT_EQ(AudioQueueDispose(queue, true), noErr);
        std::lock_guard lock(capture.mutex);
        const bool allZero = std::all_of(capture.bytes.begin(), capture.bytes.end(),
                                         [](std::uint8_t byte) { return byte == 0; });
        EXPECT_EQ(allZero, c.silent);
    }
}

TEST(AudioQueue, SignalReturnsWhereTheRampWouldBeOnceAccessIsGranted) {
    standin::Mac::reset(fastRamp());
    // Status 2 records silence, as the test above shows, and the switch to 3 happens while the
    // queue keeps running.
    standin::Permission::setStatus(2);
    Capture capture;
    AudioQueueRef queue = makeQueue(pcm16(48000, 1), collectInput, &capture, 1920);
    ASSERT_EQ(AudioQueueStart(queue, nullptr), noErr);
    ASSERT_TRUE(eventually([&] { return capture.byteCount() >= 10000; }));
    standin::Permission::setStatus(3);
    // Only a rough point near the switch; the check below does not depend on where exactly the
    // silence ends.
    const std::size_t granted = capture.byteCount();
    ASSERT_TRUE(eventually([&] { return capture.byteCount() >= granted + 10000; }));
    capture.stopping = true;
    ASSERT_EQ(AudioQueueStop(queue, true), noErr);
    ASSERT_EQ(AudioQueueDispose(queue, true), noErr);

    std::lock_guard lock(capture.mutex);
    ASSERT_EQ(capture.bytes.front(), 0);
    // Silence first, then the ramp at the sample it would have reached: each sample is 0 or n.
    bool rampSeen = false;
    // Each sample must be 0 until the first nonzero one, then equal its index wrapped to 16 bits.
    // A ramp that restarted from 0 when access came would fail at that first nonzero sample. A
    // zero after rampSeen passes only where the index wraps, as at sample 65536.
    for (std::size_t sample = 0; sample < capture.bytes.size() / 2; ++sample) {
        const auto value = static_cast<std::uint16_t>(capture.bytes[2 * sample] |
                                                      capture.bytes[2 * sample + 1] << 8);
        if (value != 0) {
            rampSeen = true;
        }
        if (value != (rampSeen ? static_cast<std::uint16_t>(sample) : 0)) {
            FAIL() << "sample " << sample << " holds " << value;
        }
    }
    EXPECT_TRUE(rampSeen);
}

TEST(AudioQueue, CurrentDeviceIsChosenByUid) {
    standin::Mac::reset(fastRamp());
    const std::size_t strings = standin::Strings::live();
    struct Case {
        const char* uid;  // null: a NULL string, the default device
        OSStatus status;
    };
    // Input devices are chosen by UID. An unknown UID, builtin-speakers (device 42, which has no
    // input) and an empty string are refused with kAudioQueueErr_InvalidDevice.
    const Case cases[] = {
        {"usb-mic", noErr},
        {"builtin-mic", noErr},
        {nullptr, noErr},
        {"no-such-mic", kAudioQueueErr_InvalidDevice},
        {"builtin-speakers", kAudioQueueErr_InvalidDevice},
        {"", kAudioQueueErr_InvalidDevice},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uid == nullptr ? "NULL" : c.uid);
        Capture capture;
        AudioQueueRef queue = makeQueue(pcm16(48000, 1), collectInput, &capture, 1920);
        CFStringRef uid = c.uid == nullptr
                              ? nullptr
                              : CFStringCreateWithCString(nullptr, c.uid, kCFStringEncodingUTF8);
        // The property value is the CFStringRef itself, passed by address with the size of a
        // pointer.
        EXPECT_EQ(AudioQueueSetProperty(queue, kAudioQueueProperty_CurrentDevice, &uid, sizeof uid),
                  c.status);
        // The test's reference is released right away. The final live-count check shows that
        // nothing the queue kept of the string outlives its dispose.
        if (uid != nullptr) {
            CFRelease(uid);
        }
        EXPECT_EQ(AudioQueueStart(queue, nullptr), noErr);  // a refused device left the default
        ASSERT_TRUE(eventually([&] { return capture.callbacks > 0; }));
        // Disposes a running queue without stopping it first.
        EXPECT_EQ(AudioQueueDispose(queue, true), noErr);
    }
    EXPECT_EQ(standin::Strings::live(), strings);
}

TEST(AudioQueue, SetPropertyRefusesOtherPropertiesAndSizes) {
    standin::Mac::reset();
    Capture capture;
    AudioQueueRef queue = makeQueue(pcm16(48000, 1), collectInput, &capture, 1920);
    CFStringRef uid = CFStringCreateWithCString(nullptr, "usb-mic", kCFStringEncodingUTF8);
    // A 4-byte size does not match a CFStringRef, an id the queue does not handle is refused, and
    // null data is a parameter error, each with its own status.
    EXPECT_EQ(AudioQueueSetProperty(queue, kAudioQueueProperty_CurrentDevice, &uid, 4),
              kAudioQueueErr_InvalidPropertySize);
    EXPECT_EQ(AudioQueueSetProperty(queue, 0x71717171, &uid, sizeof uid),
              kAudioQueueErr_InvalidProperty);
    EXPECT_EQ(AudioQueueSetProperty(queue, kAudioQueueProperty_CurrentDevice, nullptr, 8),
              kAudio_ParamError);
    CFRelease(uid);
    EXPECT_EQ(AudioQueueDispose(queue, true), noErr);
}

TEST(AudioQueue, StartNeedsADeviceWithInput) {
    struct Case {
        const char* name;
        std::optional<AudioObjectID> defaultInput;
        std::optional<std::string> chosenUid;
        std::optional<AudioObjectID> removeBeforeStart;
        OSStatus status;
    };
    // The device is checked at start, not when chosen: usb-mic is accepted while present, and
    // start fails once removeDevice takes it away. With no chosen device, the default must name an
    // existing device with input; 42 has no input and 99 is no device.
    const Case cases[] = {
        {"no default input", std::nullopt, std::nullopt, std::nullopt,
         kAudioQueueErr_InvalidDevice},
        {"default without input", 42, std::nullopt, std::nullopt, kAudioQueueErr_InvalidDevice},
        {"default of no device", 99, std::nullopt, std::nullopt, kAudioQueueErr_InvalidDevice},
        {"chosen device removed", 40, "usb-mic", 41, kAudioQueueErr_InvalidDevice},
        {"chosen device present", std::nullopt, "usb-mic", std::nullopt, noErr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        standin::Scenario scenario = fastRamp();
        // nullopt leaves the scenario with no default input.
        scenario.defaultInput = c.defaultInput;
        standin::Mac::reset(scenario);
        Capture capture;
        AudioQueueRef queue = makeQueue(pcm16(48000, 1), collectInput, &capture, 1920);
        if (c.chosenUid) {
            CFStringRef uid =
                CFStringCreateWithCString(nullptr, c.chosenUid->c_str(), kCFStringEncodingUTF8);
            EXPECT_EQ(AudioQueueSetProperty(queue, kAudioQueueProperty_CurrentDevice, &uid, 8),
                      noErr);
            CFRelease(uid);
        }
        if (c.removeBeforeStart) {
            standin::AudioHardware::removeDevice(*c.removeBeforeStart);
        }
        EXPECT_EQ(AudioQueueStart(queue, nullptr), c.status);
        EXPECT_EQ(AudioQueueDispose(queue, true), noErr);
    }
}

TEST(AudioQueue, BuffersMustHoldAFrameAndBeEnqueuedOnce) {
    standin::Mac::reset();
    Capture capture;
    // Zero buffers enqueued, so the test controls each allocation and enqueue itself.
    AudioQueueRef queue = makeQueue(pcm16(48000, 2), collectInput, &capture, 3840, 0);
    AudioQueueRef other = makeQueue(pcm16(48000, 2), collectInput, &capture, 3840, 0);
    AudioQueueBufferRef buffer = nullptr;
    // A stereo 16-bit frame is 4 bytes, so capacities 3 and 0 are refused and 4 is accepted.
    EXPECT_EQ(AudioQueueAllocateBuffer(queue, 3, &buffer), kAudioQueueErr_InvalidParameter);
    EXPECT_EQ(AudioQueueAllocateBuffer(queue, 0, &buffer), kAudioQueueErr_InvalidParameter);
    ASSERT_EQ(AudioQueueAllocateBuffer(queue, 4, &buffer), noErr);
    // A new buffer reports its capacity, holds no data yet, and has storage behind it.
    EXPECT_EQ(buffer->mAudioDataBytesCapacity, 4u);
    EXPECT_EQ(buffer->mAudioDataByteSize, 0u);
    EXPECT_NE(buffer->mAudioData, nullptr);
    // A buffer belongs to the queue that allocated it. The other queue refuses it, as does a
    // second enqueue of a buffer already queued, and a null buffer.
    EXPECT_EQ(AudioQueueEnqueueBuffer(other, buffer, 0, nullptr), kAudioQueueErr_InvalidBuffer);
    EXPECT_EQ(AudioQueueEnqueueBuffer(queue, buffer, 0, nullptr), noErr);
    EXPECT_EQ(AudioQueueEnqueueBuffer(queue, buffer, 0, nullptr), kAudioQueueErr_InvalidBuffer);
    EXPECT_EQ(AudioQueueEnqueueBuffer(queue, nullptr, 0, nullptr), kAudioQueueErr_InvalidBuffer);
    EXPECT_EQ(AudioQueueDispose(queue, true), noErr);
    EXPECT_EQ(AudioQueueDispose(other, true), noErr);
    // Dispose frees the buffer that is still queued.
    EXPECT_EQ(standin::AudioQueues::liveBuffers(), 0u);
}

TEST(AudioQueue, RealTimeSineIsAToneAtAQuarterOfFullScale) {
    standin::Mac::reset();  // a 440 Hz sine in real time
    Capture capture;
    AudioQueueRef queue = makeQueue(pcm16(48000, 2), collectInput, &capture, 1920);
    ASSERT_EQ(AudioQueueStart(queue, nullptr), noErr);
    // 4 × 1920 bytes of stereo 16-bit are 1920 frames, 40 ms at 48 kHz, about 17 cycles of 440 Hz.
    ASSERT_TRUE(eventually([&] { return capture.byteCount() >= 4 * 1920; }));
    ASSERT_EQ(AudioQueueDispose(queue, true), noErr);

    std::lock_guard lock(capture.mutex);
    int peak = 0;
    for (std::size_t frame = 0; frame < capture.bytes.size() / 4; ++frame) {
        const auto left =
            static_cast<std::int16_t>(capture.bytes[4 * frame] | capture.bytes[4 * frame + 1] << 8);
        const auto right = static_cast<std::int16_t>(capture.bytes[4 * frame + 2] |
                                                     capture.bytes[4 * frame + 3] << 8);
        EXPECT_EQ(left, right);
        peak = std::max(peak, std::abs(static_cast<int>(left)));
    }
    // A quarter of full scale is 32768 / 4 = 8192. The largest sample taken of a sine sampled at
    // 48 kHz lies at or a little below its crest, hence the range 8000 to 8192.
    EXPECT_GT(peak, 8000);
    EXPECT_LE(peak, 8192);
}

/// The callback's own moments and the first hand-over stamp (channel 0 and 1) of each buffer.
struct ClockCapture {
    std::mutex mutex;
    // These four vectors get one entry per callback, appended together under the mutex, so index i
    // refers to the same buffer in all of them.
    std::vector<std::uint64_t> calledAtMicros;
    std::vector<std::uint64_t> stampMicros;
    std::vector<Float64> sampleTimes;
    std::vector<std::uint64_t> hostTimes;
    // Stays true only while every frame of every buffer repeats frame 0's two samples.
    bool framesAgree = true;
    std::atomic<int> callbacks{0};
};

std::uint64_t steadyMicros() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

void collectClock(void* userData, AudioQueueRef queue, AudioQueueBufferRef buffer,
                  const AudioTimeStamp* time, UInt32, const AudioStreamPacketDescription*) {
    // The clock is read before the lock is taken, so waiting on the mutex does not delay the
    // moment recorded.
    const std::uint64_t now = steadyMicros();
    auto* capture = static_cast<ClockCapture*>(userData);
    {
        std::lock_guard lock(capture->mutex);
        const auto* data = static_cast<const std::uint8_t*>(buffer->mAudioData);
        // index counts 16-bit values across both channels, so frame f's channels are samples 2f
        // and 2f + 1.
        const auto sample = [data](std::size_t index) {
            return std::uint64_t(data[2 * index] | data[2 * index + 1] << 8);
        };
        for (std::size_t frame = 1; frame < buffer->mAudioDataByteSize / 4; ++frame) {
            capture->framesAgree = capture->framesAgree && sample(2 * frame) == sample(0) &&
                                   sample(2 * frame + 1) == sample(1);
        }
        capture->calledAtMicros.push_back(now);
        // Channel 0 holds the low 16 bits and channel 1 the high 16 bits of a 32-bit microsecond
        // stamp; for example, samples 0x5678 and 0x1234 give 0x12345678.
        capture->stampMicros.push_back(sample(0) | sample(1) << 16);
        capture->sampleTimes.push_back(time->mSampleTime);
        capture->hostTimes.push_back(time->mHostTime);
    }
    ++capture->callbacks;
    AudioQueueEnqueueBuffer(queue, buffer, 0, nullptr);
}

TEST(AudioQueue, ClockSignalHoldsTheMomentEachBufferIsHandedOver) {
    standin::Scenario scenario = standin::Scenario::builtin();
    scenario.signal = standin::Signal::clock();
    standin::Mac::reset(scenario);
    ClockCapture capture;
    const std::uint64_t before = steadyMicros();
    // 960 bytes are 240 stereo frames, 5 ms at 48 kHz.
    AudioQueueRef queue = makeQueue(pcm16(48000, 2), collectClock, &capture, 960);
    ASSERT_EQ(AudioQueueStart(queue, nullptr), noErr);
    ASSERT_TRUE(eventually([&] { return capture.callbacks >= 10; }));
    ASSERT_EQ(AudioQueueDispose(queue, true), noErr);

    std::lock_guard lock(capture.mutex);
    EXPECT_TRUE(capture.framesAgree);
    // Stereo carries the low 32 bits of the steady clock's microseconds, which wrap every 71
    // minutes: `a` is not after `b` when b - a, modulo 2^32, is below 2^31.
    const auto notAfter = [](std::uint64_t a, std::uint64_t b) {
        return ((b - a) & 0xFFFFFFFF) < (1u << 31);
    };
    // previous starts at the full 64-bit reading, but notAfter masks the difference, so only the
    // low 32 bits matter. Example: a = 0xFFFFFFF0 and b = 0x10 after a wrap give (b - a) mod 2^32
    // = 0x20, below 2^31, so a is not after b.
    std::uint64_t previous = before;
    for (std::size_t i = 0; i < capture.stampMicros.size(); ++i) {
        SCOPED_TRACE(i);
        const std::uint64_t stamp = capture.stampMicros[i];
        // Stamps never go backwards from one buffer to the next, and none is later than the
        // callback that received it.
        EXPECT_TRUE(notAfter(previous, stamp));
        EXPECT_TRUE(notAfter(stamp, capture.calledAtMicros[i]));
        // mHostTime divided by 1000 matches the stamp's low 32 bits, so host time counts
        // nanoseconds of the same clock the stamp carries.
        EXPECT_EQ(stamp, (capture.hostTimes[i] / 1000) & 0xFFFFFFFF);
        previous = stamp;
    }
}

TEST(AudioQueue, RealTimePaceRunsAtTheScenariosSpeed) {
    standin::Scenario scenario = standin::Scenario::builtin();
    scenario.signal = standin::Signal::clock();
    scenario.speed = 200;
    standin::Mac::reset(scenario);
    ClockCapture capture;
    const std::uint64_t before = steadyMicros();
    // 3840 bytes are 960 stereo frames, 20 ms of sound per buffer.
    AudioQueueRef queue = makeQueue(pcm16(48000, 2), collectClock, &capture, 4 * 960);
    ASSERT_EQ(AudioQueueStart(queue, nullptr), noErr);
    // Two seconds of sound: 10 ms at 200 times real time.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(capture.mutex);
        // mSampleTime counts frames since start, so 96000 frames are 2 s at 48 kHz.
        return !capture.sampleTimes.empty() && capture.sampleTimes.back() >= 96000;
    }));
    ASSERT_EQ(AudioQueueDispose(queue, true), noErr);

    std::lock_guard lock(capture.mutex);
    // The last host time in microseconds, minus the reading taken before the queue was made, is
    // the real time spent reaching that sample time.
    const double seconds = double(capture.hostTimes.back() / 1000 - before) / 1e6;
    const double sound = capture.sampleTimes.back() / 48000;
    // Never ahead of the sped-up clock, and far ahead of the real one.
    EXPECT_GE(seconds, sound / 200);
    // At 200 times real time, 2 s of sound take about 10 ms. Half the sound's length is a loose
    // bound that real-time pace, needing the full 2 s, would fail.
    EXPECT_LT(seconds, sound / 2);
}

TEST(AudioQueue, ResetDisposesWhatATestLeftRunning) {
    standin::Mac::reset(fastRamp());
    Capture capture;
    AudioQueueRef queue = makeQueue(pcm16(48000, 1), collectInput, &capture, 1920);
    ASSERT_EQ(AudioQueueStart(queue, nullptr), noErr);
    ASSERT_TRUE(eventually([&] { return capture.callbacks > 0; }));
    // A reset with a queue still running must dispose of it. No callback follows, the counts drop
    // to 0, and the old handle answers kAudio_ParamError.
    standin::Mac::reset();
    // Set after reset returns, so any later callback counts as late.
    capture.stopped = true;
    EXPECT_EQ(standin::AudioQueues::liveQueues(), 0u);
    EXPECT_EQ(standin::AudioQueues::liveBuffers(), 0u);
    EXPECT_EQ(capture.late.load(), 0);
    EXPECT_EQ(AudioQueueDispose(queue, true), kAudio_ParamError);
}

}  // namespace
