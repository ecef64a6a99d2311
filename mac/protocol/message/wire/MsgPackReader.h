#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "mac/io/BigEndian.h"
#include "mac/protocol/message/wire/DecodingException.h"

namespace mic::protocol::wire {

/// Pulls MessagePack values one at a time from a byte span, checking every read against the
/// bytes left. Every failure (a value that ends early, an unexpected form, an out-of-range integer,
/// the never-used byte c1) throws DecodingException, and the reader is not used after that.
///
///     MsgPackReader reader(payload);
///     std::string_view name = reader.readStringView();
///     std::uint32_t entries = reader.readMapHeader();
///
/// Does not own the bytes, which must outlive it and every view it returns. One thread.
class MsgPackReader {
  public:
    explicit MsgPackReader(std::span<const std::uint8_t> bytes)
        : next_(bytes.data()), end_(bytes.data() + bytes.size()), begin_(bytes.data()) {}

    /// True when no byte is left.
    bool atEnd() const { return next_ == end_; }
    /// The number of bytes not yet read.
    std::size_t remaining() const { return static_cast<std::size_t>(end_ - next_); }

    /// True when a byte is left and it starts a string (fixstr, str 8, str 16 or str 32).
    bool nextIsString() const;
    /// True when a byte is left and it is nil.
    bool nextIsNil() const { return next_ != end_ && *next_ == 0xc0; }

    /// A map header (fixmap, map 16, map 32): the entry count as written. The entries may end
    /// before the count; that is for the caller to judge.
    std::uint32_t readMapHeader();
    /// An array header (fixarray, array 16, array 32): the element count, which is refused when
    /// more elements are announced than bytes are left.
    std::uint32_t readArrayHeader();
    /// c2 or c3.
    bool readBool();
    /// c0.
    void readNil();
    /// Any integer or float form, narrowed to 32 bits: uint 32 above 2147483647 and uint 64 above
    /// 9223372036854775807 are refused; int 64 and uint 64 give their low 32 bits; floats lose
    /// their fraction and are held to the 32-bit range, not-a-number giving 0.
    std::int32_t readInt32();
    /// A string's bytes as they are, without checking them as UTF-8. The view points into the
    /// reader's span.
    std::string_view readStringView();
    /// A string as well-formed UTF-8, each maximal ill-formed subsequence replaced by U+FFFD.
    std::string readText();
    /// Steps over one whole value of any form, however deeply nested, in time linear in its size:
    /// a header announcing more values than bytes are left fails at once.
    void skip();

  private:
    /// Throws: TRUNCATED at the end of the bytes, else WRONG_FORM (`failAs`: `reason`).
    [[noreturn]] void fail(std::string_view expected) const;
    [[noreturn]] void failAs(DecodingException::Reason reason, std::string_view expected) const;
    [[noreturn]] void failEnd() const;
    const std::uint8_t* take(std::size_t count);
    std::uint64_t takeBigEndian(std::size_t count);
    std::uint8_t takeCode(std::string_view expected);
    std::int32_t readInt32Slow(std::uint8_t code);

    const std::uint8_t* next_;
    const std::uint8_t* end_;
    const std::uint8_t* begin_;
};

inline bool MsgPackReader::nextIsString() const {
    if (next_ == end_) {
        return false;
    }
    const std::uint8_t code = *next_;
    return (code >= 0xa0 && code <= 0xbf) || (code >= 0xd9 && code <= 0xdb);
}

inline const std::uint8_t* MsgPackReader::take(std::size_t count) {
    if (remaining() < count) {
        failEnd();
    }
    const std::uint8_t* taken = next_;
    next_ += count;
    return taken;
}

inline std::uint64_t MsgPackReader::takeBigEndian(std::size_t count) {
    return io::loadBigEndian(take(count), count);
}

inline std::uint8_t MsgPackReader::takeCode(std::string_view expected) {
    if (next_ == end_) {
        fail(expected);
    }
    return *next_++;
}

inline std::uint32_t MsgPackReader::readMapHeader() {
    const std::uint8_t code = takeCode("a map");
    if (code >= 0x80 && code <= 0x8f) {
        return code & 0x0fu;
    }
    if (code == 0xde) {
        return static_cast<std::uint32_t>(takeBigEndian(2));
    }
    if (code == 0xdf) {
        return static_cast<std::uint32_t>(takeBigEndian(4));
    }
    --next_;
    fail("a map");
}

inline bool MsgPackReader::readBool() {
    const std::uint8_t code = takeCode("a Boolean");
    if (code == 0xc2 || code == 0xc3) {
        return code == 0xc3;
    }
    --next_;
    fail("a Boolean");
}

inline void MsgPackReader::readNil() {
    if (takeCode("nil") != 0xc0) {
        --next_;
        fail("nil");
    }
}

inline std::int32_t MsgPackReader::readInt32() {
    const std::uint8_t code = takeCode("an integer");
    if (code <= 0x7f) {
        return code;
    }
    if (code >= 0xe0) {
        return static_cast<std::int8_t>(code);
    }
    return readInt32Slow(code);
}

inline std::string_view MsgPackReader::readStringView() {
    const std::uint8_t code = takeCode("a string");
    std::size_t length;
    if (code >= 0xa0 && code <= 0xbf) {
        length = code & 0x1fu;
    } else if (code >= 0xd9 && code <= 0xdb) {
        length = static_cast<std::size_t>(takeBigEndian(std::size_t{1} << (code - 0xd9)));
    } else {
        --next_;
        fail("a string");
    }
    return {reinterpret_cast<const char*>(take(length)), length};
}

}  // namespace mic::protocol::wire
