#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "mac/io/Buffer.h"
#include "mac/io/BufferedSink.h"
#include "mac/protocol/frame/Frame.h"

namespace mic::protocol {

/// Puts frames onto the byte stream of a connection, one whole frame per call, each flushed.
///
///     mic::io::BufferedSink sink(socket);
///     FrameWriter writer(sink);
///     writer.write(Frame(Frame::Ping{}));  // 04 00 00 00 00
///
/// Not thread-safe: one thread writes (the writer queue's). Does not own the sink, which must
/// outlive the writer.
class FrameWriter {
  public:
    explicit FrameWriter(io::BufferedSink& sink) : sink_(sink) {}

    /// Writes the type byte, the request id (request and response frames only), the payload length
    /// and the payload, then flushes. Checks nothing: a payload above MAX_FRAME_SIZE goes out
    /// whole, and a ping always goes out empty. Whatever the sink throws passes out unchanged;
    /// bytes already handed on stay sent.
    void write(const Frame& frame);

    /// The bytes `frame` takes on the wire: its header (type byte, request id where the type has
    /// one, length) and its payload. Any thread.
    static std::size_t wireSize(const Frame& frame);

    /// Appends to `out` one whole audio frame that carries `payload`, laid out byte for byte as
    /// `write` would send it (type byte, big-endian length, payload), so that a sender can prepare
    /// the frame on its own thread and hand it to `writeLaidOut` later. Copies the payload once;
    /// allocates only when `out` has no room left. Any thread; touches nothing but `out`.
    static void layOutAudio(io::Buffer& out, std::span<const std::uint8_t> payload);

    /// Writes the frame that `layOutAudio` laid out in `frame` straight from it, header and payload
    /// in one hand-over to the connection, and flushes. `frame` is left empty; when the sink
    /// throws, what it throws passes out unchanged and `frame` keeps what was not sent.
    void writeLaidOut(io::Buffer& frame);

  private:
    io::BufferedSink& sink_;
};

}  // namespace mic::protocol
