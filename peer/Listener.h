#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "mac/io/UniqueFd.h"
#include "peer/Connection.h"

namespace mic::peer {

/// A listening TCP socket on 127.0.0.1 at a port the system picks, where the peer waits for the
/// helper to connect. Its descriptors are closed on exec, so a spawned helper inherits none of
/// them. Owns the listening socket; one thread uses it.
class Listener {
  public:
    /// Listens at once. `receiveBufferBytes`, when given, fixes the receive buffer of every
    /// accepted connection (small values make a peer that stops reading stall the helper sooner).
    /// Throws std::system_error when the system refuses.
    explicit Listener(std::optional<int> receiveBufferBytes = std::nullopt);

    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    /// The port the helper is told to connect to.
    std::uint16_t port() const { return port_; }

    /// Waits at most `timeout` for the helper to connect and returns the connection; none (null)
    /// when nobody connects in time. Throws std::system_error when the system refuses.
    std::unique_ptr<Connection> accept(std::chrono::milliseconds timeout);

  private:
    io::UniqueFd fd_;
    std::uint16_t port_ = 0;
};

}  // namespace mic::peer
