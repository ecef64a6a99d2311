#pragma once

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

  private:
    io::BufferedSink& sink_;
};

}  // namespace mic::protocol
