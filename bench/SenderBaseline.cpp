// The sending baseline: the least a helper must do to stream audio to its peer. Started with
// --port N --frame-bytes B --count C --period-us P, it connects to 127.0.0.1:N (no-delay, as the
// helper does), sends C equal audio frames of B payload bytes from one thread, one every P
// microseconds on an absolute schedule (0: back to back), then waits for the peer to close and
// exits. The frame is built once; nothing is allocated or copied per frame.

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

namespace {

long argumentAfter(int argc, char** argv, const char* name) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0) {
            return std::strtol(argv[i + 1], nullptr, 10);
        }
    }
    return -1;
}

bool sendAll(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t count = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(count);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const long port = argumentAfter(argc, argv, "--port");
    const long frameBytes = argumentAfter(argc, argv, "--frame-bytes");
    const long count = argumentAfter(argc, argv, "--count");
    const long periodMicros = argumentAfter(argc, argv, "--period-us");
    if (port <= 0 || frameBytes <= 0 || count < 0 || periodMicros < 0) {
        return 2;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return 1;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

    // An audio frame: type 3, big-endian length, a ramp of 16-bit samples.
    const auto length = static_cast<std::uint32_t>(frameBytes);
    std::vector<std::uint8_t> frame{
        3, static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
        static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    for (std::uint32_t i = 0; i < length; ++i) {
        frame.push_back(static_cast<std::uint8_t>(i % 2 == 0 ? (i / 2) & 0xFF : (i / 2) >> 8));
    }

    timespec next{};
    ::clock_gettime(CLOCK_MONOTONIC, &next);
    for (long i = 0; i < count; ++i) {
        if (periodMicros > 0) {
            while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
            }
            next.tv_nsec += periodMicros * 1000;
            next.tv_sec += next.tv_nsec / 1'000'000'000;
            next.tv_nsec %= 1'000'000'000;
        }
        if (!sendAll(fd, frame)) {
            return 1;
        }
    }
    char ignored[256];
    while (::recv(fd, ignored, sizeof ignored, 0) > 0) {
    }
    ::close(fd);
    return 0;
}
