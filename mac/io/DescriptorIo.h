#pragma once

#include <cstdint>
#include <span>
#include <string_view>

// Reading and writing a whole run of bytes through a file descriptor (a pipe, a terminal, a file),
// where one call may move only part of it or be interrupted by a signal. Plain POSIX; any thread;
// the caller owns the descriptor. Sockets have their own loops beside the helper's connection.
//
//     std::array<std::uint8_t, 32> seed{};
//     if (int error = readExactly(random, seed)) { ... }
//     writeAll(STDOUT_FILENO, line);  // the result ignored: nothing more can be told

namespace mic::io {

/// Writes all of `bytes` to `fd`, continuing partial writes and repeating interrupted ones.
/// Returns 0 when all were written, else the error of the write that failed (EIO for one that
/// wrote nothing); what was written stays written. Blocks as the descriptor does.
int writeAll(int fd, std::span<const std::uint8_t> bytes);

/// `writeAll` of the bytes of `text`, as they are.
inline int writeAll(int fd, std::string_view text) {
    return writeAll(fd, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

/// Reads exactly `out.size()` bytes from `fd` into `out`, continuing short reads and repeating
/// interrupted ones. Returns 0 when `out` is full, else the error of the read that failed (EIO when
/// the descriptor ended first); `out` then holds what was read before. Blocks until then.
int readExactly(int fd, std::span<std::uint8_t> out);

}  // namespace mic::io
