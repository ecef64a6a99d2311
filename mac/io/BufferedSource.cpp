#include "mac/io/BufferedSource.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "mac/io/BigEndian.h"

namespace mic::io {

namespace {

// How much one raw read asks for at least, and at most. Asking for more than is missing lets a
// socket hand over what it already holds in one call; the cap keeps a large wait from reserving
// more room than arrives in one read.
constexpr std::int64_t kMinimumRead = 8192;
constexpr std::int64_t kMaximumRead = 65536;

void requireAvailable(const Buffer& buffer, std::size_t count) {
    if (buffer.size() < count) {
        throw std::out_of_range("BufferedSource: read of " + std::to_string(count) +
                                " bytes with only " + std::to_string(buffer.size()) + " buffered");
    }
}

}  // namespace

bool BufferedSource::request(std::int64_t byteCount) {
    if (byteCount < 0) {
        throw std::invalid_argument("byteCount (" + std::to_string(byteCount) +
                                    ") cannot be negative.");
    }
    while (static_cast<std::int64_t>(buffer_.size()) < byteCount) {
        const std::int64_t missing = byteCount - static_cast<std::int64_t>(buffer_.size());
        const std::int64_t ask = std::clamp(missing, kMinimumRead, kMaximumRead);
        // A raw source returns 0 only when asked for nothing; treating any non-positive answer as
        // the end keeps a faulty source from turning this loop into a spin.
        if (raw_.readAtMostTo(buffer_, ask) <= 0) {
            return false;
        }
    }
    return true;
}

std::uint8_t BufferedSource::readByte() {
    requireAvailable(buffer_, 1);
    const std::uint8_t value = buffer_.readable()[0];
    buffer_.consume(1);
    return value;
}

std::int32_t BufferedSource::readInt() {
    requireAvailable(buffer_, 4);
    const auto value = static_cast<std::uint32_t>(loadBigEndian(buffer_.readable().data(), 4));
    buffer_.consume(4);
    return static_cast<std::int32_t>(value);
}

std::vector<std::uint8_t> BufferedSource::readByteArray(std::int64_t byteCount) {
    if (byteCount < 0) {
        throw std::invalid_argument("byteCount (" + std::to_string(byteCount) +
                                    ") cannot be negative.");
    }
    requireAvailable(buffer_, static_cast<std::size_t>(byteCount));
    return buffer_.take(static_cast<std::size_t>(byteCount));
}

}  // namespace mic::io
