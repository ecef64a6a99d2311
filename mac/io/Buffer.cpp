#include "mac/io/Buffer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace mic::io {

namespace {

// The first allocation; small enough for a frame header, large enough that a socket read does not
// need to grow the buffer again at once.
constexpr std::size_t kInitialCapacity = 8192;

}  // namespace

std::span<const std::uint8_t> Buffer::readable() const {
    return std::span<const std::uint8_t>(storage_).subspan(begin_, end_ - begin_);
}

void Buffer::consume(std::size_t count) {
    if (count > size()) {
        throw std::out_of_range("Buffer::consume past the readable bytes");
    }
    begin_ += count;
    if (begin_ == end_) {
        // Empty again: start over at the front so the room at the back is reused.
        begin_ = 0;
        end_ = 0;
    }
}

void Buffer::append(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) {
        return;
    }
    std::span<std::uint8_t> room = reserve(bytes.size());
    std::memcpy(room.data(), bytes.data(), bytes.size());
    commit(bytes.size());
}

std::span<std::uint8_t> Buffer::reserve(std::size_t minimum) {
    if (storage_.size() - end_ < minimum) {
        const std::size_t readableSize = size();
        if (begin_ > 0 && storage_.size() - readableSize >= minimum) {
            // Enough room once the consumed front is reclaimed.
            std::memmove(storage_.data(), storage_.data() + begin_, readableSize);
        } else {
            std::vector<std::uint8_t> grown(
                std::max({kInitialCapacity, readableSize + minimum, storage_.size() * 2}));
            if (readableSize > 0) {
                std::memcpy(grown.data(), storage_.data() + begin_, readableSize);
            }
            storage_ = std::move(grown);
        }
        begin_ = 0;
        end_ = readableSize;
    }
    return std::span<std::uint8_t>(storage_).subspan(end_);
}

void Buffer::commit(std::size_t count) {
    if (count > storage_.size() - end_) {
        throw std::out_of_range("Buffer::commit past the reserved room");
    }
    end_ += count;
}

std::vector<std::uint8_t> Buffer::take(std::size_t count) {
    if (count > size()) {
        throw std::out_of_range("Buffer::take past the readable bytes");
    }
    const auto first = storage_.begin() + static_cast<std::ptrdiff_t>(begin_);
    std::vector<std::uint8_t> taken(first, first + static_cast<std::ptrdiff_t>(count));
    consume(count);
    return taken;
}

}  // namespace mic::io
