/*
 * Each write appends to the buffer, then emitFullBlocks hands whole multiples of kBlockSize to the
 * raw sink and keeps the tail for flush. flushFrom empties this buffer before sending the
 * caller's, so bytes reach the sink in order.
 */
#include "mac/io/BufferedSink.h"

#include <array>

#include "mac/io/BigEndian.h"

namespace mic::io {

void BufferedSink::writeByte(std::uint8_t value) {
    const std::array<std::uint8_t, 1> bytes{value};
    buffer_.append(bytes);
    emitFullBlocks();
}

void BufferedSink::writeInt(std::int32_t value) {
    std::array<std::uint8_t, 4> bytes{};
    storeBigEndian(bytes.data(), static_cast<std::uint32_t>(value), bytes.size());
    buffer_.append(bytes);
    emitFullBlocks();
}

void BufferedSink::write(std::span<const std::uint8_t> bytes) {
    buffer_.append(bytes);
    emitFullBlocks();
}

void BufferedSink::flush() {
    if (!buffer_.empty()) {
        raw_.write(buffer_, static_cast<std::int64_t>(buffer_.size()));
    }
    raw_.flush();
}

void BufferedSink::flushFrom(Buffer& bytes) {
    flush();
    if (!bytes.empty()) {
        raw_.write(bytes, static_cast<std::int64_t>(bytes.size()));
    }
    raw_.flush();
}

void BufferedSink::emitFullBlocks() {
    // For example, 20000 buffered bytes leave 20000 % 8192 = 3616, so 16384 bytes go out and 3616
    // stay.
    const std::size_t full = buffer_.size() - buffer_.size() % kBlockSize;
    if (full > 0) {
        raw_.write(buffer_, static_cast<std::int64_t>(full));
    }
}

}  // namespace mic::io
