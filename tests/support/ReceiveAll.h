#pragma once

// Reading the far end of a socket to its end, as a peer that only collects bytes does:
//
//     EXPECT_EQ(mic::test::receiveAll(pair.second.get()), (std::vector<std::uint8_t>{1, 2, 3}));
//
// Header-only; any test may use it.

#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace mic::test {

/// Receives everything from `fd` until its peer's end (or a failed receive), in small reads, as a
/// slow peer would; an interrupted receive is repeated. Blocks until then.
inline std::vector<std::uint8_t> receiveAll(int fd) {
    std::vector<std::uint8_t> received;
    std::uint8_t chunk[1500];
    for (;;) {
        const ssize_t count = ::recv(fd, chunk, sizeof chunk, 0);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return received;
        }
        received.insert(received.end(), chunk, chunk + count);
    }
}

}  // namespace mic::test
