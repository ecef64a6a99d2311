#include "mac/protocol/message/wire/Codec.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "mac/protocol/exception/ProtocolError.h"
#include "mac/protocol/exception/ProtocolException.h"
#include "mac/protocol/frame/FrameReader.h"
#include "mac/protocol/message/wire/EventSerializer.h"
#include "mac/protocol/message/wire/MsgPackReader.h"
#include "mac/protocol/message/wire/MsgPackWriter.h"
#include "mac/protocol/message/wire/RequestSerializer.h"
#include "mac/protocol/message/wire/ResponseSerializer.h"

namespace mic::protocol {

namespace {

// Refuses a payload that no reader would accept: a message too large for one frame (a device
// list of absurd length) must never leave, and nothing smaller can stand in for it.
void checkFrameSize(const Bytes& payload) {
    if (payload.size() > MAX_FRAME_SIZE) {
        const auto detail = static_cast<std::int32_t>(
            std::min<std::size_t>(payload.size(), static_cast<std::size_t>(INT32_MAX)));
        throw ProtocolError(ProtocolError::FRAME_SIZE_OUT_OF_BOUNDS).exception(detail);
    }
}

// Writes straight into the vector that becomes the frame's payload, sized once from an upper
// bound so that it never grows while the message is written. NOTE: flattened, so that the
// serializers, the writer and the field tables fold into one run of stores per member with
// constant keys; left to the compiler's heuristics, encoding took up to a quarter longer in the
// codec benchmark. Compilers without the attribute ignore it.
template <typename Serializer, typename Family>
[[gnu::flatten]] Bytes encode(const Family& message) {
    Bytes payload;
    {
        wire::MsgPackWriter writer(payload, Serializer::maxSize(message));
        Serializer::write(writer, message);
    }
    checkFrameSize(payload);
    return payload;
}

template <typename Serializer>
auto decode(std::span<const std::uint8_t> payload) {
    wire::MsgPackReader reader(payload);
    return Serializer::read(reader);
}

}  // namespace

const Codec& Codec::msgPack() {
    static const Codec instance;
    return instance;
}

Frame Codec::toFrame(const Event& event) const {
    return Frame(Frame::Event{encode<wire::EventSerializer>(event)});
}

Request Codec::decodeRequest(std::span<const std::uint8_t> payload) const {
    return decode<wire::RequestSerializer>(payload);
}

Frame Codec::encodeResponse(const Response& response, std::int32_t requestId) const {
    return Frame(Frame::Response{encode<wire::ResponseSerializer>(response), requestId});
}

Frame Codec::encodeRequest(const Request& request, std::int32_t requestId) const {
    return Frame(Frame::Request{encode<wire::RequestSerializer>(request), requestId});
}

Response Codec::decodeResponse(std::span<const std::uint8_t> payload) const {
    return decode<wire::ResponseSerializer>(payload);
}

Event Codec::decodeEvent(std::span<const std::uint8_t> payload) const {
    return decode<wire::EventSerializer>(payload);
}

Frame toFrame(const Event& event) {
    return Codec::msgPack().toFrame(event);
}

Request decodeRequest(std::span<const std::uint8_t> payload) {
    return Codec::msgPack().decodeRequest(payload);
}

Frame encodeResponse(const Response& response, std::int32_t requestId) {
    return Codec::msgPack().encodeResponse(response, requestId);
}

Frame encodeRequest(const Request& request, std::int32_t requestId) {
    return Codec::msgPack().encodeRequest(request, requestId);
}

Response decodeResponse(std::span<const std::uint8_t> payload) {
    return Codec::msgPack().decodeResponse(payload);
}

Event decodeEvent(std::span<const std::uint8_t> payload) {
    return Codec::msgPack().decodeEvent(payload);
}

}  // namespace mic::protocol
