#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "mac/io/Buffer.h"
#include "mac/io/RawSource.h"

namespace mic::test {

/// An in-memory raw source that hands out its bytes in pieces of at most `pieceSize` per read, the
/// way a socket hands out what has arrived so far, and then reports the end of the stream. Records
/// every `readAtMostTo` call for tests that check how the buffered source drives it. One thread.
class FakeRawSource : public io::RawSource {
  public:
    explicit FakeRawSource(std::vector<std::uint8_t> data, std::size_t pieceSize = 3)
        : data_(std::move(data)), pieceSize_(pieceSize) {}

    std::int64_t readAtMostTo(io::Buffer& sink, std::int64_t byteCount) override {
        if (byteCount < 0) {
            throw std::invalid_argument("byteCount (" + std::to_string(byteCount) +
                                        ") cannot be negative.");
        }
        requests_.push_back(byteCount);
        if (byteCount == 0) {
            return 0;
        }
        if (position_ == data_.size()) {
            return -1;
        }
        const std::size_t count =
            std::min({static_cast<std::size_t>(byteCount), pieceSize_, data_.size() - position_});
        sink.append(std::span(data_).subspan(position_, count));
        position_ += count;
        return static_cast<std::int64_t>(count);
    }

    void close() override { closed_ = true; }

    /// Bytes handed out so far.
    std::size_t delivered() const { return position_; }
    /// The byteCount of every readAtMostTo call, in order.
    const std::vector<std::int64_t>& requests() const { return requests_; }
    bool closed() const { return closed_; }

  private:
    std::vector<std::uint8_t> data_;
    std::size_t pieceSize_;
    std::size_t position_ = 0;
    std::vector<std::int64_t> requests_;
    bool closed_ = false;
};

}  // namespace mic::test
