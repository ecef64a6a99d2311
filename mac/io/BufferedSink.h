#pragma once

#include <cstdint>
#include <span>

#include "mac/io/Buffer.h"
#include "mac/io/RawSink.h"

namespace mic::io {

/// Writes big-endian integers and runs of bytes to a raw sink through a buffer. Full blocks go to
/// the raw sink as they fill; `flush` sends the rest. Used by one thread at a time; does not own
/// the raw sink. Whatever the raw sink throws passes through unchanged.
class BufferedSink {
  public:
    /// Buffered bytes beyond which whole blocks are handed to the raw sink before `flush`.
    static constexpr std::size_t kBlockSize = 8192;

    /// Makes the buffer's first block on the calling thread, so that the first write, wherever it
    /// runs, allocates nothing: a thread's first allocation can cost far more than the allocation
    /// (glibc makes a heap for each thread that allocates), and in the helper the first write is
    /// the Hello, on the writer queue's thread.
    explicit BufferedSink(RawSink& raw) : raw_(raw) { buffer_.reserve(kBlockSize); }

    void writeByte(std::uint8_t value);
    void writeInt(std::int32_t value);  ///< Big-endian, two's complement.
    void write(std::span<const std::uint8_t> bytes);

    /// Hands every buffered byte to the raw sink, then flushes it.
    void flush();

    /// Flushes, then hands every readable byte of `bytes` to the raw sink straight from `bytes`,
    /// without copying them into this sink's buffer, and flushes the raw sink again. For a sender
    /// that lays a whole frame out itself: it leaves in as few sends as the connection takes.
    /// `bytes` is left empty, or holding what was not sent when the raw sink throws.
    void flushFrom(Buffer& bytes);

  private:
    void emitFullBlocks();

    RawSink& raw_;
    Buffer buffer_;
};

}  // namespace mic::io
