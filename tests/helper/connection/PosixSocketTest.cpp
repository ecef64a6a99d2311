#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "mac/helper/connection/PosixSocket.h"
#include "mac/helper/exception/ConnectionLostException.h"
#include "mac/io/Buffer.h"
#include "tests/helper/connection/SignalCounter.h"
#include "tests/support/Eventually.h"
#include "tests/support/PeerEnd.h"
#include "tests/support/ReceiveAll.h"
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

std::vector<std::uint8_t> bytesOf(const Buffer& buffer) {
    const auto readable = buffer.readable();
    return {readable.begin(), readable.end()};
}

std::vector<std::uint8_t> pattern(std::size_t size) {
    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < size; ++i) {
        data[i] = static_cast<std::uint8_t>((i * 7) % 251);
    }
    return data;
}

void sendAll(int fd, std::string_view text) {
    ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(text.size()));
}

TEST(PosixSocket, ReadsAtMostTheByteCountAndAppends) {
    SocketPair pair = mic::test::unixSocketPair();
    PosixSocket socket(pair.first.get());
    sendAll(pair.second.get(), "hello");
    Buffer buffer;
    buffer.append(std::vector<std::uint8_t>{'>'});

    EXPECT_EQ(socket.readAtMostTo(buffer, 2), 2);
    EXPECT_EQ(socket.readAtMostTo(buffer, 100), 3);

    EXPECT_EQ(bytesOf(buffer), (std::vector<std::uint8_t>{'>', 'h', 'e', 'l', 'l', 'o'}));
}

TEST(PosixSocket, ZeroByteCountReturnsZeroWithoutReceiving) {
    SocketPair pair = mic::test::unixSocketPair();
    PosixSocket socket(pair.first.get());
    sendAll(pair.second.get(), "abc");
    Buffer buffer;

    EXPECT_EQ(socket.readAtMostTo(buffer, 0), 0);
    EXPECT_TRUE(buffer.empty());
    EXPECT_EQ(socket.readAtMostTo(buffer, 10), 3);
}

TEST(PosixSocket, NegativeByteCountIsRefused) {
    SocketPair pair = mic::test::unixSocketPair();
    PosixSocket socket(pair.first.get());
    Buffer buffer;

    try {
        socket.readAtMostTo(buffer, -5);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "byteCount (-5) cannot be negative.");
    }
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

        EXPECT_EQ(socket.readAtMostTo(buffer, 10), -1);
        EXPECT_TRUE(buffer.empty());
    }
}

TEST(PosixSocket, FailedReceiveReadsAsEndOfStream) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    mic::test::ScopedFd readEnd(pipeFds[0]);
    mic::test::ScopedFd writeEnd(pipeFds[1]);
    PosixSocket notASocket(readEnd.get());  // recv fails with ENOTSOCK
    Buffer buffer;

    EXPECT_EQ(notASocket.readAtMostTo(buffer, 10), -1);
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
    ASSERT_TRUE(eventually([&] { return readerTid != 0 && mic::test::isSleeping(readerTid); }));

    socket.shutdown();

    ASSERT_EQ(reading.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(reading.get(), -1);
}

TEST(PosixSocket, InterruptedReceiveIsRepeated) {
    if (!mic::test::kSeesSleepingThreads) {
        GTEST_SKIP() << "Only Linux shows that the reader sleeps in recv (/proc/self/task).";
    }
    SocketPair pair = mic::test::unixSocketPair();
    PosixSocket socket(pair.first.get());
    const mic::test::SignalCounter signals(SIGUSR1);
    std::atomic<std::uint64_t> readerTid{0};
    std::promise<pthread_t> readerThread;
    auto reading = std::async(std::launch::async, [&socket, &readerTid, &readerThread] {
        readerThread.set_value(::pthread_self());
        readerTid = mic::test::currentThreadId();
        Buffer buffer;
        const std::int64_t count = socket.readAtMostTo(buffer, 10);
        return std::make_pair(count, bytesOf(buffer));
    });
    const pthread_t reader = readerThread.get_future().get();

    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(eventually([&] { return readerTid != 0 && mic::test::isSleeping(readerTid); }));
        ASSERT_EQ(reading.wait_for(0s), std::future_status::timeout) << "the receive gave up";
        ::pthread_kill(reader, SIGUSR1);
        ASSERT_TRUE(eventually([&] { return signals.count() == round; }));
    }
    sendAll(pair.second.get(), "ok");

    ASSERT_EQ(reading.wait_for(10s), std::future_status::ready);
    const auto [count, received] = reading.get();
    EXPECT_EQ(count, 2);
    EXPECT_EQ(received, (std::vector<std::uint8_t>{'o', 'k'}));
}

TEST(PosixSocket, WriteSendsEveryByteAndRemovesIt) {
    SocketPair pair = mic::test::unixSocketPair();
    PosixSocket socket(pair.first.get());
    Buffer buffer;
    buffer.append(std::vector<std::uint8_t>{1, 2, 3, 4, 5});

    socket.write(buffer, 3);
    socket.write(buffer, 0);
    socket.write(buffer, -1);
    pair.first.reset();

    EXPECT_EQ(bytesOf(buffer), (std::vector<std::uint8_t>{4, 5}));
    EXPECT_EQ(receiveAll(pair.second.get()), (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST(PosixSocket, InterruptedAndPartialSendsAreContinued) {
    if (!mic::test::kSeesSleepingThreads) {
        GTEST_SKIP() << "Only Linux shows that the writer sleeps in send (/proc/self/task).";
    }
    // A small send buffer and a peer that does not read make the send block; each signal then
    // interrupts it, either before any byte went (EINTR) or after some did (a partial send).
    SocketPair pair = mic::test::unixSocketPair(4096);
    PosixSocket socket(pair.first.get());
    const mic::test::SignalCounter signals(SIGUSR1);
    const std::vector<std::uint8_t> data = pattern(512 * 1024);
    Buffer buffer;
    buffer.append(data);
    std::atomic<std::uint64_t> writerTid{0};
    std::promise<pthread_t> writerThread;
    auto writing = std::async(std::launch::async, [&socket, &buffer, &writerTid, &writerThread] {
        writerThread.set_value(::pthread_self());
        writerTid = mic::test::currentThreadId();
        socket.write(buffer, static_cast<std::int64_t>(buffer.size()));
    });
    const pthread_t writer = writerThread.get_future().get();

    std::vector<std::uint8_t> received;
    for (int round = 1; round <= 5; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(eventually([&] { return writerTid != 0 && mic::test::isSleeping(writerTid); }));
        ASSERT_EQ(writing.wait_for(0s), std::future_status::timeout) << "the write gave up";
        ::pthread_kill(writer, SIGUSR1);
        ASSERT_TRUE(eventually([&] { return signals.count() == round; }));
        // Let some bytes through, so the next interruption finds a send that has moved on.
        std::uint8_t some[3000];
        const ssize_t count = ::recv(pair.second.get(), some, sizeof some, 0);
        ASSERT_GT(count, 0);
        received.insert(received.end(), some, some + count);
    }
    std::uint8_t chunk[65536];
    while (received.size() < data.size()) {
        const ssize_t count = ::recv(pair.second.get(), chunk, sizeof chunk, 0);
        ASSERT_GT(count, 0);
        received.insert(received.end(), chunk, chunk + count);
    }

    ASSERT_EQ(writing.wait_for(10s), std::future_status::ready);
    writing.get();
    EXPECT_TRUE(buffer.empty());
    ASSERT_EQ(received.size(), data.size());
    EXPECT_TRUE(received == data) << "the bytes arrived out of order or repeated";
}

TEST(PosixSocket, SendToAGonePeerThrowsWithoutSignal) {
    const mic::test::SignalCounter brokenPipes(SIGPIPE);
    for (const PeerEnd& c : mic::test::peerEnds()) {
        SCOPED_TRACE(c.name);
        SocketPair pair = c.make();
        PosixSocket socket(pair.first.get());
        c.end(pair);

        // TCP may take the first bytes after the peer has gone and only fail a later send, once
        // the peer's reset has come back.
        std::string message;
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
        EXPECT_EQ(message, "The peer is gone");
    }
    EXPECT_EQ(brokenPipes.count(), 0);
}

}  // namespace
