#pragma once

#include <cstdint>

#include "mac/io/Buffer.h"
#include "mac/io/RawSink.h"
#include "mac/io/RawSource.h"

namespace mic::helper {

/// The connected socket to the peer as the raw byte source and sink under the buffered I/O. Turns
/// the socket's end and failures into what the rest of the helper understands: reading reports end
/// of stream, writing throws ConnectionLostException. A send never raises SIGPIPE.
///
/// Keeps nothing but the descriptor, which it does not close on destruction: its owner closes it
/// (the helper shuts it down and lets the process's exit release it, since a close could race
/// with a send still running on the writer queue). One thread reads (the session queue) and one
/// writes (the writer queue); `shutdown` may be called from the writer queue while a read blocks.
class PosixSocket final : public io::RawSource, public io::RawSink {
  public:
    /// Takes over the connected stream socket `fd` and makes sends on it fail with an error instead
    /// of a signal where the system has a socket option for that.
    explicit PosixSocket(int fd);

    /// The descriptor.
    int fd() const { return fd_; }

    /// Receives at most `byteCount` bytes with one receive (repeated while interrupted) and appends
    /// them to `sink`. Returns their number; -1 at end of stream, which is also what a failed
    /// receive gives; 0 only for a `byteCount` of 0, without receiving. Throws
    /// std::invalid_argument for a negative `byteCount`. Blocks until bytes arrive.
    std::int64_t readAtMostTo(io::Buffer& sink, std::int64_t byteCount) override;

    /// Sends the first `byteCount` bytes of `source` and removes them from it, continuing partial
    /// sends and repeating interrupted ones; blocks while the socket's send buffer is full. Throws
    /// ConnectionLostException when a send fails or sends nothing: what was sent stays sent, the
    /// rest stays in `source`. Nothing is sent for a `byteCount` of 0 or below.
    void write(io::Buffer& source, std::int64_t byteCount) override;

    /// Nothing to do: every `write` has handed its bytes to the socket when it returns.
    void flush() override {}

    /// Shuts the connection down in both directions, which ends a receive that waits on it. Any
    /// thread; the result is ignored.
    void shutdown();

    /// Closes the descriptor; the result is ignored. Called at most once, by the owner.
    void close() override;

  private:
    int fd_;
};

}  // namespace mic::helper
