#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "mac/io/BufferedSink.h"
#include "mac/io/BufferedSource.h"
#include "mac/io/UniqueFd.h"
#include "mac/protocol/frame/Frame.h"
#include "mac/protocol/frame/FrameReader.h"
#include "mac/protocol/frame/FrameWriter.h"
#include "mac/protocol/message/Request.h"
#include "mac/protocol/message/Response.h"
#include "peer/PeerSocket.h"

namespace mic::peer {

/// The peer's side of one conversation with the helper: frames read and written with the protocol
/// library over a PeerSocket. Every read waits at most `timeout` (10 s unless set) and then throws
/// TimeoutException.
///
///     std::unique_ptr<Connection> helper = listener.accept(5s);
///     std::optional<Frame> hello = helper->read();
///     helper->sendRequest(protocol::Request::ListDevices{}, 1);
///     protocol::Response devices = helper->awaitResponse(1);
///
/// One thread reads and one thread writes (it may be the same). Owns the socket.
class Connection {
  public:
    /// Takes over the connected stream socket `fd`.
    explicit Connection(io::UniqueFd fd);

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    /// How long one `read` may wait for its frame.
    void setTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }

    /// The next frame, or none when the helper's stream ends (also inside a frame). Throws
    /// TimeoutException when the frame is not complete in time, ProtocolException for a malformed
    /// one.
    std::optional<protocol::Frame> read();

    /// Reads frames until the response frame with `requestId` and returns its decoded response.
    /// Every other frame read on the way goes to `other` when given. Throws TimeoutException, or
    /// std::runtime_error when the stream ends first.
    protocol::Response awaitResponse(
        std::int32_t requestId, const std::function<void(const protocol::Frame&)>& other = nullptr);

    /// Writes one whole frame. Throws std::system_error when the connection is gone.
    void write(const protocol::Frame& frame);

    /// Encodes `request` into a request frame with `requestId` and writes it.
    void sendRequest(const protocol::Request& request, std::int32_t requestId);

    /// The socket, for closing, resetting or shutting it down and for its descriptor.
    PeerSocket& socket() { return socket_; }

  private:
    PeerSocket socket_;
    io::BufferedSource source_;
    io::BufferedSink sink_;
    protocol::FrameReader reader_;
    protocol::FrameWriter writer_;
    std::chrono::milliseconds timeout_{10'000};
};

}  // namespace mic::peer
