#pragma once

#include <cstddef>
#include <cstdint>

namespace mic::io {

/// Integers on the wire are big-endian; these are the one place that puts them together from bytes
/// and takes them apart into bytes, for every width the protocol and MessagePack use.
///
///     std::uint8_t header[4];
///     storeBigEndian(header, 0x01020304, 4);  // header: 01 02 03 04
///     loadBigEndian(header, 2);               // 0x0102
///
/// `count` is 1 to 8. The caller checks that the bytes are there. Plain functions: any thread.

/// The unsigned value of the `count` bytes at `bytes`, most significant first.
constexpr std::uint64_t loadBigEndian(const std::uint8_t* bytes, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

/// Writes the low `count` bytes of `value` at `out`, most significant first.
constexpr void storeBigEndian(std::uint8_t* out, std::uint64_t value, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = static_cast<std::uint8_t>(value >> (8 * (count - 1 - i)));
    }
}

}  // namespace mic::io
