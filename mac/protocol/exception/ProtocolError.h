#pragma once

#include <cstdint>
#include <string_view>

#include "mac/protocol/message/status/FailureCode.h"

namespace mic::protocol {

class ProtocolException;

/// The ways a frame can be malformed. Each carries its failure code and builds its own exception.
class ProtocolError {
  public:
    enum Entry : std::uint8_t { UNKNOWN_FRAME_TYPE, FRAME_SIZE_OUT_OF_BOUNDS };

    constexpr ProtocolError(Entry entry) : entry_(entry) {}  // NOLINT: used like the enum it wraps
    constexpr operator Entry() const { return entry_; }      // NOLINT

    constexpr FailureCode failureCode() const { return FailureCode::INTERNAL; }

    /// The entry's name.
    std::string_view name() const;

    /// A new exception for this entry; `detail` is the type byte (read as signed) or the length
    /// field (read as signed). The caller throws it.
    ProtocolException exception(std::int32_t detail) const;

  private:
    Entry entry_;
};

}  // namespace mic::protocol
