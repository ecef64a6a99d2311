#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// Reading and writing a whole run of bytes through a file descriptor (a pipe, a terminal, a file),
// where one call may move only part of it or be interrupted by a signal. Plain POSIX; any thread;
// the caller owns the descriptor. Sockets send through the same loop (SocketIo).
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

namespace detail {

/// How far a run of transfers got: the bytes moved, and the error that stopped it (0 when none).
struct Moved {
    std::size_t count;
    int error;
};

/// Runs `transfer(done)` (one read, write or send of the bytes from offset `done` on) until `size`
/// bytes have moved: a transfer that moved part goes on with the rest, an interrupted one is made
/// again. A failed transfer stops the run with its error, one that moved nothing with
/// `nothingMoved`.
template <typename Transfer>
Moved moveAll(std::size_t size, int nothingMoved, Transfer transfer) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t count = transfer(done);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return {done, count < 0 ? errno : nothingMoved};
        }
        done += static_cast<std::size_t>(count);
    }
    return {done, 0};
}

}  // namespace detail

}  // namespace mic::io
