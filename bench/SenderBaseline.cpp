// The sending baselines: the least a helper must do to stream audio to its peer, in two shapes.
//
//     sender_baseline --port N --frame-bytes B [--threads 1|2] [--rate FPS] [--signal ramp|clock]
//                     [--channels C] [--bound F] [--count K]
//
// It connects to 127.0.0.1:N (no-delay, as the helper does) and sends audio frames of B payload
// bytes until K frames are made (default: until the peer goes away).
//
// --threads 1 (the raw sender): one thread makes each frame and sends it.
// --threads 2 (the one-hop hand-off): a producer thread makes each frame in a free slot of a fixed
//     ring, queues it and wakes a sender thread, which sends header and payload with one send and
//     frees the slot. When F slots wait (--bound, default 50, the helper's writer bound), the
//     producer drops the frame, as the helper's writer does.
//
// --rate FPS paces the frames on an absolute schedule (0, the default: back to back), like a
// capture device: a producer that wakes late makes the frames it owes at once. A raw sender more
// than F frames behind its schedule skips the frames it owes, so its frames are dropped by the
// same rule as the hand-off's. --signal says what the payload holds, as the stand-in's signals of
// the same names: ramp (the interleaved samples count on from frame to frame, so the peer sees
// every frame dropped) or clock (every sample frame holds the moment the frame was made, in
// microseconds of the steady clock, 16 bits per channel: the peer measures latency).
//
// Nothing is allocated per frame. Exits 0 when the frames are sent or the peer has gone.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/HandOffRing.h"

namespace {

struct Options {
    long port = -1;
    long frameBytes = -1;
    long threads = 1;
    double rate = 0;
    bool clockSignal = false;
    long channels = 2;
    long bound = 50;
    long count = -1;
};

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const char* value = argv[i + 1];
        if (name == "--port") {
            options.port = std::strtol(value, nullptr, 10);
        } else if (name == "--frame-bytes") {
            options.frameBytes = std::strtol(value, nullptr, 10);
        } else if (name == "--threads") {
            options.threads = std::strtol(value, nullptr, 10);
        } else if (name == "--rate") {
            options.rate = std::strtod(value, nullptr);
        } else if (name == "--signal") {
            options.clockSignal = std::strcmp(value, "clock") == 0;
        } else if (name == "--channels") {
            options.channels = std::strtol(value, nullptr, 10);
        } else if (name == "--bound") {
            options.bound = std::strtol(value, nullptr, 10);
        } else if (name == "--count") {
            options.count = std::strtol(value, nullptr, 10);
        } else {
            return false;
        }
    }
    return argc % 2 == 1 && options.port > 0 && options.frameBytes > 0 &&
           options.frameBytes % 2 == 0 && (options.threads == 1 || options.threads == 2) &&
           options.rate >= 0 && options.channels > 0 && options.bound > 0;
}

std::int64_t nanosecondsNow() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void sleepUntil(std::int64_t nanoseconds) {
    const timespec due{time_t(nanoseconds / 1'000'000'000), long(nanoseconds % 1'000'000'000)};
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
    }
}

/// Writes frame `index` into `frame` (header and payload): the header of an audio frame (type 3,
/// big-endian length), then the signal.
void makeFrame(std::uint8_t* frame, std::int64_t index, const Options& options) {
    const auto length = static_cast<std::uint32_t>(options.frameBytes);
    frame[0] = 3;
    frame[1] = static_cast<std::uint8_t>(length >> 24);
    frame[2] = static_cast<std::uint8_t>(length >> 16);
    frame[3] = static_cast<std::uint8_t>(length >> 8);
    frame[4] = static_cast<std::uint8_t>(length);
    auto* samples = frame + 5;
    const std::size_t count = std::size_t(options.frameBytes) / 2;
    if (options.clockSignal) {
        const auto micros = std::uint64_t(nanosecondsNow() / 1000);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t channel = i % std::size_t(options.channels);
            const auto bits = channel < 4 ? std::uint16_t(micros >> (16 * channel)) : 0;
            samples[2 * i] = std::uint8_t(bits & 0xFF);
            samples[2 * i + 1] = std::uint8_t(bits >> 8);
        }
        return;
    }
    const auto first = std::uint64_t(index) * count;
    for (std::size_t i = 0; i < count; ++i) {
        const auto bits = std::uint16_t(first + i);
        samples[2 * i] = std::uint8_t(bits & 0xFF);
        samples[2 * i + 1] = std::uint8_t(bits >> 8);
    }
}

/// When frame `index` is due, in nanoseconds of the steady clock; 0 when unpaced.
std::int64_t dueAt(std::int64_t start, std::int64_t index, double rate) {
    return rate > 0 ? start + std::int64_t(double(index) * 1e9 / rate) : 0;
}

/// One thread: make a frame, send it.
void sendRaw(int fd, const Options& options) {
    std::vector<std::uint8_t> frame(5 + std::size_t(options.frameBytes));
    const std::int64_t start = nanosecondsNow();
    for (std::int64_t index = 0; options.count < 0 || index < options.count; ++index) {
        if (options.rate > 0) {
            sleepUntil(dueAt(start, index, options.rate));
            // Frames more than the bound behind the schedule are lost, as a device's would be.
            const std::int64_t late =
                std::int64_t(double(nanosecondsNow() - start) * options.rate / 1e9) - index;
            if (late > options.bound) {
                index += late;
            }
        }
        makeFrame(frame.data(), index, options);
        if (!mic::bench::sendAll(fd, frame.data(), frame.size())) {
            return;
        }
    }
}

/// A producer thread hands frames through a fixed ring of slots to a sender thread.
void sendHandOff(int fd, const Options& options) {
    mic::bench::HandOffRing ring(fd, std::size_t(options.bound),
                                 5 + std::size_t(options.frameBytes));
    const std::int64_t start = nanosecondsNow();
    for (std::int64_t index = 0; options.count < 0 || index < options.count; ++index) {
        if (options.rate > 0) {
            sleepUntil(dueAt(start, index, options.rate));
        }
        std::uint8_t* slot = ring.take();
        if (slot == nullptr) {
            if (ring.gone()) {
                return;
            }
            continue;  // Dropped: the ring is full.
        }
        makeFrame(slot, index, options);
        ring.queue();
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        return 2;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(options.port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return 1;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (options.threads == 1) {
        sendRaw(fd, options);
    } else {
        sendHandOff(fd, options);
    }
    // Stay until the peer has read everything and closes.
    char ignored[256];
    while (::recv(fd, ignored, sizeof ignored, 0) > 0) {
    }
    ::close(fd);
    return 0;
}
