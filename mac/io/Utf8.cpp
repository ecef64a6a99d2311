#include "mac/io/Utf8.h"

#include <algorithm>

namespace mic::io {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace

std::string decodeUtf8(std::span<const std::uint8_t> bytes) {
    const auto isAscii = [](std::uint8_t byte) {
        return byte < 0x80;
    };
    if (std::all_of(bytes.begin(), bytes.end(), isAscii)) {
        return std::string(bytes.begin(), bytes.end());
    }

    std::string text;
    text.reserve(bytes.size() + bytes.size() / 2);
    std::size_t i = 0;
    while (i < bytes.size()) {
        const Utf8Sequence sequence = utf8SequenceAt(bytes.subspan(i));
        if (sequence.wellFormed) {
            text.append(reinterpret_cast<const char*>(bytes.data() + i), sequence.length);
        } else {
            // One replacement for the maximal subpart, or for the single byte that starts none.
            text.append(kReplacement);
        }
        i += sequence.length;
    }
    return text;
}

}  // namespace mic::io
