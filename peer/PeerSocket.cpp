/*
 * Adapts a connected socket to the raw source and sink interfaces: each receive first waits with
 * poll until the deadline the reader set, sends go through the shared socket helpers, and failures
 * become exceptions.
 */
#include "peer/PeerSocket.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "mac/io/SocketIo.h"
#include "peer/TimeoutException.h"

namespace mic::peer {

namespace {

/// Milliseconds left until `deadline`, for poll: at least 0, at most a day.
int millisecondsUntil(PeerSocket::Clock::time_point deadline) {
    const auto now = PeerSocket::Clock::now();
    if (deadline <= now) {
        return 0;
    }
    // A deadline of `max`, the default, becomes -1, which poll takes as no limit; the one-day cap
    // keeps other values within an int.
    if (deadline == PeerSocket::Clock::time_point::max()) {
        return -1;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    return static_cast<int>(std::min<std::int64_t>(left, 86'400'000));
}

}  // namespace

PeerSocket::PeerSocket(io::UniqueFd fd) : fd_(std::move(fd)) {
    io::suppressSigpipe(fd_.get());
}

std::int64_t PeerSocket::readAtMostTo(io::Buffer& sink, std::int64_t byteCount) {
    // With `byteCount` 0 or less, nothing is awaited and receiveSome alone decides the result.
    while (byteCount > 0) {
        pollfd entry{fd_.get(), POLLIN, 0};
        const int ready = ::poll(&entry, 1, millisecondsUntil(deadline_));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready == 0) {
            throw TimeoutException("no data from the helper in time");
        }
        break;
    }
    return io::receiveSome(fd_.get(), sink, byteCount);
}

void PeerSocket::write(io::Buffer& source, std::int64_t byteCount) {
    if (const int error = io::sendAll(fd_.get(), source, byteCount)) {
        throw std::system_error(error, std::generic_category(), "sending to the helper");
    }
}

void PeerSocket::close() {
    fd_.reset();
}

void PeerSocket::reset() {
    if (fd_) {
        // A zero linger time makes the close drop unsent data and send a reset.
        const linger abort{1, 0};
        ::setsockopt(fd_.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    close();
}

void PeerSocket::shutdownWrite() {
    ::shutdown(fd_.get(), SHUT_WR);
}

}  // namespace mic::peer
