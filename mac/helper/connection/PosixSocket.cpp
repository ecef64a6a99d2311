#include "mac/helper/connection/PosixSocket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string>

#include "mac/helper/exception/ConnectionLostException.h"

namespace mic::helper {

namespace {

// NOTE: a send to a peer that has gone must fail with EPIPE rather than kill the process with
// SIGPIPE. Where the system has SO_NOSIGPIPE the socket itself is told so once; elsewhere (Linux)
// every send asks for it with MSG_NOSIGNAL. This is a property of the socket API, not of the Mac.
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

}  // namespace

PosixSocket::PosixSocket(int fd) : fd_(fd) {
    suppressSigpipe(fd_);
}

std::int64_t PosixSocket::readAtMostTo(io::Buffer& sink, std::int64_t byteCount) {
    if (byteCount < 0) {
        throw std::invalid_argument("byteCount (" + std::to_string(byteCount) +
                                    ") cannot be negative.");
    }
    if (byteCount == 0) {
        return 0;
    }
    const std::span<std::uint8_t> room = sink.reserve(1);
    const std::size_t wanted =
        std::min(static_cast<std::uint64_t>(byteCount), static_cast<std::uint64_t>(room.size()));
    ssize_t received;
    do {
        received = ::recv(fd_, room.data(), wanted, 0);
    } while (received < 0 && errno == EINTR);
    // An orderly close, a shutdown and a failed receive all end the stream the same way: the
    // session ends without an error whatever happened to the socket.
    if (received <= 0) {
        return -1;
    }
    sink.commit(static_cast<std::size_t>(received));
    return received;
}

void PosixSocket::write(io::Buffer& source, std::int64_t byteCount) {
    // Never more than the buffer holds, so a careless caller cannot make us send nothing forever.
    std::uint64_t remaining = byteCount > 0 ? std::min(static_cast<std::uint64_t>(byteCount),
                                                       static_cast<std::uint64_t>(source.size()))
                                            : 0;
    while (remaining > 0) {
        const std::span<const std::uint8_t> block = source.readable();
        const std::size_t count = std::min(remaining, static_cast<std::uint64_t>(block.size()));
        ssize_t sent;
        do {
            sent = ::send(fd_, block.data(), count, kSendFlags);
        } while (sent < 0 && errno == EINTR);
        if (sent <= 0) {
            throw ConnectionLostException();
        }
        source.consume(static_cast<std::size_t>(sent));
        remaining -= static_cast<std::uint64_t>(sent);
    }
}

void PosixSocket::shutdown() {
    ::shutdown(fd_, SHUT_RDWR);
}

void PosixSocket::close() {
    ::close(fd_);
}

}  // namespace mic::helper
