#pragma once

#include <stdexcept>
#include <string>

#include "mac/protocol/exception/ProtocolError.h"

namespace mic::protocol {

/// A malformed frame. Ends the session; the peer is never told.
class ProtocolException : public std::runtime_error {
  public:
    ProtocolException(ProtocolError error, const std::string& message)
        : std::runtime_error(message), error_(error) {}

    ProtocolError error() const { return error_; }
    std::string message() const { return what(); }

  private:
    ProtocolError error_;
};

}  // namespace mic::protocol
