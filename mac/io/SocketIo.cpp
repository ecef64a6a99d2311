#include "mac/io/SocketIo.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <stdexcept>
#include <string>

#include "mac/io/DescriptorIo.h"

namespace mic::io {

namespace {

// NOTE: a send to a peer that has gone must fail with EPIPE rather than kill the process with
// SIGPIPE. Where the system has SO_NOSIGPIPE the socket itself is told so once; elsewhere (Linux)
// every send asks for it with MSG_NOSIGNAL. This is a property of the socket API, not of the Mac.
#ifdef SO_NOSIGPIPE
constexpr int kSendFlags = 0;
#else
constexpr int kSendFlags = MSG_NOSIGNAL;
#endif

}  // namespace

void suppressSigpipe([[maybe_unused]] int fd) {
#ifdef SO_NOSIGPIPE
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
}

std::int64_t receiveSome(int fd, Buffer& sink, std::int64_t byteCount) {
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
        received = ::recv(fd, room.data(), wanted, 0);
    } while (received < 0 && errno == EINTR);
    if (received <= 0) {
        return -1;
    }
    sink.commit(static_cast<std::size_t>(received));
    return received;
}

int sendAll(int fd, Buffer& source, std::int64_t byteCount) {
    // Never more than the buffer holds, so a careless caller cannot make us send what lies past it.
    const std::uint64_t wanted = byteCount > 0 ? static_cast<std::uint64_t>(byteCount) : 0;
    const std::span<const std::uint8_t> bytes = source.readable().first(
        static_cast<std::size_t>(std::min<std::uint64_t>(wanted, source.size())));
    const auto send = [fd, bytes](std::size_t done) {
        return ::send(fd, bytes.data() + done, bytes.size() - done, kSendFlags);
    };
    const detail::Moved sent = detail::moveAll(bytes.size(), EPIPE, send);
    // Only once the loop is over: `bytes` lies in the buffer and stays valid while it is unchanged.
    source.consume(sent.count);
    return sent.error;
}

}  // namespace mic::io
