/*
 * Checks receiveSome and sendAll on Unix socket pairs. receiveSome appends at most the asked count
 * to a Buffer and returns how many bytes came, or -1 with errno set when recv fails. sendAll sends
 * up to the asked count from the buffer's front, removes what went, and returns 0 or an errno
 * value such as EPIPE. BlockedCall runs a call on its own thread, waits until that thread is seen
 * asleep and sends it SIGUSR1, so the tests can check that interrupted receives and interrupted or
 * partial sends carry on; those tests run only where sleeping threads can be seen.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <future>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "mac/io/Buffer.h"
#include "mac/io/SocketIo.h"
#include "mac/io/UniqueFd.h"
#include "tests/support/Eventually.h"
#include "tests/support/ReceiveAll.h"
#include "tests/support/SignalCounter.h"
#include "tests/support/SocketPair.h"

namespace {

using mic::io::Buffer;
using mic::io::receiveSome;
using mic::io::sendAll;
using mic::test::SocketPair;
using namespace std::chrono_literals;

// Copies the readable bytes out, so a Buffer can be compared with a vector.
std::vector<std::uint8_t> bytesOf(const Buffer& buffer) {
    const auto readable = buffer.readable();
    return {readable.begin(), readable.end()};
}

// Because 7 and 251 share no factor, the pattern repeats only every 251 bytes, so a chunk that was
// skipped or sent twice shows up in the comparison.
std::vector<std::uint8_t> pattern(std::size_t size) {
    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < size; ++i) {
        data[i] = static_cast<std::uint8_t>((i * 7) % 251);
    }
    return data;
}

/// Sends `text` whole in one call, as a peer does.
void put(int fd, std::string_view text) {
    // MSG_NOSIGNAL keeps a send to a closed peer from raising SIGPIPE, and ASSERT makes a short
    // send fail the test.
    ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(text.size()));
}

/// Runs `call` on a thread of its own, which a test can see asleep in the kernel and interrupt.
template <typename Call>
class BlockedCall {
  public:
    // The thread records its thread id and pthread handle before it starts the call; the
    // constructor blocks on started_ until then, so thread_ is set before any interrupt.
    explicit BlockedCall(Call call)
        : result_(std::async(std::launch::async,
                             [this, call = std::move(call)]() mutable {
                                 tid_ = mic::test::currentThreadId();
                                 started_.set_value(::pthread_self());
                                 return call();
                             })),
          thread_(started_.get_future().get()) {}

    /// Interrupts the call with SIGUSR1 `rounds` times, each once it sleeps; `between` runs after
    /// each signal has been handled.
    template <typename Between>
    void interrupt(const mic::test::SignalCounter& signals, int rounds, Between between) {
        for (int round = 1; round <= rounds; ++round) {
            SCOPED_TRACE(round);
            // Waits until the call sleeps, so the signal lands in the blocked system call and not
            // before it.
            ASSERT_TRUE(mic::test::eventually([this] { return mic::test::isSleeping(tid_); }));
            // The call must still be running; if it had returned, the signal would test nothing.
            ASSERT_EQ(result_.wait_for(0s), std::future_status::timeout) << "the call gave up";
            ::pthread_kill(thread_, SIGUSR1);
            ASSERT_TRUE(
                mic::test::eventually([&signals, round] { return signals.count() == round; }));
            between();
        }
    }

    /// What the call returned, once it has; fails the test when that takes 10 s.
    std::invoke_result_t<Call&> get() {
        // EXPECT, not ASSERT, since the function returns a value; result_.get() still blocks if
        // the call never ends.
        EXPECT_EQ(result_.wait_for(10s), std::future_status::ready);
        return result_.get();
    }

  private:
    // Declared before the call's future, which waits for the thread when destroyed.
    std::atomic<std::uint64_t> tid_{0};
    std::promise<pthread_t> started_;
    std::future<std::invoke_result_t<Call&>> result_;
    // Set in the initializer list after result_ has started the thread, from the handle that
    // thread reports.
    pthread_t thread_;
};

TEST(SocketIo, ReceivesAtMostTheByteCountAndAppends) {
    SocketPair pair = mic::test::unixSocketPair();
    put(pair.second.get(), "hello");
    Buffer buffer;
    buffer.append(std::vector<std::uint8_t>{'>'});

    // Only 2 of the 5 waiting bytes are taken; the next call gets the other 3 even though it asks
    // for 100.
    EXPECT_EQ(receiveSome(pair.first.get(), buffer, 2), 2);
    EXPECT_EQ(receiveSome(pair.first.get(), buffer, 100), 3);

    // The received bytes follow the '>' already in the buffer rather than replacing it.
    EXPECT_EQ(bytesOf(buffer), (std::vector<std::uint8_t>{'>', 'h', 'e', 'l', 'l', 'o'}));
}

TEST(SocketIo, ZeroByteCountReceivesNothing) {
    SocketPair pair = mic::test::unixSocketPair();
    put(pair.second.get(), "abc");
    Buffer buffer;

    // A zero count returns 0 at once and leaves the three bytes waiting for the next call.
    EXPECT_EQ(receiveSome(pair.first.get(), buffer, 0), 0);
    EXPECT_TRUE(buffer.empty());
    EXPECT_EQ(receiveSome(pair.first.get(), buffer, 10), 3);
}

TEST(SocketIo, NegativeByteCountIsRefused) {
    SocketPair pair = mic::test::unixSocketPair();
    Buffer buffer;

    try {
        receiveSome(pair.first.get(), buffer, -5);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "byteCount (-5) cannot be negative.");
    }
}

TEST(SocketIo, AFailedReceiveIsEndOfStream) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const mic::io::UniqueFd readEnd(ends[0]);
    const mic::io::UniqueFd writeEnd(ends[1]);
    Buffer buffer;

    EXPECT_EQ(receiveSome(readEnd.get(), buffer, 10), -1);  // recv fails with ENOTSOCK
    // errno is left as the failed recv set it, for the caller to read.
    EXPECT_EQ(errno, ENOTSOCK);
    EXPECT_TRUE(buffer.empty());
}

TEST(SocketIo, InterruptedReceiveIsRepeated) {
    if (!mic::test::kSeesSleepingThreads) {
        GTEST_SKIP() << "Only Linux shows that the reader sleeps in recv (/proc/self/task).";
    }
    SocketPair pair = mic::test::unixSocketPair();
    const mic::test::SignalCounter signals(SIGUSR1);
    // The fd is captured by value, and the buffer lives inside the call, so the returned pair
    // carries both the count and the bytes.
    BlockedCall receiving([fd = pair.first.get()] {
        Buffer buffer;
        const std::int64_t count = receiveSome(fd, buffer, 10);
        return std::make_pair(count, bytesOf(buffer));
    });

    // Three interruptions come before any data, so each one must be retried for the call to still
    // be waiting when "ok" arrives.
    receiving.interrupt(signals, 3, [] {});
    put(pair.second.get(), "ok");

    const auto [count, received] = receiving.get();
    // Only 2 of the 10 bytes asked for: receiveSome returns what one successful recv gave.
    EXPECT_EQ(count, 2);
    EXPECT_EQ(received, (std::vector<std::uint8_t>{'o', 'k'}));
}

TEST(SocketIo, SendsTheCountedBytesAtMostWhatTheBufferHoldsAndRemovesThem) {
    SocketPair pair = mic::test::unixSocketPair();
    mic::io::suppressSigpipe(pair.first.get());
    Buffer buffer;
    buffer.append(std::vector<std::uint8_t>{1, 2, 3, 4, 5});

    EXPECT_EQ(sendAll(pair.first.get(), buffer, 3), 0);
    EXPECT_EQ(sendAll(pair.first.get(), buffer, 0), 0);
    // Counts of 0 and -1 send nothing and still return 0, so only the first three bytes have gone.
    EXPECT_EQ(sendAll(pair.first.get(), buffer, -1), 0);
    EXPECT_EQ(bytesOf(buffer), (std::vector<std::uint8_t>{4, 5}));
    EXPECT_EQ(sendAll(pair.first.get(), buffer, 100), 0);
    EXPECT_TRUE(buffer.empty());
    // Closing the sending end lets receiveAll on the other end see end of stream after the five
    // bytes.
    pair.first.reset();

    EXPECT_EQ(mic::test::receiveAll(pair.second.get()), (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
}

TEST(SocketIo, InterruptedAndPartialSendsAreContinued) {
    if (!mic::test::kSeesSleepingThreads) {
        GTEST_SKIP() << "Only Linux shows that the writer sleeps in send (/proc/self/task).";
    }
    // A small send buffer and a peer that does not read make the send block; each signal then
    // interrupts it, either before any byte went (EINTR) or after some did (a partial send).
    SocketPair pair = mic::test::unixSocketPair(4096);
    mic::io::suppressSigpipe(pair.first.get());
    const mic::test::SignalCounter signals(SIGUSR1);
    const std::vector<std::uint8_t> data = pattern(512 * 1024);
    Buffer buffer;
    buffer.append(data);
    // `buffer` is captured by reference, so the test can check afterwards that sendAll emptied it.
    BlockedCall sending([fd = pair.first.get(), &buffer] {
        return sendAll(fd, buffer, static_cast<std::int64_t>(buffer.size()));
    });

    std::vector<std::uint8_t> received;
    sending.interrupt(signals, 5, [&pair, &received] {
        // Let some bytes through, so the next interruption finds a send that has moved on.
        std::uint8_t some[3000];
        const ssize_t count = ::recv(pair.second.get(), some, sizeof some, 0);
        ASSERT_GT(count, 0);
        received.insert(received.end(), some, some + count);
    });
    std::uint8_t chunk[65536];
    // Drains the rest, so the send can finish.
    while (received.size() < data.size()) {
        const ssize_t count = ::recv(pair.second.get(), chunk, sizeof chunk, 0);
        ASSERT_GT(count, 0);
        received.insert(received.end(), chunk, chunk + count);
    }

    // The send ended with 0 despite five interruptions and removed every byte from the buffer.
    EXPECT_EQ(sending.get(), 0);
    EXPECT_TRUE(buffer.empty());
    ASSERT_EQ(received.size(), data.size());
    EXPECT_TRUE(received == data) << "the bytes arrived out of order or repeated";
}

TEST(SocketIo, SendToAClosedPeerGivesEpipeWithoutSignal) {
    // Counts SIGPIPE deliveries, so a signal raised despite suppressSigpipe would show as a
    // nonzero count.
    const mic::test::SignalCounter brokenPipes(SIGPIPE);
    SocketPair pair = mic::test::unixSocketPair();
    mic::io::suppressSigpipe(pair.first.get());
    // Closing the peer first makes the send fail with EPIPE.
    pair.second.reset();
    Buffer buffer;
    buffer.append(std::vector<std::uint8_t>{1, 2, 3});

    EXPECT_EQ(sendAll(pair.first.get(), buffer, 3), EPIPE);

    EXPECT_EQ(bytesOf(buffer), (std::vector<std::uint8_t>{1, 2, 3})) << "nothing was sent";
    EXPECT_EQ(brokenPipes.count(), 0);
}

}  // namespace
