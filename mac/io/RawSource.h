#pragma once

#include <cstdint>

#include "mac/io/Buffer.h"
#include "mac/io/Closeable.h"

namespace mic::io {

/// An unbuffered byte stream to read from, such as a socket.
class RawSource : public virtual Closeable {
  public:
    /// Reads at least 1 and at most `byteCount` bytes, appends them to `sink` and returns their
    /// number; returns -1 at end of stream and 0 only for a `byteCount` of 0. Blocks until bytes
    /// arrive or the stream ends. Throws std::invalid_argument for a negative `byteCount`.
    virtual std::int64_t readAtMostTo(Buffer& sink, std::int64_t byteCount) = 0;
};

}  // namespace mic::io
