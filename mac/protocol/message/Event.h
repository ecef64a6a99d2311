#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "mac/protocol/TextForm.h"
#include "mac/protocol/message/Devices.h"

namespace mic::protocol {

/// What the helper sends of its own accord: exactly one of two members. Immutable; compares by
/// value.
class Event {
  public:
    /// Introduces the helper: the session token, the process id and the protocol version (1).
    struct Hello {
        /// Built from the three fields; none has a default.
        Hello(std::string token, std::int32_t pid, std::int32_t version)
            : token(std::move(token)), pid(pid), version(version) {}

        std::string token;
        std::int32_t pid;
        std::int32_t version;
        bool operator==(const Hello&) const = default;
        /// "Hello(token=***, pid=731, version=1)": the token is masked, so that no text form, log
        /// or test output ever shows it.
        std::string toString() const;
    };

    using Member = std::variant<Hello, Devices>;

    template <typename T>
    requires std::is_constructible_v<Member, T&&> Event(T&& member)
        : member_(std::forward<T>(member)) {}  // NOLINT: a member is an event

    const Member& member() const { return member_; }

    bool operator==(const Event&) const = default;

    /// The member's text form; diagnostics only.
    std::string toString() const {
        return std::visit([](const auto& m) { return m.toString(); }, member_);
    }

  private:
    Member member_;
};

}  // namespace mic::protocol
