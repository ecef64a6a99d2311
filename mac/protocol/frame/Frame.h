#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "mac/protocol/frame/FrameType.h"

namespace mic::protocol {

/// The bytes a frame carries.
using Bytes = std::vector<std::uint8_t>;

/// One frame of the helper protocol: exactly one of five members. A frame never changes after it is
/// built and may cross threads freely; moving it moves its payload without a copy.
///
///     Frame echo{Frame::Ping{}};
///     Frame audio{Frame::Audio{std::move(samples)}};
///     std::visit(Overloaded{...}, frame.member());
class Frame {
  public:
    /// A request from the peer: a `Request` payload and the id its answer carries back.
    struct Request {
        Bytes payload;
        std::int32_t requestId = 0;
    };
    /// An answer from the helper, with the id of the request it answers.
    struct Response {
        Bytes payload;
        std::int32_t requestId = 0;
    };
    /// An `Event` payload from the helper.
    struct Event {
        Bytes payload;
    };
    /// Captured samples from the helper.
    struct Audio {
        Bytes payload;
    };
    /// The one ping: its payload is always empty (what a received ping carried is dropped), and
    /// every ping equals every other.
    struct Ping {
        bool operator==(const Ping&) const = default;
        std::string toString() const { return "Ping"; }
    };

    using Member = std::variant<Request, Response, Event, Audio, Ping>;

    Frame(Request member) : member_(std::move(member)) {}   // NOLINT: a member is a frame
    Frame(Response member) : member_(std::move(member)) {}  // NOLINT
    Frame(Event member) : member_(std::move(member)) {}     // NOLINT
    Frame(Audio member) : member_(std::move(member)) {}     // NOLINT
    Frame(Ping member) : member_(member) {}                 // NOLINT

    const Member& member() const { return member_; }

    /// The kind of the member, which decides the type byte on the wire.
    FrameType type() const { return FrameType(static_cast<FrameType::Entry>(member_.index())); }

    /// The member's payload; empty for a ping.
    std::span<const std::uint8_t> payload() const;

  private:
    Member member_;
};

/// The index of each member in `Frame::Member` is its frame type; keep the two lists in step.
static_assert(
    std::is_same_v<std::variant_alternative_t<FrameType::REQUEST, Frame::Member>, Frame::Request>);
static_assert(std::is_same_v<std::variant_alternative_t<FrameType::RESPONSE, Frame::Member>,
                             Frame::Response>);
static_assert(
    std::is_same_v<std::variant_alternative_t<FrameType::EVENT, Frame::Member>, Frame::Event>);
static_assert(
    std::is_same_v<std::variant_alternative_t<FrameType::AUDIO, Frame::Member>, Frame::Audio>);
static_assert(
    std::is_same_v<std::variant_alternative_t<FrameType::PING, Frame::Member>, Frame::Ping>);

inline std::span<const std::uint8_t> Frame::payload() const {
    return std::visit(
        [](const auto& member) -> std::span<const std::uint8_t> {
            if constexpr (std::is_same_v<std::decay_t<decltype(member)>, Ping>) {
                return {};
            } else {
                return member.payload;
            }
        },
        member_);
}

}  // namespace mic::protocol
