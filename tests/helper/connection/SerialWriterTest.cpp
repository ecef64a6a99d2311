#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "mac/helper/connection/PosixSocket.h"
#include "mac/helper/connection/SerialWriter.h"
#include "mac/io/BufferedSink.h"
#include "mac/io/BufferedSource.h"
#include "mac/protocol/frame/Frame.h"
#include "mac/protocol/frame/FrameReader.h"
#include "mac/protocol/frame/FrameWriter.h"
#include "peer/Connection.h"
#include "tests/support/Eventually.h"
#include "tests/support/Hex.h"
#include "tests/support/PeerEnd.h"
#include "tests/support/ReceiveAll.h"
#include "tests/support/SignalCounter.h"
#include "tests/support/SocketPair.h"

namespace {

using mic::helper::PosixSocket;
using mic::helper::SerialWriter;
using mic::protocol::Bytes;
using mic::protocol::Frame;
using mic::test::eventually;
using mic::test::SocketPair;
using namespace std::chrono_literals;

/// The helper's raw sink over its socket, counting the writes that reach it.
class CountingSink final : public mic::io::RawSink {
  public:
    explicit CountingSink(PosixSocket& socket) : socket_(socket) {}
    void write(mic::io::Buffer& source, std::int64_t byteCount) override {
        {
            const std::lock_guard lock(mutex_);
            sizes_.push_back(byteCount);
        }
        writes_.fetch_add(1);
        socket_.write(source, byteCount);
    }
    void flush() override { socket_.flush(); }
    void close() override {}
    int writes() const { return writes_.load(); }
    /// The byte count of every write, in order.
    std::vector<std::int64_t> sizes() const {
        const std::lock_guard lock(mutex_);
        return sizes_;
    }

  private:
    PosixSocket& socket_;
    std::atomic<int> writes_{0};
    mutable std::mutex mutex_;
    std::vector<std::int64_t> sizes_;
};

/// The helper's side of a connection: its socket, buffered sink, and the writer under test, whose
/// failure action shuts the socket down and is counted.
struct HelperSide {
    explicit HelperSide(
        int fd, std::size_t maxQueuedAudioFrames = SerialWriter::kDefaultMaxQueuedAudioFrames,
        std::size_t maxQueuedFrames = SerialWriter::kDefaultMaxQueuedFrames,
        std::size_t maxQueuedBytes = SerialWriter::kDefaultMaxQueuedBytes,
        std::size_t maxWaitingReplaceable = SerialWriter::kDefaultMaxWaitingReplaceable)
        : socket(fd), counting(socket), sink(counting) {
        writer.emplace(
            mic::protocol::FrameWriter(sink),
            [this] {
                writesAtFailure.store(counting.writes());
                failures.fetch_add(1);
                socket.shutdown();
            },
            maxQueuedAudioFrames, maxQueuedFrames, maxQueuedBytes, maxWaitingReplaceable);
    }

    /// Destroys the writer, which first runs every write block still queued.
    void drain() { writer.reset(); }

    PosixSocket socket;
    CountingSink counting;
    mic::io::BufferedSink sink;
    std::atomic<int> failures{0};
    std::atomic<int> writesAtFailure{-1};
    std::optional<SerialWriter> writer;  // Last: destroyed first, after its queued writes have run.
};

Bytes payloadOf(const Frame& frame) {
    const auto payload = frame.payload();
    return {payload.begin(), payload.end()};
}

/// The bytes a frame occupies on the wire, as the peer reads them back.
std::string wire(const Frame& frame) {
    return std::visit(
        [](const auto& member) -> std::string {
            using Member = std::decay_t<decltype(member)>;
            if constexpr (std::is_same_v<Member, Frame::Ping>) {
                return "ping";
            } else if constexpr (std::is_same_v<Member, Frame::Request> ||
                                 std::is_same_v<Member, Frame::Response>) {
                return std::to_string(Frame(member).type().typeCode()) + " id " +
                       std::to_string(member.requestId) + ": " + mic::test::hex(member.payload);
            } else {
                return std::to_string(Frame(member).type().typeCode()) + ": " +
                       mic::test::hex(member.payload);
            }
        },
        frame.member());
}

TEST(SerialWriter, WritesEachFrameWholeInTheOrderOfTheCalls) {
    SocketPair pair = mic::test::unixSocketPair();
    {
        HelperSide helper(pair.first.get());
        helper.writer->send(Frame::Ping{});
        helper.writer->send(Frame::Response{mic::test::bytes("a6 \"closed\" 80"), 9});
        helper.writer->send(Frame::Event{{}});
        helper.writer->send(Frame::Audio{mic::test::bytes("01 02 03")});
        helper.writer->send(Frame::Response{{}, -1});
    }  // The writer's destruction waits for its queue.
    ::shutdown(pair.first.get(), SHUT_WR);

    // Every byte the writer sent until the helper's side is closed, as one byte string.
    EXPECT_EQ(mic::test::hex(mic::test::receiveAll(pair.second.get())),
              mic::test::hex(mic::test::bytes(R"(04 00 00 00 00
                  01 00 00 00 09 00 00 00 08 a6 "closed" 80
                  02 00 00 00 00
                  03 00 00 00 03 01 02 03
                  01 ff ff ff ff 00 00 00 00)")));
}

TEST(SerialWriter, FramesFromTwoThreadsArriveWholeAndEachThreadInOrder) {
    SocketPair pair = mic::test::unixSocketPair(4096);
    constexpr int kPerThread = 300;
    {
        HelperSide helper(pair.first.get());
        // Declared after the helper's side, so that a failing test closes it first and the
        // writer's queue cannot wait for a peer that no longer reads.
        mic::peer::Connection peer(std::move(pair.second));
        // Each frame names its thread and its number in every byte of a payload long enough to
        // need several sends, so interleaved bytes would show.
        const auto sendAll = [&helper](std::uint8_t thread) {
            for (int i = 0; i < kPerThread; ++i) {
                Bytes payload(5000, thread);
                payload[0] = static_cast<std::uint8_t>(i >> 8);
                payload[1] = static_cast<std::uint8_t>(i);
                if (thread == 1) {
                    helper.writer->send(Frame::Event{std::move(payload)});
                } else {
                    helper.writer->send(Frame::Response{std::move(payload), i});
                }
            }
        };
        auto first = std::async(std::launch::async, sendAll, std::uint8_t{1});
        auto second = std::async(std::launch::async, sendAll, std::uint8_t{2});
        int next[3] = {0, 0, 0};
        for (int count = 0; count < 2 * kPerThread; ++count) {
            const std::optional<Frame> frame = peer.read();
            ASSERT_TRUE(frame.has_value());
            const Bytes payload = payloadOf(*frame);
            ASSERT_EQ(payload.size(), 5000u);
            const std::uint8_t thread = payload[2];
            ASSERT_TRUE(thread == 1 || thread == 2);
            EXPECT_EQ(frame->type(), thread == 1 ? mic::protocol::FrameType::EVENT
                                                 : mic::protocol::FrameType::RESPONSE);
            EXPECT_EQ((payload[0] << 8) | payload[1], next[thread]) << "thread " << int{thread};
            EXPECT_EQ(payload, [&] {
                Bytes expected(5000, thread);
                expected[0] = payload[0];
                expected[1] = payload[1];
                return expected;
            }()) << "bytes of two frames interleaved";
            ++next[thread];
        }
        first.get();
        second.get();
    }
}

TEST(SerialWriter, LostConnectionFailsTheWriterAndShutsTheSocketDown) {
    const mic::test::SignalCounter brokenPipes(SIGPIPE);
    for (const mic::test::PeerEnd& c : mic::test::peerEnds()) {
        SCOPED_TRACE(c.name);
        SocketPair pair = c.make();
        HelperSide helper(pair.first.get());
        // The session's reading, blocked while the connection is lost.
        auto reading = std::async(std::launch::async, [&helper] {
            mic::io::BufferedSource source(helper.socket);
            return mic::protocol::FrameReader(source).read();
        });
        c.end(pair);

        ASSERT_TRUE(eventually([&] {
            helper.writer->send(Frame::Audio{Bytes(100, 7)});
            return helper.writer->failed();
        }));
        // The failure action runs on the writer's queue just after the mark, not with it.
        ASSERT_TRUE(eventually([&] { return helper.failures.load() > 0; }));

        ASSERT_EQ(reading.wait_for(10s), std::future_status::ready);
        EXPECT_FALSE(reading.get().has_value()) << "the reader sees end of stream";
        const int writesBefore = helper.counting.writes();
        for (int i = 0; i < 10; ++i) {
            helper.writer->send(Frame::Ping{});
        }
        helper.writer->send(Frame::Response{{}, 1});
        helper.drain();
        EXPECT_EQ(helper.counting.writes(), writesBefore) << "a failed writer writes nothing";
        EXPECT_EQ(helper.failures.load(), 1) << "the failure action runs once";
    }
    EXPECT_EQ(brokenPipes.count(), 0);
}

TEST(SerialWriter, FramesQueuedBeforeTheFailureAreDropped) {
    SocketPair pair = mic::test::unixSocketPair(4096);
    HelperSide helper(pair.first.get());
    // Larger than every socket buffer: its write blocks while the peer does not read.
    helper.writer->send(Frame::Event{Bytes(mic::protocol::MAX_FRAME_SIZE, 1)});
    for (int i = 0; i < 5; ++i) {
        helper.writer->send(Frame::Response{{}, i});
        helper.writer->send(Frame::Audio{Bytes(10, 2)});
    }
    pair.second.reset();

    ASSERT_TRUE(eventually([&] { return helper.writer->failed(); }));
    helper.drain();

    EXPECT_EQ(helper.failures.load(), 1);
    EXPECT_EQ(helper.counting.writes(), helper.writesAtFailure.load())
        << "a frame queued before the failure was still written";
}

TEST(SerialWriter, AudioBeyondTheBoundIsDroppedWholeAndResumesOnceThePeerReads) {
    constexpr std::size_t kBound = 4;
    SocketPair pair = mic::test::unixSocketPair(4096);
    HelperSide helper(pair.first.get(), kBound);
    mic::peer::Connection peer(std::move(pair.second));
    // The peer reads nothing until every frame below is sent; this frame, larger than every
    // socket buffer, holds the queue up meanwhile.
    helper.writer->send(Frame::Event{Bytes(mic::protocol::MAX_FRAME_SIZE, 9)});
    for (std::uint8_t i = 0; i < 10; ++i) {
        helper.writer->send(Frame::Audio{Bytes(100, i)});
        helper.writer->send(Frame::Response{{}, i});
    }
    helper.writer->send(Frame::Ping{});
    helper.writer->send(Frame::Event{{}});

    const std::optional<Frame> first = peer.read();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->payload().size(), mic::protocol::MAX_FRAME_SIZE);
    std::vector<std::string> received;
    for (;;) {
        const std::optional<Frame> frame = peer.read();
        ASSERT_TRUE(frame.has_value());
        if (frame->type() == mic::protocol::FrameType::EVENT) {
            break;
        }
        received.push_back(wire(*frame));
    }
    std::vector<std::string> expected;
    for (std::uint8_t i = 0; i < 10; ++i) {
        if (i < kBound) {
            expected.push_back(wire(Frame::Audio{Bytes(100, i)}));
        }
        expected.push_back(wire(Frame::Response{{}, i}));
    }
    expected.push_back("ping");
    EXPECT_EQ(received, expected);

    for (std::uint8_t i = 20; i < 20 + 2 * kBound; ++i) {
        helper.writer->send(Frame::Audio{Bytes(100, i)});
        const std::optional<Frame> frame = peer.read();
        ASSERT_TRUE(frame.has_value());
        EXPECT_EQ(wire(*frame), wire(Frame::Audio{Bytes(100, i)})) << "audio resumed";
    }
}

TEST(SerialWriter, AudioLeavesHeaderAndPayloadInOneWriteStraightFromItsSlot) {
    // Sizes below, at and well above the buffered sink's block, which a frame copied through it
    // would leave in several writes.
    const std::size_t sizes[] = {1, 3840, mic::io::BufferedSink::kBlockSize,
                                 3 * mic::io::BufferedSink::kBlockSize + 7};
    SocketPair pair = mic::test::unixSocketPair();
    mic::peer::Connection peer(std::move(pair.second));
    HelperSide helper(pair.first.get());
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        SCOPED_TRACE(sizes[i]);
        const Bytes samples(sizes[i], static_cast<std::uint8_t>(i + 1));
        helper.writer->sendAudio(samples);
        const std::optional<Frame> frame = peer.read();
        ASSERT_TRUE(frame.has_value());
        EXPECT_EQ(wire(*frame), wire(Frame::Audio{samples}));
        ASSERT_EQ(helper.counting.sizes().size(), i + 1);
        EXPECT_EQ(helper.counting.sizes().back(), static_cast<std::int64_t>(5 + sizes[i]));
    }
}

TEST(SerialWriter, AudioTheCallerReusesAtOnceIsSentAsItWasWhenHandedOver) {
    SocketPair pair = mic::test::unixSocketPair(4096);
    mic::peer::Connection peer(std::move(pair.second));
    HelperSide helper(pair.first.get());
    // Held up behind a frame the peer has not read yet, the audio frames wait in their slots
    // while the caller overwrites its one buffer for the next frame.
    helper.writer->send(Frame::Event{Bytes(mic::protocol::MAX_FRAME_SIZE, 9)});
    Bytes buffer(3840);
    for (std::uint8_t i = 0; i < 10; ++i) {
        std::fill(buffer.begin(), buffer.end(), i);
        helper.writer->sendAudio(buffer);
    }
    ASSERT_TRUE(peer.read().has_value());
    for (std::uint8_t i = 0; i < 10; ++i) {
        const std::optional<Frame> frame = peer.read();
        ASSERT_TRUE(frame.has_value());
        EXPECT_EQ(wire(*frame), wire(Frame::Audio{Bytes(3840, i)}));
    }
}

/// An event frame whose payload names `n`, as a device list would.
Frame numberedEvent(int n) {
    return Frame::Event{{static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)}};
}

/// The `count` frames after the first, as they went on the wire ("end" once the stream ends).
std::vector<std::string> readAfterTheFirst(mic::peer::Connection& peer, std::size_t count) {
    std::vector<std::string> received;
    if (!peer.read()) {
        return {"end"};
    }
    while (received.size() < count) {
        const std::optional<Frame> frame = peer.read();
        if (!frame) {
            received.push_back("end");
            break;
        }
        received.push_back(wire(*frame));
    }
    return received;
}

TEST(SerialWriter, ReplaceableFramesQueueUntilTheBoundThenTheNewestWaitingOneTakesTheLatest) {
    constexpr std::size_t kBound = 4;
    const struct {
        const char* name;
        int sent;
        std::vector<int> arriving;
    } cases[] = {
        {"one", 1, {0}},
        {"one fewer than the bound", 3, {0, 1, 2}},
        {"as many as the bound", 4, {0, 1, 2, 3}},
        {"one more", 5, {0, 1, 2, 4}},
        {"many more", 300, {0, 1, 2, 299}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SocketPair pair = mic::test::unixSocketPair(4096);
        HelperSide helper(pair.first.get(), 4, SerialWriter::kDefaultMaxQueuedFrames,
                          SerialWriter::kDefaultMaxQueuedBytes, kBound);
        // Declared after the helper's side, so that a failing test closes it first and the
        // writer's queue cannot wait for a peer that no longer reads.
        mic::peer::Connection peer(std::move(pair.second));
        // The peer reads nothing until every frame is sent; this frame, larger than every socket
        // buffer, holds the queue up meanwhile.
        const Frame first = Frame::Event{Bytes(mic::protocol::MAX_FRAME_SIZE, 9)};
        helper.writer->send(first);
        for (int i = 0; i < c.sent; ++i) {
            helper.writer->sendReplaceable(numberedEvent(i));
        }
        EXPECT_EQ(helper.writer->queuedFrames(), 1 + c.arriving.size());
        EXPECT_EQ(helper.writer->queuedBytes(),
                  mic::protocol::FrameWriter::wireSize(first) +
                      c.arriving.size() * mic::protocol::FrameWriter::wireSize(numberedEvent(0)));
        helper.writer->send(Frame::Ping{});

        std::vector<std::string> expected;
        for (int n : c.arriving) {
            expected.push_back(wire(numberedEvent(n)));
        }
        expected.push_back("ping");
        EXPECT_EQ(readAfterTheFirst(peer, expected.size()), expected);
        // All written, so the next one waits alone again and is sent as it is.
        helper.writer->sendReplaceable(numberedEvent(1000));
        const std::optional<Frame> next = peer.read();
        ASSERT_TRUE(next.has_value());
        EXPECT_EQ(wire(*next), wire(numberedEvent(1000)));
    }
}

TEST(SerialWriter, AReplacedFrameKeepsItsPlaceAndNothingElseIsEverReplaced) {
    SocketPair pair = mic::test::unixSocketPair(4096);
    HelperSide helper(pair.first.get(), 4, SerialWriter::kDefaultMaxQueuedFrames,
                      SerialWriter::kDefaultMaxQueuedBytes, 3);
    mic::peer::Connection peer(std::move(pair.second));  // Closed first, as above.
    helper.writer->send(Frame::Event{Bytes(mic::protocol::MAX_FRAME_SIZE, 9)});
    helper.writer->sendReplaceable(numberedEvent(0));
    helper.writer->send(Frame::Response{{}, 1});
    helper.writer->sendReplaceable(numberedEvent(1));
    helper.writer->send(Frame::Ping{});
    helper.writer->sendReplaceable(numberedEvent(2));
    // Three replaceable frames wait: from now on each new one goes in place of the newest.
    helper.writer->send(Frame::Response{{}, 2});
    helper.writer->send(Frame::Event{{0xee}});  // An event sent as it is.
    helper.writer->sendReplaceable(numberedEvent(3));
    helper.writer->send(Frame::Ping{});
    helper.writer->sendReplaceable(numberedEvent(4));
    helper.writer->sendAudio(Bytes{7});
    helper.writer->send(Frame::Response{{}, 3});
    helper.writer->send(Frame::Ping{});

    const std::vector<std::string> expected{
        wire(numberedEvent(0)),
        wire(Frame::Response{{}, 1}),
        wire(numberedEvent(1)),
        "ping",
        wire(numberedEvent(4)),  // In the place of the third.
        wire(Frame::Response{{}, 2}),
        wire(Frame::Event{{0xee}}),
        "ping",
        wire(Frame::Audio{Bytes{7}}),
        wire(Frame::Response{{}, 3}),
        "ping",
    };
    EXPECT_EQ(readAfterTheFirst(peer, expected.size()), expected);
}

TEST(SerialWriter, APeerThatReadsGetsOneFramePerReplaceableSend) {
    // Storms of device changes, each of fewer than the bound, sent as fast as one thread can
    // while the peer reads.
    constexpr int kStorms = 10;
    constexpr int kPerStorm = static_cast<int>(SerialWriter::kDefaultMaxWaitingReplaceable) - 6;
    SocketPair pair = mic::test::unixSocketPair(4096);
    HelperSide helper(pair.first.get());
    mic::peer::Connection peer(std::move(pair.second));  // Closed first, as above.
    std::atomic<int> read{0};
    auto reading = std::async(std::launch::async, [&peer, &read] {
        std::vector<std::string> received;
        for (int i = 0; i < kStorms * kPerStorm; ++i) {
            const std::optional<Frame> frame = peer.read();
            if (!frame) {
                break;
            }
            received.push_back(wire(*frame));
            read.store(i + 1);
        }
        return received;
    });
    std::vector<std::string> expected;
    for (int storm = 0; storm < kStorms; ++storm) {
        for (int i = 0; i < kPerStorm; ++i) {
            const int n = storm * kPerStorm + i;
            helper.writer->sendReplaceable(numberedEvent(n));
            expected.push_back(wire(numberedEvent(n)));
        }
        ASSERT_TRUE(eventually([&read, storm] { return read.load() == (storm + 1) * kPerStorm; }))
            << "storm " << storm;
    }
    ASSERT_EQ(reading.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(reading.get(), expected);
}

/// Fills a writer's queue until `awaitRoom` must wait: a first frame larger than every socket
/// buffer holds the queue up while the peer does not read, and the frames after it wait.
struct BoundCase {
    const char* name;
    std::size_t maxQueuedFrames;
    std::size_t maxQueuedBytes;
    std::size_t responsesAfterTheFirst;
};

constexpr BoundCase kBoundCases[] = {
    {"frames", 4, 16 << 20, 3},
    {"bytes", 1000, 1 << 20, 0},
    {"bytes of several", 1000, (1 << 20) + 100, 20},
};

TEST(SerialWriter, AwaitRoomWaitsWhileTheBoundOfOtherFramesIsReachedAndNotForAudio) {
    for (const BoundCase& c : kBoundCases) {
        SCOPED_TRACE(c.name);
        SocketPair pair = mic::test::unixSocketPair(4096);
        mic::peer::Connection peer(std::move(pair.second));
        HelperSide helper(pair.first.get(), 4, c.maxQueuedFrames, c.maxQueuedBytes);
        helper.writer->send(Frame::Event{Bytes(mic::protocol::MAX_FRAME_SIZE, 9)});
        for (std::size_t i = 0; i < c.responsesAfterTheFirst; ++i) {
            helper.writer->send(Frame::Response{{}, static_cast<std::int32_t>(i)});
        }
        // Audio has its own bound: it neither counts here nor is held back.
        helper.writer->sendAudio(Bytes(100, 1));
        EXPECT_EQ(helper.writer->queuedFrames(), 1 + c.responsesAfterTheFirst);

        std::atomic<bool> peerReads{false};
        auto waiting = std::async(std::launch::async, [&helper, &peerReads] {
            helper.writer->awaitRoom();
            return peerReads.load();
        });
        // Nothing can leave the queue before the peer reads, so the wait must still be on.
        EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
        peerReads.store(true);
        ASSERT_TRUE(peer.read().has_value());
        ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
        EXPECT_TRUE(waiting.get()) << "awaitRoom returned before anything was written";
        EXPECT_LT(helper.writer->queuedFrames(), c.maxQueuedFrames);
        for (std::size_t i = 0; i < c.responsesAfterTheFirst + 1; ++i) {
            ASSERT_TRUE(peer.read().has_value());
        }
        EXPECT_TRUE(eventually([&helper] { return helper.writer->queuedFrames() == 0; }));
    }
}

TEST(SerialWriter, AwaitRoomReturnsOnceTheConnectionIsLost) {
    for (const mic::test::PeerEnd& c : mic::test::peerEnds()) {
        SCOPED_TRACE(c.name);
        SocketPair pair = c.make();
        HelperSide helper(pair.first.get(), 4, 2);
        // Larger than the buffers of every kind of connection here, loopback TCP's included.
        helper.writer->send(Frame::Event{Bytes(32 << 20, 9)});
        helper.writer->send(Frame::Ping{});
        helper.writer->send(Frame::Ping{});
        auto waiting = std::async(std::launch::async, [&helper] { helper.writer->awaitRoom(); });
        c.end(pair);
        ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
        EXPECT_TRUE(helper.writer->failed());
        // And a failed writer never makes anyone wait again.
        helper.writer->send(Frame::Ping{});
        helper.writer->awaitRoom();
    }
}

}  // namespace
