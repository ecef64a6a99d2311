/*
 * Each function wraps one system call in a lambda that takes the offset reached so far, and lets
 * moveAll repeat it. A call that moves nothing gives EIO.
 */
#include "mac/io/DescriptorIo.h"

#include <unistd.h>

namespace mic::io {

int writeAll(int fd, std::span<const std::uint8_t> bytes) {
    const auto write = [fd, bytes](std::size_t done) {
        return ::write(fd, bytes.data() + done, bytes.size() - done);
    };
    return detail::moveAll(bytes.size(), EIO, write).error;
}

int readExactly(int fd, std::span<std::uint8_t> out) {
    const auto read = [fd, out](std::size_t done) {
        return ::read(fd, out.data() + done, out.size() - done);
    };
    return detail::moveAll(out.size(), EIO, read).error;
}

}  // namespace mic::io
