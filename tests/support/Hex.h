#pragma once

// Golden bytes that read like the wire:
//
//     mic::test::bytes(R"(a4 "open" 82 cd bb 80)")  // hex pairs and quoted ASCII
//     mic::test::hex(payload)                        // "a4 6f 70 65 6e 82 cd bb 80"
//
// Header-only; any test may use it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace mic::test {

namespace detail {

inline int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

inline bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',';
}

}  // namespace detail

/// The bytes that `text` spells: hex digit pairs ("04", "ff"; a run such as "0400" is two bytes)
/// and double-quoted texts that stand for their own bytes (`"open"`; inside quotes, a backslash
/// takes the next character as it is, so a quote or a backslash can be written). Blanks and commas
/// separate items. Throws
/// std::invalid_argument for anything else, so a typo in a golden vector cannot pass unnoticed.
inline std::vector<std::uint8_t> bytes(std::string_view text) {
    std::vector<std::uint8_t> out;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (detail::isBlank(c)) {
            ++i;
        } else if (c == '"') {
            ++i;
            while (i < text.size() && text[i] != '"') {
                if (text[i] == '\\' && i + 1 < text.size()) {
                    ++i;
                }
                out.push_back(static_cast<std::uint8_t>(text[i]));
                ++i;
            }
            if (i == text.size()) {
                throw std::invalid_argument("unterminated quote in: " + std::string(text));
            }
            ++i;
        } else {
            const int high = detail::hexDigit(c);
            const int low = i + 1 < text.size() ? detail::hexDigit(text[i + 1]) : -1;
            if (high < 0 || low < 0) {
                throw std::invalid_argument("not a hex byte at " + std::to_string(i) +
                                            " in: " + std::string(text));
            }
            out.push_back(static_cast<std::uint8_t>(high * 16 + low));
            i += 2;
        }
    }
    return out;
}

/// `data` as lower-case hex pairs separated by single blanks: "04 00 00 00 00".
inline std::string hex(std::span<const std::uint8_t> data) {
    constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(data.size() * 3);
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (i > 0) {
            text.push_back(' ');
        }
        text.push_back(kDigits[data[i] >> 4]);
        text.push_back(kDigits[data[i] & 0x0f]);
    }
    return text;
}

}  // namespace mic::test
