// What the writer does when memory runs out while a frame is being queued: whatever the sender
// had taken (an audio slot, a place in the count of frames waiting) is given back before the
// allocation's failure reaches the sender, so a later frame still finds its slot and the session's
// reading never waits for a frame that was never queued. This binary replaces the global operator
// new so that a test can make the n-th allocation of its own thread fail.

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "mac/helper/connection/PosixSocket.h"
#include "mac/helper/connection/SerialWriter.h"
#include "mac/io/BufferedSink.h"
#include "mac/protocol/frame/Frame.h"
#include "mac/protocol/frame/FrameWriter.h"
#include "peer/Connection.h"
#include "tests/support/FakeRawSink.h"
#include "tests/support/Hex.h"
#include "tests/support/ReplacedNew.h"
#include "tests/support/SocketPair.h"

namespace {

/// How many allocations of this thread succeed before one fails; none: all succeed.
thread_local std::optional<int> allocationsBeforeFailure;

}  // namespace

void mic::test::beforeAllocation() {
    if (!allocationsBeforeFailure) {
        return;
    }
    if (*allocationsBeforeFailure == 0) {
        allocationsBeforeFailure.reset();
        throw std::bad_alloc();
    }
    --*allocationsBeforeFailure;
}

namespace {

using mic::helper::SerialWriter;
using mic::protocol::Bytes;
using mic::protocol::Frame;

/// A writer with one audio slot, room for one other frame and for one replaceable frame, over a
/// socket whose peer reads.
struct Connected {
    Connected()
        : pair(mic::test::unixSocketPair()),
          socket(pair.first.get()),
          sink(socket),
          peer(std::move(pair.second)) {
        writer.emplace(
            mic::protocol::FrameWriter(sink), [this] { socket.shutdown(); }, 1, 1,
            SerialWriter::kDefaultMaxQueuedBytes, 1);
    }

    mic::test::SocketPair pair;
    mic::helper::PosixSocket socket;
    mic::io::BufferedSink sink;
    mic::peer::Connection peer;
    std::optional<SerialWriter> writer;  // Last: destroyed first, after its queued writes have run.
};

/// The bytes `frame` occupies on the wire, in hex; "end" for the end of the stream.
std::string wire(const std::optional<Frame>& frame) {
    if (!frame) {
        return "end";
    }
    mic::test::FakeRawSink raw(1 << 20);
    mic::io::BufferedSink sink(raw);
    mic::protocol::FrameWriter(sink).write(*frame);
    return mic::test::hex(raw.received());
}

struct SendCase {
    const char* name;
    /// Sends `frame` the way the case is about, allocating nothing before the writer does.
    std::function<void(SerialWriter&, Frame&&)> send;
    Frame frame;
};

TEST(SerialWriterOutOfMemory, AFailedAllocationOnTheWayGivesBackWhatTheFrameHadTaken) {
    const Bytes payload{1, 2, 3};
    const SendCase cases[] = {
        {"an answer", [](SerialWriter& writer, Frame&& frame) { writer.send(std::move(frame)); },
         Frame::Response{payload, 7}},
        {"a device list",
         [](SerialWriter& writer, Frame&& frame) { writer.sendReplaceable(std::move(frame)); },
         Frame::Event{payload}},
        {"audio", [&payload](SerialWriter& writer, Frame&&) { writer.sendAudio(payload); },
         Frame::Audio{payload}},
    };
    for (const SendCase& c : cases) {
        // Each allocation the send makes is made to fail in turn, on a fresh writer, until a send
        // gets through without a failure.
        int failures = 0;
        for (int allowed = 0;; ++allowed) {
            SCOPED_TRACE(std::string(c.name) + ", failing allocation " + std::to_string(allowed));
            Connected connected;
            Frame frame = c.frame;
            bool threw = false;
            allocationsBeforeFailure = allowed;
            try {
                c.send(*connected.writer, std::move(frame));
            } catch (const std::bad_alloc&) {
                threw = true;
            }
            allocationsBeforeFailure.reset();
            if (!threw) {
                ASSERT_EQ(wire(connected.peer.read()), wire(c.frame));
                break;
            }
            ++failures;
            EXPECT_EQ(connected.writer->queuedFrames(), 0u) << "the failed frame is still counted";
            EXPECT_EQ(connected.writer->queuedBytes(), 0u) << "the failed frame is still counted";
            // The same frame again, then a ping: the frame must come first, whole, so its slot
            // was free again.
            c.send(*connected.writer, Frame(c.frame));
            connected.writer->send(Frame::Ping{});
            const std::string first = wire(connected.peer.read());
            EXPECT_EQ(first, wire(c.frame));
            if (first != wire(Frame::Ping{})) {
                EXPECT_EQ(wire(connected.peer.read()), wire(Frame::Ping{}));
            }
        }
        EXPECT_GT(failures, 0) << c.name << ": no allocation was made to fail";
    }
}

}  // namespace
