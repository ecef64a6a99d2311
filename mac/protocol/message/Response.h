#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "mac/protocol/TextForm.h"
#include "mac/protocol/audio/CaptureFormat.h"
#include "mac/protocol/message/Devices.h"
#include "mac/protocol/message/status/AuthStatus.h"
#include "mac/protocol/message/status/FailureCode.h"

namespace mic::protocol {

/// The helper's answer to one request: exactly one of six members. Immutable; compares by value.
class Response {
  public:
    /// The microphone authorisation when the answer was made.
    struct Permission {
        /// Built from its field; there is no default.
        explicit Permission(AuthStatus status) : status(status) {}

        AuthStatus status;
        bool operator==(const Permission&) const = default;
        std::string toString() const;  ///< "Permission(status=AUTHORIZED)"
    };
    /// The settings pane has been asked for (nothing is known of whether it opened).
    struct SettingsOpened {
        bool operator==(const SettingsOpened&) const = default;
        std::string toString() const { return "SettingsOpened"; }
    };
    /// Capture runs in `format` (echoed from the request) with frames of `frameSamples` samples.
    struct Opened {
        /// Built from both fields; there is no default.
        Opened(CaptureFormat format, std::int32_t frameSamples)
            : format(format), frameSamples(frameSamples) {}

        CaptureFormat format;
        std::int32_t frameSamples;
        bool operator==(const Opened&) const = default;
        std::string toString() const;  ///< "Opened(format=CaptureFormat(...), frameSamples=960)"
    };
    /// Capture is stopped.
    struct Closed {
        bool operator==(const Closed&) const = default;
        std::string toString() const { return "Closed"; }
    };
    /// The request was not carried out.
    struct Failure {
        /// Built from both fields; there is no default.
        Failure(FailureCode code, std::string message) : code(code), message(std::move(message)) {}

        FailureCode code;
        std::string message;
        bool operator==(const Failure&) const = default;
        std::string toString() const;  ///< "Failure(code=INTERNAL, message=...)"
    };

    using Member = std::variant<Permission, SettingsOpened, Opened, Closed, Failure, Devices>;

    template <typename T>
    requires std::is_constructible_v<Member, T&&> Response(T&& member)
        : member_(std::forward<T>(member)) {}  // NOLINT: a member is a response

    const Member& member() const { return member_; }

    bool operator==(const Response&) const = default;

    /// The member's text form; diagnostics only.
    std::string toString() const {
        return std::visit([](const auto& m) { return m.toString(); }, member_);
    }

  private:
    Member member_;
};

}  // namespace mic::protocol
