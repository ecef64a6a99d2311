#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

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

/// The entries in declaration order.
inline constexpr std::array kAuthStatuses{AuthStatus::NOT_DETERMINED, AuthStatus::RESTRICTED,
                                          AuthStatus::DENIED, AuthStatus::AUTHORIZED,
                                          AuthStatus::UNKNOWN};

/// The entry's name: its text form and its wire form.
constexpr std::string_view name(AuthStatus status) {
    switch (status) {
        case AuthStatus::NOT_DETERMINED:
            return "NOT_DETERMINED";
        case AuthStatus::RESTRICTED:
            return "RESTRICTED";
        case AuthStatus::DENIED:
            return "DENIED";
        case AuthStatus::AUTHORIZED:
            return "AUTHORIZED";
        case AuthStatus::UNKNOWN:
            return "UNKNOWN";
    }
    return "";
}

/// The entry whose name is exactly `text` (case counts), or none.
constexpr std::optional<AuthStatus> authStatusNamed(std::string_view text) {
    for (AuthStatus status : kAuthStatuses) {
        if (name(status) == text) {
            return status;
        }
    }
    return std::nullopt;
}

}  // namespace mic::protocol
