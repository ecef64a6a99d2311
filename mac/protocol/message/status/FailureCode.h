#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "mac/protocol/TextForm.h"
#include "mac/support/EnumTable.h"

namespace mic::protocol {

/// Why a request was not carried out; travels by name in `Response::Failure`.
enum class FailureCode : std::uint8_t {
    PERMISSION_DENIED,  ///< Opening capture needs microphone access that the helper lacks.
    DEVICE_NOT_FOUND,   ///< The requested input device was not found.
    INTERNAL,           ///< Any other failure.
};

/// Each entry's name, which is its text form and its wire form.
inline constexpr EnumTable kFailureCodeTable{std::array<EntryName<FailureCode>, 3>{{
    {FailureCode::PERMISSION_DENIED, "PERMISSION_DENIED"},
    {FailureCode::DEVICE_NOT_FOUND, "DEVICE_NOT_FOUND"},
    {FailureCode::INTERNAL, "INTERNAL"},
}}};
static_assert(kFailureCodeTable.covers(FailureCode::INTERNAL));

/// The entry's name: its text form and its wire form.
constexpr std::string_view name(FailureCode code) {
    return kFailureCodeTable.name(code);
}

/// The entry whose name is exactly `text` (case counts), or none.
constexpr std::optional<FailureCode> failureCodeNamed(std::string_view text) {
    return kFailureCodeTable.named(text);
}

}  // namespace mic::protocol
