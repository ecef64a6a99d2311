#pragma once

// A loopback port that refuses connections for as long as a test needs it:
//
//     const mic::test::RefusingPort port;
//     EXPECT_EQ(mic::helper::connectLoopback(port.number()), std::nullopt);
//
// Header-only; any test may use it.

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <stdexcept>

#include "mac/io/UniqueFd.h"

namespace mic::test {

/// A loopback TCP port on which nothing listens while the object lives: its own socket is bound
/// to the port and never listens, so every connection to it is refused, and no other socket of
/// any process can take the port meanwhile. (A port the system hands out and is given back at once
/// may go to the next socket that asks for any free port, such as a test running beside.) Built
/// and used on any one thread.
class RefusingPort {
  public:
    /// Binds a socket to a port the system chooses; throws std::runtime_error when it cannot.
    RefusingPort() : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
        if (socket_) {
            ::fcntl(socket_.get(), F_SETFD, FD_CLOEXEC);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (!socket_ ||
            ::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
                0 ||
            ::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("no free loopback port");
        }
        number_ = ntohs(address.sin_port);
    }

    /// The port's number.
    std::uint16_t number() const { return number_; }

  private:
    io::UniqueFd socket_;
    std::uint16_t number_ = 0;
};

}  // namespace mic::test
