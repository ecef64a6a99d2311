#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "mac/protocol/TextForm.h"
#include "mac/support/EnumTable.h"

namespace mic::protocol {

/// A message payload that does not decode, and why. The text is for diagnostics only; it never
/// reaches the peer. Thrown by the `Codec` decode operations; the reason lets a caller or a test
/// tell the failures apart without reading the text.
class DecodingException : public std::runtime_error {
  public:
    /// Why decoding failed.
    enum class Reason : std::uint8_t {
        /// The payload ends inside a value, or before a value that must come.
        TRUNCATED,
        /// A value is of a form its place does not accept (a string where a map must be, nil for a
        /// field that must hold a value, the never-used byte c1, ...).
        WRONG_FORM,
        /// An unsigned integer too large for the field.
        OUT_OF_RANGE,
        /// A wire name that names no member of the family, or a text that names no entry of an
        /// enumeration.
        UNKNOWN_NAME,
        /// A field without a default is missing from its map.
        MISSING_FIELD,
    };

    DecodingException(Reason reason, const std::string& message)
        : std::runtime_error(message), reason_(reason) {}

    Reason reason() const { return reason_; }

  private:
    Reason reason_;
};

/// Each reason's name, for test output and diagnostics.
inline constexpr EnumTable kDecodingReasonTable{
    std::array<EntryName<DecodingException::Reason>, 5>{{
        {DecodingException::Reason::TRUNCATED, "TRUNCATED"},
        {DecodingException::Reason::WRONG_FORM, "WRONG_FORM"},
        {DecodingException::Reason::OUT_OF_RANGE, "OUT_OF_RANGE"},
        {DecodingException::Reason::UNKNOWN_NAME, "UNKNOWN_NAME"},
        {DecodingException::Reason::MISSING_FIELD, "MISSING_FIELD"},
    }}};
static_assert(kDecodingReasonTable.covers(DecodingException::Reason::MISSING_FIELD));

/// The reason's name, e.g. "MISSING_FIELD".
constexpr std::string_view name(DecodingException::Reason reason) {
    return kDecodingReasonTable.name(reason);
}

}  // namespace mic::protocol
