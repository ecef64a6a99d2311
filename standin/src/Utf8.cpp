#include "Utf8.h"

#include <cstdint>

namespace standin::detail {

namespace {

// NOTE: the simulated Mac judges UTF-8 by a rule of its own, not by the helper's decoder: what a
// system call accepts is the platform's to say, and a fault in the helper's reading of UTF-8 must
// meet a system that disagrees with it, as the real one would. The rule is Core Foundation's for
// kCFStringEncodingUTF8: a character in its shortest form, never a surrogate half, never above
// U+10FFFF; anything else makes no string.

/// One character read from UTF-8: how many bytes it took and how many UTF-16 units it needs.
struct Character {
    std::size_t bytes;
    std::size_t units;
};

/// The character that starts at `at`, or none when the bytes there are not a well-formed one.
std::optional<Character> characterAt(std::string_view text, std::size_t at) {
    const auto lead = static_cast<std::uint8_t>(text[at]);
    if (lead < 0x80) {
        return Character{1, 1};
    }
    std::size_t length;
    char32_t value;
    char32_t shortest;  // The least value that needs this many bytes.
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1Fu;
        shortest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0Fu;
        shortest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07u;
        shortest = 0x10000;
    } else {
        return std::nullopt;  // A continuation byte, or a lead byte of five or more.
    }
    if (text.size() - at < length) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<std::uint8_t>(text[at + i]);
        if ((next & 0xC0) != 0x80) {
            return std::nullopt;
        }
        value = (value << 6) | (next & 0x3Fu);
    }
    if (value < shortest || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
        return std::nullopt;
    }
    return Character{length, value > 0xFFFF ? std::size_t{2} : std::size_t{1}};
}

}  // namespace

std::optional<std::size_t> utf16Length(std::string_view text) {
    std::size_t units = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::optional<Character> character = characterAt(text, at);
        if (!character) {
            return std::nullopt;
        }
        at += character->bytes;
        units += character->units;
    }
    return units;
}

std::size_t lenientUtf16Length(std::string_view bytes) {
    std::size_t units = 0;
    for (std::size_t at = 0; at < bytes.size();) {
        // Every byte outside a well-formed character stands for one unit of its own, as the
        // system's lenient conversion keeps each such byte.
        const std::optional<Character> character = characterAt(bytes, at);
        at += character ? character->bytes : 1;
        units += character ? character->units : 1;
    }
    return units;
}

}  // namespace standin::detail
