#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace mic::io {

/// What starts a run of UTF-8 bytes: a well-formed sequence and the code point it encodes, or the
/// maximal subpart of one (at least one byte) that is not well-formed, with `codePoint` U+FFFD.
struct Utf8Sequence {
    std::size_t length;
    bool wellFormed;
    char32_t codePoint;
};

/// The sequence at the start of `bytes`, which must not be empty. Well-formed means what Unicode
/// means: no overlong forms, no surrogates, nothing above U+10FFFF, no stray or missing
/// continuation bytes. The one place these rules are written; any thread.
constexpr Utf8Sequence utf8SequenceAt(std::span<const std::uint8_t> bytes);

/// Decodes bytes as UTF-8 into well-formed UTF-8 text, replacing each maximal ill-formed
/// subsequence with U+FFFD (so "ed a0 80" gives three replacement characters and "e2 82 41" gives
/// one and "A"). Never fails. Any thread.
std::string decodeUtf8(std::span<const std::uint8_t> bytes);

/// `utf8SequenceAt` over the bytes of a text from `offset` on, which must be inside it.
inline Utf8Sequence utf8SequenceAt(std::string_view text, std::size_t offset) {
    return utf8SequenceAt(std::span(reinterpret_cast<const std::uint8_t*>(text.data()) + offset,
                                    text.size() - offset));
}

namespace detail {

// The well-formed sequences that start with `lead`: their length, and the range the second byte
// must fall in (the later bytes are always 80 to BF). Length 0 marks a byte that starts none.
struct Utf8Lead {
    std::size_t length;
    std::uint8_t secondLow;
    std::uint8_t secondHigh;
};

constexpr Utf8Lead utf8LeadOf(std::uint8_t lead) {
    if (lead < 0x80) {
        return {1, 0, 0};
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        return {2, 0x80, 0xBF};
    }
    if (lead == 0xE0) {
        return {3, 0xA0, 0xBF};  // No overlong forms.
    }
    if (lead == 0xED) {
        return {3, 0x80, 0x9F};  // No surrogates.
    }
    if (lead >= 0xE1 && lead <= 0xEF) {
        return {3, 0x80, 0xBF};
    }
    if (lead == 0xF0) {
        return {4, 0x90, 0xBF};  // No overlong forms.
    }
    if (lead >= 0xF1 && lead <= 0xF3) {
        return {4, 0x80, 0xBF};
    }
    if (lead == 0xF4) {
        return {4, 0x80, 0x8F};  // Nothing above U+10FFFF.
    }
    return {0, 0, 0};
}

}  // namespace detail

constexpr Utf8Sequence utf8SequenceAt(std::span<const std::uint8_t> bytes) {
    const std::uint8_t lead = bytes[0];
    const detail::Utf8Lead expected = detail::utf8LeadOf(lead);
    if (expected.length == 1) {
        return {1, true, lead};
    }
    if (expected.length == 0) {
        return {1, false, U'\uFFFD'};
    }
    // Count how much of a well-formed sequence is present: the maximal subpart.
    char32_t value = lead & (0x7Fu >> expected.length);
    std::size_t valid = 1;
    while (valid < expected.length && valid < bytes.size()) {
        const std::uint8_t next = bytes[valid];
        const std::uint8_t low = valid == 1 ? expected.secondLow : std::uint8_t{0x80};
        const std::uint8_t high = valid == 1 ? expected.secondHigh : std::uint8_t{0xBF};
        if (next < low || next > high) {
            break;
        }
        value = (value << 6) | (next & 0x3Fu);
        ++valid;
    }
    if (valid < expected.length) {
        return {valid, false, U'\uFFFD'};
    }
    return {valid, true, value};
}

}  // namespace mic::io
