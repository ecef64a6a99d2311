#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace mic::protocol {

/// Why a request was not carried out; travels by name in `Response::Failure`.
enum class FailureCode : std::uint8_t {
    PERMISSION_DENIED,  ///< Opening capture needs microphone access that the helper lacks.
    DEVICE_NOT_FOUND,   ///< The requested input device was not found.
    INTERNAL,           ///< Any other failure.
};

/// The entries in declaration order.
inline constexpr std::array kFailureCodes{FailureCode::PERMISSION_DENIED,
                                          FailureCode::DEVICE_NOT_FOUND, FailureCode::INTERNAL};

/// The entry's name: its text form and its wire form.
constexpr std::string_view name(FailureCode code) {
    switch (code) {
        case FailureCode::PERMISSION_DENIED:
            return "PERMISSION_DENIED";
        case FailureCode::DEVICE_NOT_FOUND:
            return "DEVICE_NOT_FOUND";
        case FailureCode::INTERNAL:
            return "INTERNAL";
    }
    return "";
}

/// The entry whose name is exactly `text` (case counts), or none.
constexpr std::optional<FailureCode> failureCodeNamed(std::string_view text) {
    for (FailureCode code : kFailureCodes) {
        if (name(code) == text) {
            return code;
        }
    }
    return std::nullopt;
}

}  // namespace mic::protocol
