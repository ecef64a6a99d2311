#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "mac/protocol/audio/CaptureFormat.h"

namespace mic::protocol {

/// What the peer asks of the helper: exactly one of five members. Immutable; compares by value.
class Request {
  public:
    /// Report the microphone authorisation; with `prompt`, ask the user first when undecided.
    struct Permission {
        bool prompt = false;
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
        Open() = default;
        /// Without a `deviceId`, capture goes to the system's default input device.
        Open(CaptureFormat format, std::optional<std::string> deviceId = std::nullopt)  // NOLINT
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
