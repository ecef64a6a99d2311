/*
 * Reads MessagePack values from a byte span through a cursor, next_, that moves from begin_
 * towards end_. Every failure turns the cursor's offset into a DecodingException, and it reports
 * TRUNCATED whenever the cursor stands at the end. Before failing, a reader steps the cursor back
 * onto the code byte it took, so that the error names that byte and its offset. readInt32Slow
 * accepts the fixed-width integer and float forms and narrows them to 32 signed bits. skip steps
 * over one whole value of any form.
 */
#include "mac/protocol/message/wire/MsgPackReader.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "mac/io/Utf8.h"
#include "mac/protocol/message/wire/DecodingException.h"

namespace mic::protocol::wire {

namespace {

// Two lowercase hex digits, high nibble first: 0xc1 gives "c1".
std::string hexByte(std::uint8_t byte) {
    constexpr char kDigits[] = "0123456789abcdef";
    return {kDigits[byte >> 4], kDigits[byte & 0x0f]};
}

// Truncates toward zero and saturates at the int32 bounds, with NaN as 0: 3.9 gives 3, -3.9 gives
// -3, and 1e10 gives 2147483647.
std::int32_t narrowFloat(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    // Clamped before the cast because converting a float outside the int32 range to int32 is
    // undefined in C++.
    if (value >= 2147483647.0) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (value <= -2147483648.0) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(value);  // Truncates toward zero.
}

}  // namespace

void MsgPackReader::fail(std::string_view expected) const {
    failAs(DecodingException::Reason::WRONG_FORM, expected);
}

// At the end of the payload there is no byte to name, so the reason becomes TRUNCATED whatever the
// caller passed.
void MsgPackReader::failAs(DecodingException::Reason reason, std::string_view expected) const {
    const auto offset = std::to_string(next_ - begin_);
    if (next_ == end_) {
        throw DecodingException(DecodingException::Reason::TRUNCATED,
                                "Expected " + std::string(expected) + " at offset " + offset +
                                    ", found the end of the payload");
    }
    // Otherwise the caller's reason stands, and the byte at the cursor is shown in hex.
    throw DecodingException(reason, "Expected " + std::string(expected) + " at offset " + offset +
                                        ", found 0x" + hexByte(*next_));
}

// Used when a value's header was read but its body or elements run past the end of the payload.
void MsgPackReader::failEnd() const {
    throw DecodingException(
        DecodingException::Reason::TRUNCATED,
        "The payload ends inside a value at offset " + std::to_string(next_ - begin_));
}

// A fixarray keeps its count in its low four bits (0x93 holds three elements); codes dc and dd are
// followed by a two- or four-byte big-endian count.
std::uint32_t MsgPackReader::readArrayHeader() {
    const std::uint8_t code = takeCode("an array");
    std::uint32_t count;
    if (code >= 0x90 && code <= 0x9f) {
        count = code & 0x0fu;
    } else if (code == 0xdc || code == 0xdd) {
        count = static_cast<std::uint32_t>(takeBigEndian(code == 0xdc ? 2 : 4));
    } else {
        --next_;
        fail("an array");
    }
    // Every element takes at least one byte, so a larger count can only end inside the array.
    if (count > remaining()) {
        failEnd();
    }
    return count;
}

// Each case first reads the big-endian bytes that follow the code; unsigned values above the
// target range fail as OUT_OF_RANGE.
std::int32_t MsgPackReader::readInt32Slow(std::uint8_t code) {
    switch (code) {
        case 0xcc:
            return static_cast<std::int32_t>(takeBigEndian(1));
        case 0xcd:
            return static_cast<std::int32_t>(takeBigEndian(2));
        case 0xce: {
            const std::uint64_t value = takeBigEndian(4);
            if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
                // Steps back over the four value bytes and the code, so that the error points at
                // the code: ce 80 00 00 00 fails here.
                next_ -= 5;
                failAs(DecodingException::Reason::OUT_OF_RANGE, "an integer within 32 signed bits");
            }
            return static_cast<std::int32_t>(value);
        }
        case 0xcf: {
            const std::uint64_t value = takeBigEndian(8);
            if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                // Same as above, over eight value bytes and the code.
                next_ -= 9;
                failAs(DecodingException::Reason::OUT_OF_RANGE, "an integer within 64 signed bits");
            }
            return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
        }
        case 0xd0:
            // Cast to int8 first so that the sign carries: d0 ff gives -1.
            return static_cast<std::int8_t>(takeBigEndian(1));
        case 0xd1:
            return static_cast<std::int16_t>(takeBigEndian(2));
        case 0xd2:
            // The four bytes are taken as unsigned and then reinterpreted as signed: d2 ff ff ff
            // fe gives -2.
            return static_cast<std::int32_t>(static_cast<std::uint32_t>(takeBigEndian(4)));
        case 0xd3:
            return static_cast<std::int32_t>(static_cast<std::uint32_t>(takeBigEndian(8)));
        case 0xca: {
            const auto bits = static_cast<std::uint32_t>(takeBigEndian(4));
            float value;
            std::memcpy(&value, &bits, sizeof value);
            return narrowFloat(value);
        }
        case 0xcb: {
            const std::uint64_t bits = takeBigEndian(8);
            double value;
            std::memcpy(&value, &bits, sizeof value);
            return narrowFloat(value);
        }
        default:
            --next_;
            fail("an integer");
    }
}

// Copies the string's raw bytes out through the UTF-8 decoder into an owned std::string.
std::string MsgPackReader::readText() {
    const std::string_view bytes = readStringView();
    return io::decodeUtf8(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

void MsgPackReader::skip() {
    // Values still owed: nested maps and arrays add to it instead of recursing, so neither depth
    // nor a huge announced count costs stack or time. Each owed value takes at least one byte.
    std::uint64_t owed = 1;
    while (owed > 0) {
        // Checked before every value, so an announced count larger than the bytes left fails at
        // once instead of looping.
        if (owed > remaining()) {
            failEnd();
        }
        --owed;
        const std::uint8_t code = *next_++;
        if (code <= 0x7f || code >= 0xe0 || code == 0xc0 || code == 0xc2 || code == 0xc3) {
            continue;  // fixint, negative fixint, nil, Booleans: the code is the whole value.
        }
        // fixmap (0x80 to 0x8f) owes a key and a value per entry: 0x82 adds four.
        if (code <= 0x8f) {
            owed += 2u * (code & 0x0fu);
            continue;
        }
        if (code <= 0x9f) {
            owed += code & 0x0fu;
            continue;
        }
        // fixstr (0xa0 to 0xbf) keeps its length in the low five bits, and that many bytes are
        // skipped.
        if (code <= 0xbf) {
            take(code & 0x1fu);
            continue;
        }
        switch (code) {
            case 0xc4:  // bin 8/16/32
            case 0xd9:  // str 8/16/32
                take(takeBigEndian(1));
                break;
            case 0xc5:
            case 0xda:
                take(takeBigEndian(2));
                break;
            case 0xc6:
            case 0xdb:
                take(takeBigEndian(4));
                break;
            case 0xc7:  // ext 8/16/32: length, type, data
                take(takeBigEndian(1) + 1);
                break;
            case 0xc8:
                take(takeBigEndian(2) + 1);
                break;
            case 0xc9:
                take(takeBigEndian(4) + 1);
                break;
            // For fixed-width numbers the code alone fixes how many bytes follow.
            case 0xcc:
            case 0xd0:
                take(1);
                break;
            case 0xcd:
            case 0xd1:
                take(2);
                break;
            case 0xca:
            case 0xce:
            case 0xd2:
                take(4);
                break;
            case 0xcb:
            case 0xcf:
            case 0xd3:
                take(8);
                break;
            case 0xd4:  // fixext 1/2/4/8/16: type, data
                take(2);
                break;
            case 0xd5:
                take(3);
                break;
            case 0xd6:
                take(5);
                break;
            case 0xd7:
                take(9);
                break;
            case 0xd8:
                take(17);
                break;
            case 0xdc:
                owed += takeBigEndian(2);
                break;
            case 0xdd:
                owed += takeBigEndian(4);
                break;
            case 0xde:
                // A map's count is of pairs, so twice as many values are owed; the product cannot
                // overflow, because owed is 64-bit.
                owed += 2 * takeBigEndian(2);
                break;
            case 0xdf:
                owed += 2 * takeBigEndian(4);
                break;
            default:  // c1: no value has this code.
                --next_;
                fail("a value");
        }
    }
}

}  // namespace mic::protocol::wire
