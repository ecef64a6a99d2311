#pragma once

#include <stdexcept>
#include <string>

namespace mic::protocol {

/// A message payload that does not decode: it ends inside a value, names no member of its family,
/// lacks a required field or holds a value of a form its field does not accept. The text is for
/// diagnostics only; it never reaches the peer. Thrown by the `Codec` decode operations.
class DecodingException : public std::runtime_error {
  public:
    explicit DecodingException(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace mic::protocol
