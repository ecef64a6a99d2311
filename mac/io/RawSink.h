#pragma once

#include <cstdint>

#include "mac/io/Buffer.h"
#include "mac/io/Closeable.h"

namespace mic::io {

/// An unbuffered byte stream to write to, such as a socket.
class RawSink : public virtual Closeable {
  public:
    /// Writes the first `byteCount` bytes of `source` and removes them from it; returns once all
    /// are written. `byteCount` never exceeds `source.size()`. Failures are the implementation's
    /// own exceptions (a socket throws ConnectionLostException).
    virtual void write(Buffer& source, std::int64_t byteCount) = 0;

    /// Hands everything written so far to the system.
    virtual void flush() = 0;
};

}  // namespace mic::io
