/*
 * Layers buffered I/O and the protocol's frame reader and writer over one socket, adding a
 * per-frame read deadline and a wait for one request's response.
 */
#include "peer/Connection.h"

#include <stdexcept>
#include <string>
#include <variant>

#include "mac/protocol/message/wire/Codec.h"

namespace mic::peer {

// Members are built in declaration order, each from the one before, so the socket comes first.
Connection::Connection(io::UniqueFd fd)
    : socket_(std::move(fd)), source_(socket_), sink_(socket_), reader_(source_), writer_(sink_) {}

std::optional<protocol::Frame> Connection::read() {
    // Each read gets the full timeout afresh.
    socket_.setDeadline(PeerSocket::Clock::now() + timeout_);
    return reader_.read();
}

protocol::Response Connection::awaitResponse(
    std::int32_t requestId, const std::function<void(const protocol::Frame&)>& other) {
    for (;;) {
        std::optional<protocol::Frame> frame = read();
        if (!frame) {
            throw std::runtime_error("the helper's stream ended before the response to request " +
                                     std::to_string(requestId));
        }
        const auto* response = std::get_if<protocol::Frame::Response>(&frame->member());
        // Other requests' responses and non-response frames go to `other`, or are dropped when it
        // is empty.
        if (response != nullptr && response->requestId == requestId) {
            return protocol::decodeResponse(response->payload);
        }
        if (other) {
            other(*frame);
        }
    }
}

void Connection::write(const protocol::Frame& frame) {
    writer_.write(frame);
}

void Connection::sendRequest(const protocol::Request& request, std::int32_t requestId) {
    write(protocol::encodeRequest(request, requestId));
}

}  // namespace mic::peer
