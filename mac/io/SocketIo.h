#pragma once

#include <cstdint>

#include "mac/io/Buffer.h"

// The send and receive loops over a connected stream socket that both ends of the connection
// share: the helper's PosixSocket and the test peer's PeerSocket. Plain POSIX; any thread; the
// caller owns the descriptor.
//
//     suppressSigpipe(fd);  // once, when the socket is taken over
//     std::int64_t received = receiveSome(fd, buffer, 4096);  // -1: end of stream
//     if (int error = sendAll(fd, buffer, buffer.size())) { ... }

namespace mic::io {

/// Makes a send on `fd` to a peer that has gone fail with EPIPE instead of raising SIGPIPE, where
/// the system has a socket option for that (SO_NOSIGPIPE); elsewhere every send of `sendAll` asks
/// for it with MSG_NOSIGNAL. The result is ignored.
void suppressSigpipe(int fd);

/// Receives at most `byteCount` bytes with one receive (repeated while interrupted) into `sink`.
/// Returns their number; -1 at end of stream, which is also what a failed receive gives (errno
/// then tells why); 0 only for a `byteCount` of 0, without receiving. Throws
/// std::invalid_argument for a negative `byteCount`. Blocks until bytes arrive.
std::int64_t receiveSome(int fd, Buffer& sink, std::int64_t byteCount);

/// Sends the first `byteCount` bytes of `source` and removes them from it, continuing partial
/// sends and repeating interrupted ones; never more than `source` holds, nothing for a `byteCount`
/// of 0 or below. Returns 0 when all were sent, else the error of the send that failed (EPIPE for
/// one that sent nothing): what was sent stays sent, the rest stays in `source`. Blocks while the
/// socket's send buffer is full. Never raises SIGPIPE once `suppressSigpipe` has been called.
int sendAll(int fd, Buffer& source, std::int64_t byteCount);

}  // namespace mic::io
