#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "mac/io/BigEndian.h"

namespace mic::protocol::wire {

namespace detail {

/// Makes room for `count` more bytes after the first `written` of `out` and returns where they go.
std::uint8_t* growForWriter(std::vector<std::uint8_t>& out, std::size_t written, std::size_t count);

}  // namespace detail

/// Appends MessagePack values to a byte vector owned by the caller, always in the smallest form
/// that holds the value. Writes only what the protocol uses: integers, the four string forms, map
/// and array headers, nil and Booleans.
///
///     Bytes payload;
///     {
///         MsgPackWriter writer(payload);
///         writer.writeString("close");
///         writer.writeMapHeader(0);
///     }  // payload: a5 63 6c 6f 73 65 80
///
/// The writer fills the vector's room directly (a caller that knows an upper bound of the size
/// passes it, and the vector is then allocated once and never grows); while the writer lives the
/// vector may hold unspecified bytes past the written ones, and when it is destroyed the vector
/// holds exactly what was there before plus what was written. One writer per vector at a time; one
/// thread.
class MsgPackWriter {
  public:
    /// Appends after what `out` already holds. `expectedSize`, an upper bound of what will be
    /// written (0: unknown), sizes the vector once up front, so that it need not grow later.
    explicit MsgPackWriter(std::vector<std::uint8_t>& out, std::size_t expectedSize = 0)
        : out_(out) {
        const std::size_t written = out_.size();
        out_.resize(std::max(written + expectedSize, out_.capacity()));
        cursor_ = out_.data() + written;
        limit_ = out_.data() + out_.size();
    }
    ~MsgPackWriter() { out_.resize(static_cast<std::size_t>(cursor_ - out_.data())); }
    MsgPackWriter(const MsgPackWriter&) = delete;
    MsgPackWriter& operator=(const MsgPackWriter&) = delete;

    void writeNil() { *room(1) = 0xc0; }
    void writeBool(bool value) { *room(1) = value ? 0xc3 : 0xc2; }

    /// Positive and negative fixint, then the narrowest of uint 8/16/32/64 for values above 127 and
    /// of int 8/16/32/64 for values below -32.
    void writeInt(std::int64_t value);

    /// fixstr up to 31 bytes, then str 8, str 16, str 32. The length counts bytes; the bytes are
    /// written unchanged, so they should be UTF-8.
    void writeString(std::string_view text);

    /// fixmap up to 15 entries, then map 16, map 32.
    void writeMapHeader(std::uint32_t entries) { writeHeader(entries, 0x80, 0xde); }

    /// fixarray up to 15 elements, then array 16, array 32.
    void writeArrayHeader(std::uint32_t elements) { writeHeader(elements, 0x90, 0xdc); }

  private:
    std::uint8_t* room(std::size_t count) {
        if (static_cast<std::size_t>(limit_ - cursor_) < count) [[unlikely]] {
            // NOTE: the growth is a free function handed the vector and the offsets, not `this`,
            // so that the writer never escapes and its two pointers can stay in registers.
            const auto written = static_cast<std::size_t>(cursor_ - out_.data());
            cursor_ = detail::growForWriter(out_, written, count);
            limit_ = out_.data() + out_.size();
        }
        std::uint8_t* at = cursor_;
        cursor_ += count;
        return at;
    }
    void writeHeader(std::uint32_t count, std::uint8_t fixBase, std::uint8_t code16);
    void putBigEndian(std::uint8_t code, std::uint64_t value, int bytes);

    std::vector<std::uint8_t>& out_;
    // The room being filled: out_'s elements from cursor_ to limit_; what lies before cursor_ has
    // been written.
    std::uint8_t* cursor_;
    std::uint8_t* limit_;
};

inline void MsgPackWriter::putBigEndian(std::uint8_t code, std::uint64_t value, int bytes) {
    std::uint8_t* at = room(1 + static_cast<std::size_t>(bytes));
    at[0] = code;
    io::storeBigEndian(at + 1, value, static_cast<std::size_t>(bytes));
}

inline void MsgPackWriter::writeInt(std::int64_t value) {
    if (value >= 0) {
        if (value <= 0x7f) {
            *room(1) = static_cast<std::uint8_t>(value);
        } else if (value <= 0xff) {
            putBigEndian(0xcc, static_cast<std::uint64_t>(value), 1);
        } else if (value <= 0xffff) {
            putBigEndian(0xcd, static_cast<std::uint64_t>(value), 2);
        } else if (value <= 0xffffffff) {
            putBigEndian(0xce, static_cast<std::uint64_t>(value), 4);
        } else {
            putBigEndian(0xcf, static_cast<std::uint64_t>(value), 8);
        }
    } else if (value >= -32) {
        *room(1) = static_cast<std::uint8_t>(value);
    } else if (value >= -128) {
        putBigEndian(0xd0, static_cast<std::uint64_t>(value), 1);
    } else if (value >= -32768) {
        putBigEndian(0xd1, static_cast<std::uint64_t>(value), 2);
    } else if (value >= -2147483648LL) {
        putBigEndian(0xd2, static_cast<std::uint64_t>(value), 4);
    } else {
        putBigEndian(0xd3, static_cast<std::uint64_t>(value), 8);
    }
}

inline void MsgPackWriter::writeString(std::string_view text) {
    const std::size_t length = text.size();
    if (length <= 31) {
        std::uint8_t* at = room(1 + length);
        at[0] = static_cast<std::uint8_t>(0xa0 | length);
        std::memcpy(at + 1, text.data(), length);
        return;
    }
    if (length <= 0xff) {
        putBigEndian(0xd9, length, 1);
    } else if (length <= 0xffff) {
        putBigEndian(0xda, length, 2);
    } else {
        putBigEndian(0xdb, length, 4);
    }
    std::memcpy(room(length), text.data(), length);
}

inline void MsgPackWriter::writeHeader(std::uint32_t count, std::uint8_t fixBase,
                                       std::uint8_t code16) {
    if (count <= 15) {
        *room(1) = static_cast<std::uint8_t>(fixBase | count);
    } else if (count <= 0xffff) {
        putBigEndian(code16, count, 2);
    } else {
        putBigEndian(static_cast<std::uint8_t>(code16 + 1), count, 4);
    }
}

}  // namespace mic::protocol::wire
