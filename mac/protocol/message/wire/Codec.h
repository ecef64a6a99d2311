#pragma once

#include <cstdint>
#include <span>

#include "mac/protocol/frame/Frame.h"
#include "mac/protocol/message/Event.h"
#include "mac/protocol/message/Request.h"
#include "mac/protocol/message/Response.h"
#include "mac/protocol/message/wire/DecodingException.h"

namespace mic::protocol {

/// The protocol's wire codec: turns messages into frame payloads and back, in MessagePack. A
/// payload is the member's wire name as a string followed by the member as a map of its fields.
///
///     Frame hello = Codec::msgPack().toFrame(Event::Hello{token, pid, 1});
///     Request request = Codec::msgPack().decodeRequest(requestFrame.payload);
///     Frame answer = Codec::msgPack().encodeResponse(Response::Closed{}, requestFrame.requestId);
///
/// The helper encodes responses and events and decodes requests; a peer (test peers, end-to-end
/// tests) does the opposite with the peer-side operations. Stateless: every operation works in its
/// own buffer, so any thread may call any operation, also several at the same time. Encoding fails
/// only for a message whose payload would be above MAX_FRAME_SIZE, which no reader accepts: it
/// throws ProtocolException (FRAME_SIZE_OUT_OF_BOUNDS, with the payload's size) and builds no
/// frame. Decoding throws DecodingException and ignores bytes after the message.
class Codec {
  public:
    /// The one instance, built on first use (safe when threads race to it) and kept for the life
    /// of the process.
    static const Codec& msgPack();

    /// A new `Frame::Event` carrying `event`. Throws ProtocolException when it would not fit.
    Frame toFrame(const Event& event) const;

    /// The request held by the payload of a `Frame::Request`. Throws DecodingException.
    Request decodeRequest(std::span<const std::uint8_t> payload) const;

    /// A new `Frame::Response` carrying `response` and the `requestId` of the request it answers.
    /// Throws ProtocolException when it would not fit.
    Frame encodeResponse(const Response& response, std::int32_t requestId) const;

    /// Peer side: a new `Frame::Request` carrying `request` with the given id. Throws
    /// ProtocolException when it would not fit.
    Frame encodeRequest(const Request& request, std::int32_t requestId) const;

    /// Peer side: the response held by the payload of a `Frame::Response`. Throws
    /// DecodingException.
    Response decodeResponse(std::span<const std::uint8_t> payload) const;

    /// Peer side: the event held by the payload of a `Frame::Event`. Throws DecodingException.
    Event decodeEvent(std::span<const std::uint8_t> payload) const;

  private:
    Codec() = default;
};

/// `Codec::msgPack().toFrame(event)`.
Frame toFrame(const Event& event);
/// `Codec::msgPack().decodeRequest(payload)`.
Request decodeRequest(std::span<const std::uint8_t> payload);
/// `Codec::msgPack().encodeResponse(response, requestId)`.
Frame encodeResponse(const Response& response, std::int32_t requestId);
/// `Codec::msgPack().encodeRequest(request, requestId)`.
Frame encodeRequest(const Request& request, std::int32_t requestId);
/// `Codec::msgPack().decodeResponse(payload)`.
Response decodeResponse(std::span<const std::uint8_t> payload);
/// `Codec::msgPack().decodeEvent(payload)`.
Event decodeEvent(std::span<const std::uint8_t> payload);

}  // namespace mic::protocol
