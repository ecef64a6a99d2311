#include "Utf8.h"

#include <cstdint>

#include "mac/io/Utf8.h"

namespace standin::detail {

namespace {

// Well-formedness is judged by mic::io's reading of UTF-8, the one statement of its rules.

/// The UTF-16 length of a well-formed sequence: 2 for a character above U+FFFF, else 1.
std::size_t unitsOf(const mic::io::Utf8Sequence& sequence) {
    return sequence.codePoint > 0xFFFF ? 2 : 1;
}

}  // namespace

std::optional<std::size_t> utf16Length(std::string_view text) {
    std::size_t units = 0;
    for (std::size_t at = 0; at < text.size();) {
        const mic::io::Utf8Sequence sequence = mic::io::utf8SequenceAt(text, at);
        if (!sequence.wellFormed) {
            return std::nullopt;
        }
        at += sequence.length;
        units += unitsOf(sequence);
    }
    return units;
}

std::size_t lenientUtf16Length(std::string_view bytes) {
    std::size_t units = 0;
    for (std::size_t at = 0; at < bytes.size();) {
        // Unlike decodeUtf8, which replaces a whole maximal subpart, every byte outside a
        // well-formed sequence stands for one unit of its own, as the system's lenient
        // conversion keeps each such byte.
        const mic::io::Utf8Sequence sequence = mic::io::utf8SequenceAt(bytes, at);
        at += sequence.wellFormed ? sequence.length : 1;
        units += sequence.wellFormed ? unitsOf(sequence) : 1;
    }
    return units;
}

}  // namespace standin::detail
