#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "mac/protocol/TextForm.h"
#include "mac/protocol/audio/CaptureFormat.h"

namespace mic::protocol {

/// What the peer asks of the helper: exactly one of five members. Immutable; compares by value.
class Request {
  public:
    /// Report the microphone authorisation; with `prompt`, ask the user first when undecided.
    struct Permission {
        /// Built from its field; there is no default.
        explicit Permission(bool prompt) : prompt(prompt) {}

        bool prompt;
        bool operator==(const Permission&) const = default;
        std::string toString() const;  ///< "Permission(prompt=true)"
    };
    /// Open the system's microphone privacy settings.
    struct OpenSettings {
        bool operator==(const OpenSettings&) const = default;
        std::string toString() const { return "OpenSettings"; }
    };
    /// List the audio input devices and name the default one.
    struct ListDevices {
        bool operator==(const ListDevices&) const = default;
        std::string toString() const { return "ListDevices"; }
    };
    /// Start capture in `format` on the device `deviceId`, or on the default device when none.
    struct Open {
        /// `deviceId` alone has a default: none, the system's default input device. Not explicit,
        /// so that a braced list of the fields is an Open, as for the other records.
        Open(CaptureFormat format, std::optional<std::string> deviceId = std::nullopt)
            : format(format), deviceId(std::move(deviceId)) {}

        CaptureFormat format;
        std::optional<std::string> deviceId;
        bool operator==(const Open&) const = default;
        std::string toString() const;  ///< "Open(format=CaptureFormat(...), deviceId=null)"
    };
    /// Stop capture.
    struct Close {
        bool operator==(const Close&) const = default;
        std::string toString() const { return "Close"; }
    };

    using Member = std::variant<Permission, OpenSettings, ListDevices, Open, Close>;

    template <typename T>
    requires std::is_constructible_v<Member, T&&> Request(T&& member)
        : member_(std::forward<T>(member)) {}  // NOLINT: a member is a request

    const Member& member() const { return member_; }

    bool operator==(const Request&) const = default;

    /// The member's text form; diagnostics only.
    std::string toString() const {
        return std::visit([](const auto& m) { return m.toString(); }, member_);
    }

  private:
    Member member_;
};

}  // namespace mic::protocol
