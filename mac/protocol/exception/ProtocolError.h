#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "mac/protocol/TextForm.h"
#include "mac/protocol/message/status/FailureCode.h"
#include "mac/support/EnumTable.h"

namespace mic::protocol {

class ProtocolException;

/// The ways a frame can be malformed. Each carries its failure code and builds its own exception.
/// A plain value: copy it freely, use it on any thread.
class ProtocolError {
  public:
    enum Entry : std::uint8_t { UNKNOWN_FRAME_TYPE, FRAME_SIZE_OUT_OF_BOUNDS };

    /// Implicit, so that an entry is written `ProtocolError::X` wherever a ProtocolError is wanted.
    constexpr ProtocolError(Entry entry) : entry_(entry) {}

    constexpr Entry entry() const { return entry_; }
    friend constexpr bool operator==(ProtocolError, ProtocolError) = default;

    constexpr FailureCode failureCode() const;

    /// The entry's name.
    constexpr std::string_view name() const;

    /// A new exception for this entry; `detail` is the type byte (read as signed) or the length
    /// field (read as signed). The caller throws it.
    ProtocolException exception(std::int32_t detail) const;

  private:
    Entry entry_;
};

/// What each entry carries: its failure code and the message around its detail.
struct ProtocolErrorRow {
    ProtocolError::Entry entry;
    std::string_view name;
    FailureCode failureCode;
    std::string_view messageBefore;  ///< The message up to the detail in signed decimal,
    std::string_view messageAfter;   ///< and after it.
};

inline constexpr EnumTable kProtocolErrorTable{std::array<ProtocolErrorRow, 2>{{
    {ProtocolError::UNKNOWN_FRAME_TYPE, "UNKNOWN_FRAME_TYPE", FailureCode::INTERNAL,
     "Unknown frame type ", "."},
    {ProtocolError::FRAME_SIZE_OUT_OF_BOUNDS, "FRAME_SIZE_OUT_OF_BOUNDS", FailureCode::INTERNAL,
     "Frame size ", " is out of bounds."},
}}};
static_assert(kProtocolErrorTable.covers(ProtocolError::FRAME_SIZE_OUT_OF_BOUNDS));

constexpr FailureCode ProtocolError::failureCode() const {
    return kProtocolErrorTable[entry_].failureCode;
}

constexpr std::string_view ProtocolError::name() const {
    return kProtocolErrorTable.name(entry_);
}

}  // namespace mic::protocol
