// How many heap allocations the audio path makes per frame, from the audio queue's callback to the
// socket: none, once it has warmed up. This binary replaces the global operator new to count the
// allocations of every thread but the ones the test itself runs (the peer's reading, the test's own
// bookkeeping), which mark themselves as not counted.

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <optional>
#include <variant>

#include "mac/helper/capture/AudioQueueMicrophone.h"
#include "mac/helper/connection/SerialWriter.h"
#include "mac/protocol/frame/Frame.h"
#include "mac/protocol/frame/FrameReader.h"
#include "mac/protocol/message/Request.h"
#include "mac/protocol/message/Response.h"
#include "standin/Scenario.h"
#include "tests/helper/FakeAccess.h"
#include "tests/helper/SessionRig.h"
#include "tests/support/ReadHello.h"
#include "tests/support/ReplacedNew.h"

namespace {

std::atomic<std::size_t> allocations{0};
thread_local bool counted = true;

}  // namespace

void mic::test::beforeAllocation() {
    if (counted) {
        allocations.fetch_add(1, std::memory_order_relaxed);
    }
}

namespace {

using mic::protocol::Frame;
using mic::protocol::Request;
using mic::protocol::Response;

TEST(AudioPath, AllocatesNothingPerFrameFromTheCaptureCallbackToTheSocket) {
    counted = false;  // The test's thread reads as the peer: its allocations are not the helper's.
    standin::Scenario scenario = standin::Scenario::builtin();
    scenario.pace = standin::Pace::Fast;  // As fast as the writer takes frames, and faster.
    scenario.signal = standin::Signal::ramp();
    mic::test::FakeAccess access;
    mic::helper::AudioQueueMicrophone microphone;
    mic::test::SessionRig rig(access, microphone, scenario);
    mic::test::readHello(rig.peer());
    rig.peer().sendRequest(Request::Open{{48000, 2}, {}}, 1);
    ASSERT_EQ(rig.peer().awaitResponse(1), Response(Response::Opened{{48000, 2}, 1920}));

    // While the session waits for the peer's next frame, only capture and the writer work.
    const auto readAudio = [&rig](int count) {
        for (int i = 0; i < count; ++i) {
            const std::optional<Frame> frame = rig.peer().read();
            ASSERT_TRUE(frame.has_value());
            ASSERT_TRUE(std::holds_alternative<Frame::Audio>(frame->member()));
            ASSERT_EQ(frame->payload().size(), 3840u);
        }
    };
    // Warming up: the writer's slots, the dispatch queue's storage and the socket's buffers reach
    // their working size. A slot takes its memory when it first holds a frame, and how many slots
    // a run of frames uses depends on how far the writer falls behind: every slot is filled once
    // here, while the writer is held up behind a frame larger than the socket's buffers that the
    // peer does not read yet. A slot taken stays taken until its frame is written, so the calls
    // below leave no slot untouched.
    rig.writer().send(Frame::Event{mic::protocol::Bytes(mic::protocol::MAX_FRAME_SIZE, 0)});
    for (std::size_t i = 0; i < mic::helper::SerialWriter::kDefaultMaxQueuedAudioFrames; ++i) {
        rig.writer().sendAudio(mic::protocol::Bytes(3840, 0));
    }
    for (;;) {
        const std::optional<Frame> frame = rig.peer().read();
        ASSERT_TRUE(frame.has_value());
        if (std::holds_alternative<Frame::Event>(frame->member())) {
            break;
        }
        ASSERT_TRUE(std::holds_alternative<Frame::Audio>(frame->member()));
    }
    readAudio(500);
    allocations.store(0);
    constexpr int kFrames = 3000;
    readAudio(kFrames);
    const std::size_t made = allocations.load();
    EXPECT_EQ(made, 0u) << static_cast<double>(made) / kFrames << " allocations per frame";

    rig.peer().sendRequest(Request::Close{}, 2);
    EXPECT_EQ(rig.peer().awaitResponse(2), Response(Response::Closed{}));
}

}  // namespace
