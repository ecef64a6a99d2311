#pragma once

#include <cstdint>
#include <vector>

#include "mac/io/Buffer.h"
#include "mac/io/RawSource.h"

namespace mic::io {

/// Reads big-endian integers and runs of bytes from a raw source through a buffer. Used by one
/// thread at a time; does not own the raw source.
class BufferedSource {
  public:
    explicit BufferedSource(RawSource& raw) : raw_(raw) {}

    /// Blocks until at least `byteCount` bytes are buffered and returns true, or returns false when
    /// the stream ends first; consumes nothing. True at once for 0.
    bool request(std::int64_t byteCount);

    /// These read bytes that `request` has made available; reading past them is a logic error and
    /// throws std::out_of_range.
    std::uint8_t readByte();
    std::int32_t readInt();  ///< Big-endian, two's complement.
    std::vector<std::uint8_t> readByteArray(std::int64_t byteCount);

  private:
    RawSource& raw_;
    Buffer buffer_;
};

}  // namespace mic::io
