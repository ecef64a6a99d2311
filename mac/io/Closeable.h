#pragma once

namespace mic::io {

/// Something that holds a system resource until it is closed.
class Closeable {
  public:
    virtual ~Closeable() = default;

    /// Releases the resource. Called once by the owner.
    virtual void close() = 0;
};

}  // namespace mic::io
