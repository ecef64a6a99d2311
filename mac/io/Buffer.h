#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace mic::io {

/// A growable FIFO of bytes: appended at the back, consumed from the front. The readable bytes
/// always lie together in memory (one block), so a raw sink can hand them to the system in one
/// call. Not thread-safe: each buffer belongs to one buffered source or sink.
class Buffer {
  public:
    /// Number of readable bytes.
    std::size_t size() const { return end_ - begin_; }
    bool empty() const { return begin_ == end_; }

    /// The readable bytes, front first. Valid until the next call that changes the buffer.
    std::span<const std::uint8_t> readable() const;

    /// Drops `count` bytes from the front; `count` must not exceed `size()`.
    void consume(std::size_t count);

    /// Appends bytes at the back.
    void append(std::span<const std::uint8_t> bytes);

    /// Makes room for at least `minimum` bytes at the back and returns the whole writable room; the
    /// caller writes into its front and then calls `commit` with the number of bytes written.
    std::span<std::uint8_t> reserve(std::size_t minimum);
    void commit(std::size_t count);

    /// Removes the first `count` readable bytes into a new vector; `count` must not exceed
    /// `size()`.
    std::vector<std::uint8_t> take(std::size_t count);

  private:
    std::vector<std::uint8_t> storage_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

}  // namespace mic::io
