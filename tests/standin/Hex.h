#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace standin::testing {

/// Bytes written as the wire shows them: "01 00 00 00".
inline std::string hex(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (const std::uint8_t byte : bytes) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02x", byte);
        if (!text.empty()) {
            text += ' ';
        }
        text += pair;
    }
    return text;
}

/// The bytes of a hex string with blanks between bytes: "01 00 00 00".
inline std::vector<std::uint8_t> bytes(std::string_view hexText) {
    std::vector<std::uint8_t> result;
    for (std::size_t i = 0; i + 1 < hexText.size();) {
        if (hexText[i] == ' ') {
            ++i;
            continue;
        }
        result.push_back(
            static_cast<std::uint8_t>(std::stoi(std::string(hexText.substr(i, 2)), nullptr, 16)));
        i += 2;
    }
    return result;
}

}  // namespace standin::testing
