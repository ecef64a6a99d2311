#pragma once

#include <chrono>
#include <cstdint>

#include "mac/io/Buffer.h"
#include "mac/io/RawSink.h"
#include "mac/io/RawSource.h"
#include "mac/io/UniqueFd.h"

namespace mic::peer {

/// The peer's end of a connection to the helper, as the raw byte source and sink under the
/// protocol library's buffered I/O. Unlike the helper's socket, every receive waits at most until
/// a deadline and then throws TimeoutException, so a test or tool never hangs on a silent helper.
/// Owns its descriptor and closes it when destroyed. One thread reads and one writes.
class PeerSocket final : public io::RawSource, public io::RawSink {
  public:
    using Clock = std::chrono::steady_clock;

    /// Takes over the connected stream socket `fd`.
    explicit PeerSocket(io::UniqueFd fd);

    PeerSocket(const PeerSocket&) = delete;
    PeerSocket& operator=(const PeerSocket&) = delete;

    /// The descriptor; -1 once closed.
    int fd() const { return fd_.get(); }

    /// The moment after which a receive gives up. Set by the reading thread before it reads.
    void setDeadline(Clock::time_point deadline) { deadline_ = deadline; }

    /// Receives at most `byteCount` bytes into `sink`: their number, -1 at end of stream (an
    /// orderly close or a reset), 0 for a `byteCount` of 0. Throws TimeoutException when nothing
    /// arrives before the deadline, std::invalid_argument for a negative `byteCount`.
    std::int64_t readAtMostTo(io::Buffer& sink, std::int64_t byteCount) override;

    /// Sends the first `byteCount` bytes of `source`, removing them; blocks while the helper does
    /// not read. Never raises SIGPIPE; throws std::system_error when the connection is gone.
    void write(io::Buffer& source, std::int64_t byteCount) override;

    /// Nothing to do: `write` hands every byte to the socket.
    void flush() override {}

    /// Closes the descriptor (an orderly close). Idempotent.
    void close() override;

    /// Closes the descriptor so that the helper sees a reset rather than an orderly close.
    void reset();

    /// Stops sending (the helper reads end of stream) while still receiving.
    void shutdownWrite();

  private:
    io::UniqueFd fd_;
    Clock::time_point deadline_ = Clock::time_point::max();
};

}  // namespace mic::peer
