#include "peer/PeerSocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

#include "peer/TimeoutException.h"

namespace mic::peer {

namespace {

#ifdef SO_NOSIGPIPE
constexpr int kSendFlags = 0;
void suppressSigpipe(int fd) {
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
}
#else
constexpr int kSendFlags = MSG_NOSIGNAL;
void suppressSigpipe(int /*fd*/) {}
#endif

/// Milliseconds left until `deadline`, for poll: at least 0, at most a day.
int millisecondsUntil(PeerSocket::Clock::time_point deadline) {
    const auto now = PeerSocket::Clock::now();
    if (deadline <= now) {
        return 0;
    }
    if (deadline == PeerSocket::Clock::time_point::max()) {
        return -1;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    return static_cast<int>(std::min<std::int64_t>(left, 86'400'000));
}

}  // namespace

PeerSocket::PeerSocket(int fd) : fd_(fd) {
    suppressSigpipe(fd_);
}

PeerSocket::~PeerSocket() {
    close();
}

std::int64_t PeerSocket::readAtMostTo(io::Buffer& sink, std::int64_t byteCount) {
    if (byteCount < 0) {
        throw std::invalid_argument("byteCount (" + std::to_string(byteCount) +
                                    ") cannot be negative.");
    }
    if (byteCount == 0) {
        return 0;
    }
    for (;;) {
        pollfd entry{fd_, POLLIN, 0};
        const int ready = ::poll(&entry, 1, millisecondsUntil(deadline_));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready == 0) {
            throw TimeoutException("no data from the helper in time");
        }
        break;
    }
    const std::span<std::uint8_t> room = sink.reserve(1);
    const auto wanted = static_cast<std::size_t>(
        std::min(static_cast<std::uint64_t>(byteCount), static_cast<std::uint64_t>(room.size())));
    ssize_t received;
    do {
        received = ::recv(fd_, room.data(), wanted, 0);
    } while (received < 0 && errno == EINTR);
    if (received <= 0) {
        return -1;
    }
    sink.commit(static_cast<std::size_t>(received));
    return received;
}

void PeerSocket::write(io::Buffer& source, std::int64_t byteCount) {
    std::uint64_t remaining = byteCount > 0 ? std::min(static_cast<std::uint64_t>(byteCount),
                                                       static_cast<std::uint64_t>(source.size()))
                                            : 0;
    while (remaining > 0) {
        const std::span<const std::uint8_t> block = source.readable();
        const auto count =
            static_cast<std::size_t>(std::min(remaining, static_cast<std::uint64_t>(block.size())));
        const ssize_t sent = ::send(fd_, block.data(), count, kSendFlags);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            throw std::system_error(sent < 0 ? errno : EPIPE, std::generic_category(),
                                    "sending to the helper");
        }
        source.consume(static_cast<std::size_t>(sent));
        remaining -= static_cast<std::uint64_t>(sent);
    }
}

void PeerSocket::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void PeerSocket::reset() {
    if (fd_ >= 0) {
        const linger abort{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    close();
}

void PeerSocket::shutdownWrite() {
    ::shutdown(fd_, SHUT_WR);
}

}  // namespace mic::peer
