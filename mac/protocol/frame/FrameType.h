#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "mac/protocol/TextForm.h"
#include "mac/support/EnumTable.h"

namespace mic::protocol {

/// The kinds of frame, each with its type byte on the wire and whether a request id follows it.
/// A plain value: copy it freely, use it on any thread.
class FrameType {
  public:
    enum Entry : std::uint8_t { REQUEST, RESPONSE, EVENT, AUDIO, PING };

    /// Implicit, so that an entry is written `FrameType::PING` wherever a FrameType is wanted.
    constexpr FrameType(Entry entry) : entry_(entry) {}

    constexpr Entry entry() const { return entry_; }
    friend constexpr bool operator==(FrameType, FrameType) = default;

    /// The entry's name, e.g. "PING".
    constexpr std::string_view name() const;

    /// The type byte on the wire.
    constexpr std::int8_t typeCode() const;

    /// True for REQUEST and RESPONSE, whose header carries a request id after the type byte.
    constexpr bool hasRequestId() const;

    /// The entry whose type byte is `byte`, or none.
    static constexpr std::optional<FrameType> fromTypeCode(std::uint8_t byte);

  private:
    Entry entry_;
};

/// What each frame type carries.
struct FrameTypeRow {
    FrameType::Entry entry;
    std::string_view name;
    std::int8_t typeCode;
    bool hasRequestId;
};

inline constexpr EnumTable kFrameTypeTable{std::array<FrameTypeRow, 5>{{
    {FrameType::REQUEST, "REQUEST", 0, true},
    {FrameType::RESPONSE, "RESPONSE", 1, true},
    {FrameType::EVENT, "EVENT", 2, false},
    {FrameType::AUDIO, "AUDIO", 3, false},
    {FrameType::PING, "PING", 4, false},
}}};
static_assert(kFrameTypeTable.covers(FrameType::PING));

constexpr std::string_view FrameType::name() const {
    return kFrameTypeTable.name(entry_);
}

constexpr std::int8_t FrameType::typeCode() const {
    return kFrameTypeTable[entry_].typeCode;
}

constexpr bool FrameType::hasRequestId() const {
    return kFrameTypeTable[entry_].hasRequestId;
}

constexpr std::optional<FrameType> FrameType::fromTypeCode(std::uint8_t byte) {
    for (const FrameTypeRow& row : kFrameTypeTable) {
        if (static_cast<std::uint8_t>(row.typeCode) == byte) {
            return FrameType(row.entry);
        }
    }
    return std::nullopt;
}

}  // namespace mic::protocol
