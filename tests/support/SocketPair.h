#pragma once

// Real connected sockets for tests whose behaviour is about sockets:
//
//     mic::test::SocketPair pair = mic::test::unixSocketPair();
//     mic::helper::PosixSocket socket(pair.first.get());
//     ::send(pair.second.get(), "x", 1, 0);
//
// Header-only; any test may use it.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>

#include "mac/io/UniqueFd.h"

namespace mic::test {

/// Two connected stream sockets: `first` for the side under test, `second` for its peer.
struct SocketPair {
    io::UniqueFd first;
    io::UniqueFd second;
};

namespace detail {

[[noreturn]] inline void fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

inline void closeOnExec(int fd) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

}  // namespace detail

/// A Unix-domain stream socket pair. With `sendBufferBytes`, the first socket's send buffer is
/// made about that small, so a peer that does not read blocks its sends soon.
inline SocketPair unixSocketPair(std::optional<int> sendBufferBytes = std::nullopt) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        detail::fail("socketpair");
    }
    detail::closeOnExec(fds[0]);
    detail::closeOnExec(fds[1]);
    if (sendBufferBytes) {
        ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &*sendBufferBytes, sizeof(int));
    }
    return {io::UniqueFd(fds[0]), io::UniqueFd(fds[1])};
}

/// A TCP connection over 127.0.0.1, made with a listening socket that is closed again at once.
inline SocketPair loopbackTcpPair() {
    io::UniqueFd listener(::socket(AF_INET, SOCK_STREAM, 0));
    if (!listener) {
        detail::fail("socket");
    }
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = ::inet_addr("127.0.0.1");
    socklen_t length = sizeof address;
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), 1) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        detail::fail("listen");
    }
    io::UniqueFd client(::socket(AF_INET, SOCK_STREAM, 0));
    if (!client ||
        ::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        detail::fail("connect");
    }
    io::UniqueFd server(::accept(listener.get(), nullptr, nullptr));
    if (!server) {
        detail::fail("accept");
    }
    detail::closeOnExec(client.get());
    detail::closeOnExec(server.get());
    return {std::move(client), std::move(server)};
}

/// Closes `fd` so that its peer sees a connection reset instead of an orderly close.
inline void resetConnection(io::UniqueFd& fd) {
    const linger abort{1, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    fd.reset();
}

}  // namespace mic::test
