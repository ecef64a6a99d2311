#include "Utf8.h"

#include <cstdint>

namespace standin::detail {

namespace {

/// The length in bytes of the well-formed sequence at `at`, and its UTF-16 length; {0, 0} when the
/// bytes there are not one.
struct Sequence {
    std::size_t bytes = 0;
    std::size_t units = 0;
};

Sequence sequenceAt(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) {
        return static_cast<std::uint8_t>(text[at + i]);
    };
    const auto continuation = [&](std::size_t i) {
        return at + i < text.size() && (byte(i) & 0xC0) == 0x80;
    };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80) {
        return {1, 1};
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        return continuation(1) ? Sequence{2, 1} : Sequence{};
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (!continuation(1) || !continuation(2)) {
            return {};
        }
        // No overlong forms (E0 80..9F) and no surrogates (ED A0..BF).
        if ((lead == 0xE0 && byte(1) < 0xA0) || (lead == 0xED && byte(1) > 0x9F)) {
            return {};
        }
        return {3, 1};
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (!continuation(1) || !continuation(2) || !continuation(3)) {
            return {};
        }
        // No overlong forms (F0 80..8F) and nothing above U+10FFFF (F4 90..BF).
        if ((lead == 0xF0 && byte(1) < 0x90) || (lead == 0xF4 && byte(1) > 0x8F)) {
            return {};
        }
        return {4, 2};
    }
    return {};
}

}  // namespace

std::optional<std::size_t> utf16Length(std::string_view text) {
    std::size_t units = 0;
    for (std::size_t at = 0; at < text.size();) {
        const Sequence sequence = sequenceAt(text, at);
        if (sequence.bytes == 0) {
            return std::nullopt;
        }
        at += sequence.bytes;
        units += sequence.units;
    }
    return units;
}

std::size_t lenientUtf16Length(std::string_view bytes) {
    std::size_t units = 0;
    for (std::size_t at = 0; at < bytes.size();) {
        const Sequence sequence = sequenceAt(bytes, at);
        at += sequence.bytes == 0 ? 1 : sequence.bytes;
        units += sequence.bytes == 0 ? 1 : sequence.units;
    }
    return units;
}

}  // namespace standin::detail
