#include "mac/io/Utf8.h"

#include <algorithm>

namespace mic::io {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// The well-formed sequences that start with `lead`: their length, and the range the second byte
// must fall in (the later bytes are always 80 to BF). Length 0 marks a byte that starts none.
struct Lead {
    int length;
    std::uint8_t secondLow;
    std::uint8_t secondHigh;
};

constexpr Lead leadOf(std::uint8_t lead) {
    if (lead >= 0xC2 && lead <= 0xDF) {
        return {2, 0x80, 0xBF};
    }
    if (lead == 0xE0) {
        return {3, 0xA0, 0xBF};
    }
    if (lead == 0xED) {
        return {3, 0x80, 0x9F};  // No surrogates.
    }
    if (lead >= 0xE1 && lead <= 0xEF) {
        return {3, 0x80, 0xBF};
    }
    if (lead == 0xF0) {
        return {4, 0x90, 0xBF};
    }
    if (lead >= 0xF1 && lead <= 0xF3) {
        return {4, 0x80, 0xBF};
    }
    if (lead == 0xF4) {
        return {4, 0x80, 0x8F};  // Nothing above U+10FFFF.
    }
    return {0, 0, 0};
}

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
        const std::uint8_t lead = bytes[i];
        if (lead < 0x80) {
            text.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        const Lead expected = leadOf(lead);
        // Count how much of a well-formed sequence is present: the maximal subpart.
        std::size_t valid = expected.length == 0 ? 0 : 1;
        while (valid > 0 && valid < static_cast<std::size_t>(expected.length) &&
               i + valid < bytes.size()) {
            const std::uint8_t next = bytes[i + valid];
            const std::uint8_t low = valid == 1 ? expected.secondLow : std::uint8_t{0x80};
            const std::uint8_t high = valid == 1 ? expected.secondHigh : std::uint8_t{0xBF};
            if (next < low || next > high) {
                break;
            }
            ++valid;
        }
        if (valid > 0 && valid == static_cast<std::size_t>(expected.length)) {
            text.append(reinterpret_cast<const char*>(bytes.data() + i), valid);
            i += valid;
        } else {
            // One replacement for the maximal subpart, or for the single byte that starts none.
            text.append(kReplacement);
            i += std::max<std::size_t>(valid, 1);
        }
    }
    return text;
}

}  // namespace mic::io
