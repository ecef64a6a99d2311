#include <AudioToolbox/AudioToolbox.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mac/helper/capture/AudioQueueMicrophone.h"
#include "mac/helper/exception/MicrophoneException.h"
#include "standin/AudioQueues.h"
#include "standin/Faults.h"
#include "standin/Mac.h"
#include "standin/Strings.h"
#include "tests/helper/capture/FrameCollector.h"
#include "tests/support/Pcm16.h"

namespace mic::helper {
namespace {

using protocol::Bytes;
using protocol::CaptureFormat;
using protocol::FailureCode;
using test::FrameCollector;

constexpr auto kIntMax = std::numeric_limits<std::int32_t>::max();
constexpr auto kIntMin = std::numeric_limits<std::int32_t>::min();

// The built-in Mac (devices "builtin-mic", the default input, and "usb-mic") with the ramp signal,
// captured as fast as the callback takes it.
void resetMac() {
    standin::Scenario scenario = standin::Scenario::builtin();
    scenario.signal = standin::Signal::ramp();
    scenario.pace = standin::Pace::Fast;
    standin::Mac::reset(scenario);
}

// Every call of `function` fails with `status`.
standin::Fault fault(std::string function, OSStatus status) {
    standin::Fault made;
    made.function = std::move(function);
    made.status = status;
    return made;
}

// Nothing of a capture is left: no queue, no buffer, no string beyond the `strings` there were.
void expectNothingOpen(std::size_t strings) {
    EXPECT_EQ(standin::AudioQueues::liveQueues(), 0u);
    EXPECT_EQ(standin::AudioQueues::liveBuffers(), 0u);
    EXPECT_EQ(standin::Strings::live(), strings);
}

// The 16-bit little-endian samples of `frames`, joined.
std::vector<std::int16_t> samples(const std::vector<Bytes>& frames) {
    std::vector<std::int16_t> result;
    for (const Bytes& frame : frames) {
        for (std::size_t i = 0; i + 1 < frame.size(); i += 2) {
            result.push_back(static_cast<std::int16_t>(frame[i] | (frame[i + 1] << 8)));
        }
    }
    return result;
}

// The index of the first sample that does not follow its predecessor on the ramp, or none.
std::optional<std::size_t> rampBreak(const std::vector<std::int16_t>& ramp) {
    for (std::size_t i = 1; i < ramp.size(); ++i) {
        if (static_cast<std::int16_t>(ramp[i - 1] + 1) != ramp[i]) {
            return i;
        }
    }
    return std::nullopt;
}

// Every frame of `frames` holds `frameBytes` bytes, and together they are one ramp from 0 on.
void expectWholeFramesOfOneRamp(const std::vector<Bytes>& frames, std::size_t frameBytes) {
    for (const Bytes& frame : frames) {
        EXPECT_EQ(frame.size(), frameBytes);
    }
    const std::vector<std::int16_t> ramp = samples(frames);
    ASSERT_FALSE(ramp.empty());
    EXPECT_EQ(ramp.front(), 0);
    EXPECT_EQ(rampBreak(ramp), std::nullopt);
}

TEST(AudioQueueMicrophone, FrameSamplesFollowRateAndChannels) {
    struct Case {
        CaptureFormat format;
        std::int32_t frameSamples;
    };
    const Case cases[] = {
        {{48000, 1}, 960},
        {{48000, 2}, 1920},
        {{44100, 1}, 880},
        {{1999, 1}, 20},
        {{1000, 1}, 20},
        {{384000, 8}, 61440},
        {{999, 1}, 0},
        {{48000, 0}, 0},
        {{-999, 1}, 0},
        {{-48000, 1}, -960},
        {{-48000, -1}, 960},
        // The largest rate with the most channels that still fit: 2147483 × 25 × 40 bytes.
        {{kIntMax, 25}, 1073741500},
        {{kIntMin, 25}, -1073741500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format.sampleRate);
        SCOPED_TRACE(c.format.channels);
        EXPECT_EQ(AudioQueueMicrophone::frameSamples(c.format), c.frameSamples);
    }
}

TEST(AudioQueueMicrophone, FrameSamplesRefusesAFrameBeyond32Bits) {
    const CaptureFormat formats[] = {
        {kIntMax, 26}, {kIntMax, -26}, {kIntMax, kIntMax}, {kIntMin, kIntMax}};
    for (const CaptureFormat& format : formats) {
        SCOPED_TRACE(format.channels);
        EXPECT_THROW(AudioQueueMicrophone::frameSamples(format), std::invalid_argument);
    }
}

TEST(AudioQueueMicrophone, OpenReturnsFrameSamplesAndHandsOutFramesOfTwiceAsManyBytes) {
    struct Case {
        CaptureFormat format;
        std::int32_t frameSamples;
    };
    const Case cases[] = {
        {{48000, 1}, 960}, {{48000, 2}, 1920}, {{44100, 1}, 880}, {{1999, 1}, 20}, {{1000, 1}, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format.sampleRate);
        SCOPED_TRACE(c.format.channels);
        resetMac();
        FrameCollector collector;
        AudioQueueMicrophone microphone;
        EXPECT_EQ(microphone.open(c.format, std::nullopt, collector.callback()), c.frameSamples);
        ASSERT_TRUE(collector.waitFor(3));
        microphone.close();
        for (const Bytes& frame : collector.frames()) {
            EXPECT_EQ(frame.size(), 2 * static_cast<std::size_t>(c.frameSamples));
        }
        EXPECT_EQ(collector.threads().size(), 1u);
        EXPECT_NE(collector.threads().front(), std::this_thread::get_id());
    }
}

TEST(AudioQueueMicrophone, RampFramesJoinWithoutGapOrOverlap) {
    const struct {
        CaptureFormat format;
        std::optional<std::string> deviceId;
    } cases[] = {
        {{48000, 1}, std::nullopt},
        {{44100, 2}, std::string("usb-mic")},
        {{8000, 3}, std::string("builtin-mic")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format.channels);
        resetMac();
        const std::size_t strings = standin::Strings::live();
        FrameCollector collector(40);
        AudioQueueMicrophone microphone;
        microphone.open(c.format, c.deviceId, collector.callback());
        ASSERT_TRUE(collector.waitFor(40));
        microphone.close();
        expectNothingOpen(strings);

        const std::vector<std::int16_t> ramp = samples(collector.frames());
        ASSERT_FALSE(ramp.empty());
        // The stream starts with the queue and runs on through every frame boundary, wrapping
        // from 32767 to -32768.
        EXPECT_EQ(ramp.front(), 0);
        EXPECT_EQ(rampBreak(ramp), std::nullopt);
    }
}

TEST(AudioQueueMicrophone, OpenWhileRunningReplacesTheCapture) {
    resetMac();
    FrameCollector first;
    FrameCollector second;
    AudioQueueMicrophone microphone;
    EXPECT_EQ(microphone.open({48000, 1}, std::nullopt, first.callback()), 960);
    ASSERT_TRUE(first.waitFor(2));

    EXPECT_EQ(microphone.open({44100, 2}, std::string("usb-mic"), second.callback()), 1760);
    // The old queue is gone before the new one starts, so nothing reaches the first callback now.
    const std::size_t firstCount = first.count();
    EXPECT_EQ(standin::AudioQueues::liveQueues(), 1u);
    ASSERT_TRUE(second.waitFor(5));
    microphone.close();

    EXPECT_EQ(first.count(), firstCount);
    // A new stream: it starts afresh rather than going on with the old one's incomplete frame.
    expectWholeFramesOfOneRamp(second.frames(), 3520);
}

TEST(AudioQueueMicrophone, CloseWhenClosedAndTwiceInARowDoesNothing) {
    resetMac();
    AudioQueueMicrophone microphone;
    microphone.close();
    expectNothingOpen(0);

    FrameCollector collector;
    microphone.open({16000, 1}, std::nullopt, collector.callback());
    EXPECT_EQ(standin::AudioQueues::liveQueues(), 1u);
    EXPECT_EQ(standin::AudioQueues::liveBuffers(), 3u);
    ASSERT_TRUE(collector.waitFor(1));
    microphone.close();
    expectNothingOpen(0);
    microphone.close();
    expectNothingOpen(0);

    // Closed for good: it opens again like a new one.
    FrameCollector again;
    EXPECT_EQ(microphone.open({16000, 1}, std::nullopt, again.callback()), 320);
    EXPECT_TRUE(again.waitFor(1));
    microphone.close();  // Before `again` goes.
}

TEST(AudioQueueMicrophone, DestroyingTheMicrophoneClosesIt) {
    resetMac();
    FrameCollector collector;
    {
        AudioQueueMicrophone microphone;
        microphone.open({48000, 1}, std::nullopt, collector.callback());
        ASSERT_TRUE(collector.waitFor(1));
    }
    expectNothingOpen(0);
}

TEST(AudioQueueMicrophone, RefusedStopAndDisposeReachNeitherTheOldCaptureNorTheNext) {
    resetMac();
    FrameCollector first;
    AudioQueueMicrophone microphone;
    ASSERT_EQ(microphone.open({48000, 1}, std::nullopt, first.callback()), 960);
    ASSERT_TRUE(first.waitFor(2));

    // The audio system refuses both, so the old queue may call back for ever, with whatever it
    // was given as its user data.
    standin::Faults::fail("AudioQueueStop", -50, 1);
    standin::Faults::fail("AudioQueueDispose", -50, 1);
    microphone.close();
    const std::size_t firstCount = first.count();
    EXPECT_EQ(standin::AudioQueues::liveQueues(), 1u) << "the refused queue is still there";

    FrameCollector second(200);
    EXPECT_EQ(microphone.open({48000, 1}, std::nullopt, second.callback()), 960);
    ASSERT_TRUE(second.waitFor(200));
    microphone.close();

    // The new capture's stream is its own queue's ramp, whole: no bytes of the old queue got in.
    const std::vector<std::int16_t> ramp = samples(second.frames());
    ASSERT_EQ(ramp.size(), 200u * 960u);
    EXPECT_EQ(ramp.front(), 0);
    EXPECT_EQ(rampBreak(ramp), std::nullopt);
    EXPECT_EQ(first.count(), firstCount) << "a frame reached the closed capture";
    // The later close tried the refused dispose again, and this time it went through.
    expectNothingOpen(0);
}

struct FailureCase {
    const char* name;
    standin::Fault fault;  // No function: nothing injected.
    std::optional<std::string> deviceId;
    MicrophoneError::Entry error;
    FailureCode code;
    std::string message;
};

TEST(AudioQueueMicrophone, OpenFailingAtAnyStepClosesCaptureAndRaisesItsError) {
    const FailureCase cases[] = {
        {"queue creation refused",
         fault("AudioQueueNewInput", kAudioFormatUnsupportedDataFormatError), std::nullopt,
         MicrophoneError::CORE_AUDIO_STATUS, FailureCode::INTERNAL,
         "CoreAudio status: 1718449215."},
        {"device id that is not UTF-8",
         {},
         std::string("usb-\xC3("),
         MicrophoneError::DEVICE_NOT_FOUND,
         FailureCode::DEVICE_NOT_FOUND,
         "No such input device: usb-\xC3(."},
        {"device id with a NUL inside",
         {},
         std::string("usb-mic\0x", 9),
         MicrophoneError::DEVICE_NOT_FOUND,
         FailureCode::DEVICE_NOT_FOUND,
         "No such input device: " + std::string("usb-mic\0x", 9) + "."},
        {"no system string made from the device id", fault("CFStringCreateWithCString", -1),
         std::string("usb-mic"), MicrophoneError::DEVICE_NOT_FOUND, FailureCode::DEVICE_NOT_FOUND,
         "No such input device: usb-mic."},
        {"device selection refused", fault("AudioQueueSetProperty", kAudioQueueErr_InvalidDevice),
         std::string("usb-mic"), MicrophoneError::CORE_AUDIO_STATUS, FailureCode::INTERNAL,
         "CoreAudio status: " + std::to_string(kAudioQueueErr_InvalidDevice) + "."},
        {"buffer allocation refused",
         fault("AudioQueueAllocateBuffer", kAudioQueueErr_InvalidParameter), std::nullopt,
         MicrophoneError::CORE_AUDIO_STATUS, FailureCode::INTERNAL, "CoreAudio status: -66682."},
        {"buffer enqueue refused", fault("AudioQueueEnqueueBuffer", kAudioQueueErr_InvalidBuffer),
         std::nullopt, MicrophoneError::CORE_AUDIO_STATUS, FailureCode::INTERNAL,
         "CoreAudio status: -66687."},
        {"start refused", fault("AudioQueueStart", kAudioQueueErr_InvalidRunState),
         std::string("builtin-mic"), MicrophoneError::CORE_AUDIO_STATUS, FailureCode::INTERNAL,
         "CoreAudio status: -66678."},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        resetMac();
        const std::size_t strings = standin::Strings::live();
        AudioQueueMicrophone microphone;
        // A capture runs before, so the failing open also shows that it closed that one.
        FrameCollector before;
        microphone.open({48000, 1}, std::nullopt, before.callback());
        if (!c.fault.function.empty()) {
            standin::Faults::add(c.fault);
        }

        FrameCollector failed;
        try {
            microphone.open({48000, 1}, c.deviceId, failed.callback());
            ADD_FAILURE() << "open did not throw";
        } catch (const MicrophoneException& exception) {
            EXPECT_EQ(exception.error(), c.error);
            EXPECT_EQ(exception.error().failureCode(), c.code);
            EXPECT_EQ(exception.message(), c.message);
        }
        expectNothingOpen(strings);
        EXPECT_EQ(failed.count(), 0u);

        // Nothing is left over that would stand in the way of the next capture.
        standin::Faults::clear();
        FrameCollector after;
        EXPECT_EQ(microphone.open({48000, 1}, std::nullopt, after.callback()), 960);
        EXPECT_TRUE(after.waitFor(1));
        microphone.close();
        expectNothingOpen(strings);
    }
}

TEST(AudioQueueMicrophone, DeviceTheAudioSystemRefusesFailsWithTheSelectionStatus) {
    for (const std::string& deviceId : {std::string("no-such-mic"), std::string()}) {
        SCOPED_TRACE(deviceId);
        resetMac();
        AudioQueueMicrophone microphone;
        FrameCollector collector;
        try {
            microphone.open({48000, 1}, deviceId, collector.callback());
            ADD_FAILURE() << "open did not throw";
        } catch (const MicrophoneException& exception) {
            // Refused by the audio system, not unmakeable as a string: an internal failure.
            EXPECT_EQ(exception.error(), MicrophoneError::CORE_AUDIO_STATUS);
            EXPECT_EQ(exception.message(),
                      "CoreAudio status: " + std::to_string(kAudioQueueErr_InvalidDevice) + ".");
        }
        expectNothingOpen(0);
    }
}

TEST(AudioQueueMicrophone, RefusesFormatsWithoutACapturableFrameBeforeAnyQueue) {
    const CaptureFormat refused[] = {
        {999, 1},       // 0 bytes
        {-999, 1},      // 0 bytes
        {48000, 0},     // 0 bytes
        {0, 0},         // 0 bytes
        {-48000, 1},    // -1920 bytes
        {kIntMax, 26},  // beyond 32 bits
        {kIntMin, 26},  // beyond 32 bits
        {kIntMax, kIntMax},
        {26215000, 1},  // 1048600 bytes: above MAX_FRAME_SIZE
        {1000, 26215},  // the same
    };
    for (const CaptureFormat& format : refused) {
        SCOPED_TRACE(format.sampleRate);
        SCOPED_TRACE(format.channels);
        resetMac();
        AudioQueueMicrophone microphone;
        FrameCollector running;
        microphone.open({48000, 1}, std::nullopt, running.callback());
        // Had open reached the audio system, this would turn the refusal into a CoreAudio status.
        standin::Faults::fail("AudioQueueNewInput", kAudioQueueErr_InvalidParameter);
        FrameCollector collector;
        EXPECT_THROW(microphone.open(format, std::string("usb-mic"), collector.callback()),
                     std::invalid_argument);
        expectNothingOpen(0);
    }
}

TEST(AudioQueueMicrophone, FormatsWithAFrameInBoundsGoToTheAudioSystem) {
    // Each gives a frame the accumulator takes, and the audio system itself refuses the format.
    const CaptureFormat formats[] = {
        {26214000, 1},  // 1048560 bytes, the largest frame below MAX_FRAME_SIZE
        {-48000, -1},   // a positive frame from two negative values
        {48000, 9},
    };
    for (const CaptureFormat& format : formats) {
        SCOPED_TRACE(format.sampleRate);
        SCOPED_TRACE(format.channels);
        resetMac();
        AudioQueueMicrophone microphone;
        FrameCollector collector;
        try {
            microphone.open(format, std::nullopt, collector.callback());
            ADD_FAILURE() << "open did not throw";
        } catch (const MicrophoneException& exception) {
            EXPECT_EQ(exception.error(), MicrophoneError::CORE_AUDIO_STATUS);
            EXPECT_EQ(exception.message(),
                      "CoreAudio status: " +
                          std::to_string(kAudioFormatUnsupportedDataFormatError) + ".");
        }
        expectNothingOpen(0);
    }
}

// An input queue of the test's own that records the buffers it hands back, so the test can see
// which buffers the microphone's callback gave back to it.
class RecordingQueue {
  public:
    RecordingQueue() {
        const AudioStreamBasicDescription format = mic::test::pcm16(8000, 1);
        EXPECT_EQ(AudioQueueNewInput(&format, &RecordingQueue::record, this, nullptr, nullptr, 0,
                                     &queue_),
                  0);
    }
    ~RecordingQueue() {
        AudioQueueStop(queue_, true);
        AudioQueueDispose(queue_, true);
    }

    AudioQueueRef queue() const { return queue_; }

    AudioQueueBufferRef allocate() {
        AudioQueueBufferRef buffer = nullptr;
        EXPECT_EQ(AudioQueueAllocateBuffer(queue_, 64, &buffer), 0);
        return buffer;
    }

    // Starts the queue and waits for the first buffer it hands back.
    AudioQueueBufferRef firstBack() {
        EXPECT_EQ(AudioQueueStart(queue_, nullptr), 0);
        std::unique_lock lock(mutex_);
        back_.wait_for(lock, std::chrono::seconds(10), [this] { return !handedBack_.empty(); });
        return handedBack_.empty() ? nullptr : handedBack_.front();
    }

    // Starts the queue and stops it at once, which hands back every buffer still queued: the
    // buffers that were queued, in the order they were queued. None is queued afterwards.
    std::vector<AudioQueueBufferRef> takeQueued() {
        EXPECT_EQ(AudioQueueStart(queue_, nullptr), 0);
        EXPECT_EQ(AudioQueueStop(queue_, true), 0);
        std::lock_guard lock(mutex_);
        return std::exchange(handedBack_, {});
    }

  private:
    static void record(void* userData, AudioQueueRef, AudioQueueBufferRef buffer,
                       const AudioTimeStamp*, UInt32, const AudioStreamPacketDescription*) {
        auto& self = *static_cast<RecordingQueue*>(userData);
        {
            std::lock_guard lock(self.mutex_);
            self.handedBack_.push_back(buffer);
        }
        self.back_.notify_all();
    }

    AudioQueueRef queue_ = nullptr;
    std::mutex mutex_;
    std::condition_variable back_;
    std::vector<AudioQueueBufferRef> handedBack_;  // Guarded by mutex_; in the order handed back.
};

TEST(AudioQueueMicrophone, CallbackGivesEveryBufferBackToItsQueue) {
    const struct {
        const char* name;
        UInt32 size;
    } cases[] = {
        {"samples", 32},
        {"no bytes", 0},
        {"a size negative as a signed number", 0x80000000u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetMac();
        // A capture that is wanted, with frames larger than any buffer here.
        FrameCollector collector;
        detail::CaptureContext context(128, collector.callback());
        RecordingQueue recording;
        AudioQueueBufferRef given = recording.allocate();
        AudioQueueBufferRef other = recording.allocate();
        given->mAudioDataByteSize = c.size;
        detail::inputCallback(&context, recording.queue(), given, nullptr, 0, nullptr);
        // Queued after whatever the callback gave back, so it comes back second if at all.
        EXPECT_EQ(AudioQueueEnqueueBuffer(recording.queue(), other, 0, nullptr), 0);
        EXPECT_EQ(recording.firstBack(), given);
    }
}

TEST(AudioQueueMicrophone, CallbackOfAClosedCaptureHandsNothingOnAndKeepsTheBuffer) {
    resetMac();
    FrameCollector collector;
    detail::CaptureContext context(16, collector.callback());  // 32 bytes would make two frames
    context.close();
    RecordingQueue recording;
    AudioQueueBufferRef given = recording.allocate();
    AudioQueueBufferRef other = recording.allocate();
    given->mAudioDataByteSize = 32;
    detail::inputCallback(&context, recording.queue(), given, nullptr, 0, nullptr);
    // A queue that could not be stopped runs dry: only `other` comes back.
    EXPECT_EQ(AudioQueueEnqueueBuffer(recording.queue(), other, 0, nullptr), 0);
    EXPECT_EQ(recording.firstBack(), other);
    EXPECT_EQ(collector.count(), 0u);
}

// Close comes while the callback hands a buffer's frame on (so close must wait for it): once close
// has returned, the queue must never have that buffer back, and nor, the capture being closed,
// while close waits. Each round the test's thread plays the audio system's capture thread and the
// frame callback holds the delivery until close has begun; the closing thread queues a marker
// buffer as soon as close returns, so the order in which the queue holds the two buffers tells
// whether the delivered one came back, and when.
TEST(AudioQueueMicrophone, ABufferDeliveredWhileCloseRunsIsNeverGivenBack) {
    resetMac();
    RecordingQueue recording;
    AudioQueueBufferRef delivered = recording.allocate();
    AudioQueueBufferRef marker = recording.allocate();
    constexpr int kRounds = 200;
    int beforeCloseReturned = 0;
    int afterCloseReturned = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::atomic<bool> handingOn{false};
        std::unique_ptr<detail::CaptureContext> context;
        context = std::make_unique<detail::CaptureContext>(
            2, [&handingOn, &context](std::span<const std::uint8_t>) {
                handingOn.store(true);
                while (!context->closed()) {
                    std::this_thread::yield();
                }
            });
        std::thread closing([&handingOn, &context, &recording, marker] {
            while (!handingOn.load()) {
                std::this_thread::yield();
            }
            context->close();
            EXPECT_EQ(AudioQueueEnqueueBuffer(recording.queue(), marker, 0, nullptr), 0);
        });
        delivered->mAudioDataByteSize = 2;  // One whole frame.
        detail::inputCallback(context.get(), recording.queue(), delivered, nullptr, 0, nullptr);
        closing.join();

        const std::vector<AudioQueueBufferRef> queued = recording.takeQueued();
        if (queued == std::vector{delivered, marker}) {
            ++beforeCloseReturned;
        } else if (queued == std::vector{marker, delivered}) {
            ++afterCloseReturned;
        } else {
            ASSERT_EQ(queued, std::vector{marker}) << "round " << round;
        }
    }
    EXPECT_EQ(afterCloseReturned, 0) << "of " << kRounds << " rounds";
    EXPECT_EQ(beforeCloseReturned, 0) << "of " << kRounds << " rounds";
}

TEST(AudioQueueMicrophone, CallbackWithoutMicrophoneOrBufferDoesNothing) {
    resetMac();
    RecordingQueue recording;
    AudioQueueBufferRef skipped = recording.allocate();
    AudioQueueBufferRef other = recording.allocate();
    FrameCollector collector;
    detail::CaptureContext context(128, collector.callback());
    detail::inputCallback(nullptr, recording.queue(), skipped, nullptr, 0, nullptr);
    detail::inputCallback(&context, recording.queue(), nullptr, nullptr, 0, nullptr);
    // Only `other` was queued, so it is the first buffer back.
    EXPECT_EQ(AudioQueueEnqueueBuffer(recording.queue(), other, 0, nullptr), 0);
    EXPECT_EQ(recording.firstBack(), other);
}

TEST(AudioQueueMicrophone, CloseTakesTheHandedBackBuffersAndKeepsFramesWhole) {
    // Closing stops the queue at once, and the audio system hands the buffers still queued to the
    // callback while the stop runs: the oldest with part of a frame, the others empty, each refused
    // when the callback gives it back. What they complete is still a whole frame of the stream.
    standin::Scenario scenario = standin::Scenario::builtin();
    scenario.signal = standin::Signal::ramp();  // Real-time pace: a stop finds a buffer half full.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        standin::Mac::reset(scenario);
        FrameCollector collector(1000);
        AudioQueueMicrophone microphone;
        ASSERT_EQ(microphone.open({8000, 1}, std::nullopt, collector.callback()), 160);
        ASSERT_TRUE(collector.waitFor(2));
        microphone.close();
        const std::size_t atClose = collector.count();
        expectNothingOpen(0);
        expectWholeFramesOfOneRamp(collector.frames(), 320);

        // A second capture, opened and closed: a late call of the first would have shown by now.
        FrameCollector other;
        microphone.open({8000, 1}, std::nullopt, other.callback());
        ASSERT_TRUE(other.waitFor(1));
        microphone.close();
        EXPECT_EQ(collector.count(), atClose);
    }
}

}  // namespace
}  // namespace mic::helper
