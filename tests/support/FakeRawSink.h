#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "mac/io/Buffer.h"
#include "mac/io/RawSink.h"

namespace mic::test {

/// An in-memory raw sink that takes at most `pieceSize` bytes per system call, the way a socket
/// with a full send buffer does, from the front of the buffer it is given. It can be told to fail
/// once a number of bytes has been written, as a lost connection does. Records what it received
/// and every write and flush call. One thread.
class FakeRawSink : public io::RawSink {
  public:
    /// What a failing write throws.
    struct Failure : std::runtime_error {
        Failure() : std::runtime_error("The peer is gone") {}
    };

    explicit FakeRawSink(std::size_t pieceSize = 5) : pieceSize_(pieceSize) {}

    void write(io::Buffer& source, std::int64_t byteCount) override {
        if (byteCount < 0 || static_cast<std::size_t>(byteCount) > source.size()) {
            throw std::logic_error("FakeRawSink::write beyond the buffered bytes");
        }
        writes_.push_back(byteCount);
        auto remaining = static_cast<std::size_t>(byteCount);
        while (remaining > 0) {
            if (failAfter_ && received_.size() >= *failAfter_) {
                throw Failure();
            }
            std::size_t count = std::min(remaining, pieceSize_);
            if (failAfter_) {
                count = std::min(count, *failAfter_ - received_.size());
            }
            const auto front = source.readable().first(count);
            received_.insert(received_.end(), front.begin(), front.end());
            source.consume(count);
            remaining -= count;
        }
    }

    void flush() override { flushedAt_.push_back(received_.size()); }
    void close() override { closed_ = true; }

    /// Makes writes fail once `byteCount` bytes in all have been received.
    void failAfter(std::size_t byteCount) { failAfter_ = byteCount; }

    const std::vector<std::uint8_t>& received() const { return received_; }
    /// The byteCount of every write call, in order.
    const std::vector<std::int64_t>& writes() const { return writes_; }
    /// The number of bytes received when each flush call came.
    const std::vector<std::size_t>& flushedAt() const { return flushedAt_; }
    bool closed() const { return closed_; }

  private:
    std::size_t pieceSize_;
    std::optional<std::size_t> failAfter_;
    std::vector<std::uint8_t> received_;
    std::vector<std::int64_t> writes_;
    std::vector<std::size_t> flushedAt_;
    bool closed_ = false;
};

}  // namespace mic::test
