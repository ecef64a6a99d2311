/*
 * Tests PosixSocket over connected socket pairs: bytes pass both ways, and each kind of peer end,
 * or our own shutdown, reads as end of stream (-1) with the buffer left empty. Further checks
 * confirm that shutdown wakes a receive blocked on another thread, and that writing to a gone peer
 * throws ConnectionLostException without raising SIGPIPE. The peer-end cases come from peerEnds(),
 * each a make/end pair; the loop tests apply one check to every case under a SCOPED_TRACE.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "mac/helper/connection/PosixSocket.h"
#include "mac/helper/exception/ConnectionLostException.h"
#include "mac/io/Buffer.h"
#include "tests/support/Eventually.h"
#include "tests/support/PeerEnd.h"
#include "tests/support/ReceiveAll.h"
#include "tests/support/SignalCounter.h"
#include "tests/support/SocketPair.h"

namespace {

using mic::helper::ConnectionLostException;
using mic::helper::PosixSocket;
using mic::io::Buffer;
using mic::test::eventually;
using mic::test::PeerEnd;
using mic::test::receiveAll;
using mic::test::SocketPair;
using namespace std::chrono_literals;

// MSG_NOSIGNAL makes a send to a closed peer fail instead of raising SIGPIPE; the ASSERT returns
// only from this helper.
void sendAll(int fd, std::string_view text) {
    ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(text.size()));
}

TEST(PosixSocket, ReadsAndWritesThroughTheSocket) {
    SocketPair pair = mic::test::unixSocketPair();
    PosixSocket socket(pair.first.get());
    sendAll(pair.second.get(), "hi");
    Buffer buffer;

    // Only the two bytes waiting are read, not the ten allowed; the '!' appended below brings the
    // buffer to three bytes, all of which the write consumes.
    EXPECT_EQ(socket.readAtMostTo(buffer, 10), 2);
    buffer.append(std::vector<std::uint8_t>{'!'});
    socket.write(buffer, 3);
    EXPECT_TRUE(buffer.empty());
    // Closing our end lets receiveAll on the peer reach end of stream and return.
    pair.first.reset();

    EXPECT_EQ(receiveAll(pair.second.get()), (std::vector<std::uint8_t>{'h', 'i', '!'}));
}

TEST(PosixSocket, EveryEndOfTheConnectionReadsAsEndOfStream) {
    struct Case {
        std::string name;
        std::function<SocketPair()> make;
        std::function<void(SocketPair&, PosixSocket&)> end;
    };
    std::vector<Case> cases;
    for (const PeerEnd& peerEnd : mic::test::peerEnds()) {
        cases.push_back(
            {peerEnd.name, peerEnd.make, [end = peerEnd.end](SocketPair& pair, PosixSocket&) {
                 end(pair);
             }});
    }
    cases.push_back({"our own shutdown", [] { return mic::test::unixSocketPair(); },
                     [](SocketPair&, PosixSocket& socket) {
                         socket.shutdown();
                     }});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SocketPair pair = c.make();
        PosixSocket socket(pair.first.get());
        c.end(pair, socket);
        Buffer buffer;

        // -1 is end of stream, and nothing may be added to the buffer.
        EXPECT_EQ(socket.readAtMostTo(buffer, 10), -1);
        EXPECT_TRUE(buffer.empty());
    }
}

TEST(PosixSocket, ShutdownEndsAReceiveBlockedOnAnotherThread) {
    if (!mic::test::kSeesSleepingThreads) {
        GTEST_SKIP() << "Only Linux shows that the reader sleeps in recv (/proc/self/task).";
    }
    SocketPair pair = mic::test::unixSocketPair();
    PosixSocket socket(pair.first.get());
    std::atomic<std::uint64_t> readerTid{0};
    auto reading = std::async(std::launch::async, [&socket, &readerTid] {
        readerTid = mic::test::currentThreadId();
        Buffer buffer;
        return socket.readAtMostTo(buffer, 10);
    });
    // The shutdown must come while the reader is already asleep in recv, or it would test a read
    // that had not yet started.
    ASSERT_TRUE(eventually([&] { return readerTid != 0 && mic::test::isSleeping(readerTid); }));

    socket.shutdown();

    // The bounded wait turns a missed wake-up into a failure at this check rather than a hang.
    ASSERT_EQ(reading.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(reading.get(), -1);
}

TEST(PosixSocket, SendToAGonePeerThrowsWithoutSignal) {
    // Counts SIGPIPE over every case; none may arrive.
    const mic::test::SignalCounter brokenPipes(SIGPIPE);
    for (const PeerEnd& c : mic::test::peerEnds()) {
        SCOPED_TRACE(c.name);
        SocketPair pair = c.make();
        PosixSocket socket(pair.first.get());
        c.end(pair);

        // TCP may take the first bytes after the peer has gone and only fail a later send, once
        // the peer's reset has come back.
        std::string message;
        // Up to a thousand writes, a millisecond apart, give the reset time to come back.
        for (int attempt = 0; attempt < 1000 && message.empty(); ++attempt) {
            Buffer buffer;
            buffer.append(std::vector<std::uint8_t>{1, 2, 3});
            try {
                socket.write(buffer, 3);
                std::this_thread::sleep_for(1ms);
            } catch (const ConnectionLostException& error) {
                message = error.what();
                EXPECT_FALSE(buffer.empty()) << "the bytes that were not sent stay";
            }
        }
        // Stays empty, and fails here, if no write threw.
        EXPECT_EQ(message, "The peer is gone");
    }
    EXPECT_EQ(brokenPipes.count(), 0);
}

}  // namespace
