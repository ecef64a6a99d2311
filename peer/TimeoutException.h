#pragma once

#include <stdexcept>
#include <string>

namespace mic::peer {

/// A wait of the peer ran past its limit: no frame, connection or exit came in time. Says what was
/// awaited; never holds a token.
class TimeoutException : public std::runtime_error {
  public:
    explicit TimeoutException(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace mic::peer
