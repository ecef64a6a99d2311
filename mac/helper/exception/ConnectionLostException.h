#pragma once

#include <stdexcept>

namespace mic::helper {

/// The connection to the peer is gone: a send on the socket failed (the peer closed or reset it, or
/// any other send error). Thrown by the socket's write on the writer queue and caught there by the
/// writer, which then stops writing for good. Carries no cause; its message is always the same.
class ConnectionLostException : public std::runtime_error {
  public:
    ConnectionLostException() : std::runtime_error("The peer is gone") {}
};

}  // namespace mic::helper
