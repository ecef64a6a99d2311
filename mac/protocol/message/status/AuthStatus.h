#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "mac/protocol/TextForm.h"
#include "mac/support/EnumTable.h"

namespace mic::protocol {

/// The microphone authorisation of the helper application; travels by name in
/// `Response::Permission`.
enum class AuthStatus : std::uint8_t {
    NOT_DETERMINED,  ///< The user has not been asked yet.
    RESTRICTED,      ///< The system restricts microphone access.
    DENIED,          ///< The user refused.
    AUTHORIZED,      ///< Access granted: the only status under which capture opens.
    UNKNOWN,         ///< The system reported a status outside the known ones.
};

/// Each entry's name, which is its text form and its wire form.
inline constexpr EnumTable kAuthStatusTable{std::array<EntryName<AuthStatus>, 5>{{
    {AuthStatus::NOT_DETERMINED, "NOT_DETERMINED"},
    {AuthStatus::RESTRICTED, "RESTRICTED"},
    {AuthStatus::DENIED, "DENIED"},
    {AuthStatus::AUTHORIZED, "AUTHORIZED"},
    {AuthStatus::UNKNOWN, "UNKNOWN"},
}}};
static_assert(kAuthStatusTable.covers(AuthStatus::UNKNOWN));

/// The entry's name: its text form and its wire form.
constexpr std::string_view name(AuthStatus status) {
    return kAuthStatusTable.name(status);
}

/// The entry whose name is exactly `text` (case counts), or none.
constexpr std::optional<AuthStatus> authStatusNamed(std::string_view text) {
    return kAuthStatusTable.named(text);
}

}  // namespace mic::protocol
