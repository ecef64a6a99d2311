#include "mac/io/DescriptorIo.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace mic::io {

namespace {

/// Runs `transfer(done)` (one read or write from offset `done`) until `size` bytes have moved.
/// Returns 0, or the error of the call that failed; a call that moved nothing is EIO.
template <typename Transfer>
int transferAll(std::size_t size, Transfer transfer) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t count = transfer(done);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return count < 0 ? errno : EIO;
        }
        done += static_cast<std::size_t>(count);
    }
    return 0;
}

}  // namespace

int writeAll(int fd, std::span<const std::uint8_t> bytes) {
    return transferAll(bytes.size(), [fd, bytes](std::size_t done) {
        return ::write(fd, bytes.data() + done, bytes.size() - done);
    });
}

int readExactly(int fd, std::span<std::uint8_t> out) {
    return transferAll(out.size(), [fd, out](std::size_t done) {
        return ::read(fd, out.data() + done, out.size() - done);
    });
}

}  // namespace mic::io
