// Drop-free capacity of the helper's audio path, in process: a producer that never overruns the
// writer's bound streams 48 kHz stereo frames over loopback TCP to a reader as fast as they go.
// The producer keeps at most kWindow frames in flight (sent and not yet read by the peer) and
// spins while the window is full, so a frame is never made only for the bound to drop it. Three
// variants, with the same producer, reader, window and socket setup:
//
//     mic      the helper's path: SerialWriter over FrameWriter over BufferedSink over PosixSocket,
//              one sendAudio per frame
//     raw      the producer sends each frame, laid out beforehand, with one blocking send (no hop)
//     handoff  the least a one-hop hand-off does: the producer copies the payload into a slot of a
//              fixed ring and wakes a sender thread, which sends the slot with one send
//
// Every payload starts with its sequence number; the reader counts the frames missing from the
// sequence ("drops", which must be 0) and throws on a frame out of order. bench/run runs the
// repetitions interleaved and prints the ratios.

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/HandOffRing.h"
#include "mac/helper/connection/PosixSocket.h"
#include "mac/helper/connection/SerialWriter.h"
#include "mac/io/Buffer.h"
#include "mac/io/BufferedSink.h"
#include "mac/protocol/frame/FrameWriter.h"
#include "tests/support/SocketPair.h"

namespace {

/// 20 ms of 48 kHz stereo 16-bit samples.
constexpr std::size_t kPayloadBytes = 3840;
/// An audio frame's header: its type byte and its big-endian payload length.
constexpr std::size_t kHeaderBytes = 5;
constexpr std::size_t kFrameBytes = kHeaderBytes + kPayloadBytes;
/// Frames the producer keeps in flight at most: below the writer's ring of 50 slots, so the helper
/// never drops for want of a slot.
constexpr std::int64_t kWindow = 40;
/// The hand-off's ring, as large as the writer's.
constexpr std::size_t kHandOffSlots = mic::helper::SerialWriter::kDefaultMaxQueuedAudioFrames;

/// An audio frame of kPayloadBytes of zeros, laid out as the helper sends it.
std::vector<std::uint8_t> laidOutFrame() {
    mic::io::Buffer frame;
    mic::protocol::FrameWriter::layOutAudio(frame, std::vector<std::uint8_t>(kPayloadBytes));
    const std::span<const std::uint8_t> bytes = frame.readable();
    return {bytes.begin(), bytes.end()};
}

/// The peer: reads whole frames on a thread of its own until the connection ends, checks their
/// header and order, and publishes how far into the sequence it has read.
class Reader {
  public:
    explicit Reader(int fd) : thread_([this, fd] { read(fd); }) {}

    /// The sequence number after the last frame read; any thread.
    std::int64_t next() const { return next_.load(std::memory_order_acquire); }

    /// Waits until the connection has ended and the thread with it.
    void join() { thread_.join(); }

    /// Frames missing from the sequence, and what went wrong (empty: nothing); once joined.
    std::int64_t drops() const { return drops_; }
    const std::string& failure() const { return failure_; }

  private:
    void read(int fd) {
        std::vector<std::uint8_t> buffer(16 * kFrameBytes);
        std::size_t held = 0;
        const std::vector<std::uint8_t> header = laidOutFrame();
        for (;;) {
            const ssize_t count = ::recv(fd, buffer.data() + held, buffer.size() - held, 0);
            if (count <= 0) {
                return;
            }
            held += std::size_t(count);
            std::size_t at = 0;
            for (; held - at >= kFrameBytes; at += kFrameBytes) {
                std::int64_t sequence;
                std::memcpy(&sequence, &buffer[at + kHeaderBytes], sizeof sequence);
                const std::int64_t expected = next_.load(std::memory_order_relaxed);
                if (std::memcmp(&buffer[at], header.data(), kHeaderBytes) != 0 ||
                    sequence < expected) {
                    failure_ = "a frame out of order or not whole";
                    return;
                }
                drops_ += sequence - expected;
                next_.store(sequence + 1, std::memory_order_release);
            }
            std::memmove(buffer.data(), buffer.data() + at, held - at);
            held -= at;
        }
    }

    std::atomic<std::int64_t> next_{0};
    std::int64_t drops_ = 0;
    std::string failure_;
    std::thread thread_;
};

/// The raw sender: the producer's own thread sends the frame it laid out once.
class RawSender {
  public:
    explicit RawSender(int fd) : fd_(fd), frame_(laidOutFrame()) {}

    void send(std::span<const std::uint8_t> payload) {
        // Only the sequence number changes from frame to frame.
        std::memcpy(frame_.data() + kHeaderBytes, payload.data(), sizeof(std::int64_t));
        if (!mic::bench::sendAll(fd_, frame_.data(), frame_.size())) {
            throw std::runtime_error("send failed");
        }
    }

  private:
    int fd_;
    std::vector<std::uint8_t> frame_;
};

/// The minimal one-hop hand-off: a ring of preallocated slots, one sender thread.
class HandOffSender {
  public:
    explicit HandOffSender(int fd) : ring_(fd, kHandOffSlots, kFrameBytes) {}

    /// Copies `payload` into a free slot and wakes the sender; drops the frame when none is free.
    void send(std::span<const std::uint8_t> payload) {
        if (std::uint8_t* slot = ring_.take()) {
            std::memcpy(slot, header_.data(), kHeaderBytes);
            std::memcpy(slot + kHeaderBytes, payload.data(), payload.size());
            ring_.queue();
        }
    }

  private:
    const std::vector<std::uint8_t> header_ = laidOutFrame();
    mic::bench::HandOffRing ring_;
};

/// The helper's own writer over the socket.
class MicSender {
  public:
    explicit MicSender(int fd)
        : socket_(fd), sink_(socket_), writer_(mic::protocol::FrameWriter(sink_), [] {}) {}

    void send(std::span<const std::uint8_t> payload) { writer_.sendAudio(payload); }

  private:
    mic::helper::PosixSocket socket_;
    mic::io::BufferedSink sink_;
    mic::helper::SerialWriter writer_;
};

/// Spins until the reader has read up to `sequence` (yielding the CPU meanwhile); false when it
/// has not within a few seconds.
bool awaitRead(const Reader& reader, std::int64_t sequence) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (reader.next() < sequence) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

template <typename Sender>
void audioPath(benchmark::State& state) {
    mic::test::SocketPair pair = mic::test::loopbackTcpPair();
    const int on = 1;
    ::setsockopt(pair.first.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    Reader reader(pair.second.get());
    std::vector<std::uint8_t> payload(kPayloadBytes, 0x5a);
    std::int64_t sequence = 0;
    bool lost = false;
    {
        Sender sender(pair.first.get());
        for (auto _ : state) {
            if (!awaitRead(reader, sequence - kWindow + 1)) {
                lost = true;
                break;
            }
            std::memcpy(payload.data(), &sequence, sizeof sequence);
            sender.send(payload);
            ++sequence;
        }
        lost = lost || !awaitRead(reader, sequence);
    }  // The hand-off's and the writer's threads have sent everything.
    ::shutdown(pair.first.get(), SHUT_WR);
    reader.join();
    state.counters["drops"] = double(reader.drops());
    state.SetItemsProcessed(sequence);
    if (!reader.failure().empty()) {
        state.SkipWithError(reader.failure().c_str());
    } else if (lost) {
        state.SkipWithError("the last frames never arrived");
    }
}

BENCHMARK_TEMPLATE(audioPath, MicSender)->Name("audio_path/mic")->UseRealTime();
BENCHMARK_TEMPLATE(audioPath, RawSender)->Name("audio_path/raw")->UseRealTime();
BENCHMARK_TEMPLATE(audioPath, HandOffSender)->Name("audio_path/handoff")->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
