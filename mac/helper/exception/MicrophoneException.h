#pragma once

#include <stdexcept>
#include <string>

#include "mac/helper/exception/MicrophoneError.h"

namespace mic::helper {

/// Capture could not be opened. The session answers it with a `Response::Failure` carrying
/// `error().failureCode()` and `message()`; capture is closed by the time it is thrown.
class MicrophoneException : public std::runtime_error {
  public:
    MicrophoneException(MicrophoneError error, const std::string& message)
        : std::runtime_error(message), error_(error), message_(message) {}

    /// The entry that failed.
    MicrophoneError error() const { return error_; }

    /// The text the peer reads; `what()` holds the same text, but cut at a NUL that a device id
    /// may bring in.
    const std::string& message() const { return message_; }

  private:
    MicrophoneError error_;
    std::string message_;
};

}  // namespace mic::helper
