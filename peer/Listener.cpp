/*
 * Opens a loopback listening socket at a port the system picks and accepts connections against a
 * deadline, marking each descriptor close-on-exec.
 */
#include "peer/Listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace mic::peer {

namespace {

// Reads errno when it throws, so it must be called right after the failing call.
[[noreturn]] void fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

void closeOnExec(int fd) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

}  // namespace

Listener::Listener(std::optional<int> receiveBufferBytes) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    if (!fd_) {
        fail("socket");
    }
    closeOnExec(fd_.get());
    if (receiveBufferBytes) {
        // Set before listening, so accepted connections inherit it from their first byte.
        ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUF, &*receiveBufferBytes, sizeof(int));
    }
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    // Port 0 lets the system pick a free port, which getsockname then reads back into `address`.
    address.sin_port = 0;
    address.sin_addr.s_addr = ::inet_addr("127.0.0.1");
    socklen_t length = sizeof address;
    if (::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_.get(), 4) != 0 ||
        ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        fail("listening on 127.0.0.1");  // The socket is closed as the constructor unwinds.
    }
    port_ = ntohs(address.sin_port);
}

std::unique_ptr<Connection> Listener::accept(std::chrono::milliseconds timeout) {
    const auto deadline = PeerSocket::Clock::now() + timeout;
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - PeerSocket::Clock::now());
        pollfd entry{fd_.get(), POLLIN, 0};
        // Each round waits only for the time left, so a retry after EINTR does not restart the
        // full timeout.
        const int ready =
            ::poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return nullptr;
        }
        // Owned from the start, so a connection that cannot be made closes it.
        io::UniqueFd fd(::accept(fd_.get(), nullptr, nullptr));
        if (!fd) {
            // ECONNABORTED means the pending connection went away after poll; the loop then waits
            // again for another.
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            fail("accept");
        }
        // Close-on-exec is a flag of each descriptor and accept does not carry it over, so it is
        // set again.
        closeOnExec(fd.get());
        return std::make_unique<Connection>(std::move(fd));
    }
}

}  // namespace mic::peer
