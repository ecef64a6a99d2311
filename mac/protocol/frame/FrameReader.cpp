/*
 * Parses one frame at a time from a buffered source: a type byte, then a four-byte request id for
 * request and response types, then a four-byte length, then the payload. Each field is requested
 * from the source before it is read, so an end of stream at any point gives none. A bad type or an
 * oversized length throws before any later bytes are awaited.
 */
#include "mac/protocol/frame/FrameReader.h"

#include "mac/protocol/exception/ProtocolError.h"
#include "mac/protocol/exception/ProtocolException.h"

namespace mic::protocol {

std::optional<Frame> FrameReader::read() {
    if (!source_.request(1)) {
        return std::nullopt;
    }
    const std::uint8_t typeByte = source_.readByte();
    const std::optional<FrameType> type = FrameType::fromTypeCode(typeByte);
    if (!type) {
        // The byte is passed on as signed, so 0xFF is reported as -1.
        throw ProtocolError(ProtocolError::UNKNOWN_FRAME_TYPE)
            .exception(static_cast<std::int8_t>(typeByte));
    }

    std::int32_t requestId = 0;
    if (type->hasRequestId()) {
        const std::optional<std::int32_t> id = readInt();
        if (!id) {
            return std::nullopt;
        }
        requestId = *id;
    }

    const std::optional<std::int32_t> length = readInt();
    if (!length) {
        return std::nullopt;
    }
    // A negative length becomes a value above 2^31 here and is rejected as well; for example, -1
    // becomes 4294967295.
    if (static_cast<std::uint32_t>(*length) > MAX_FRAME_SIZE) {
        throw ProtocolError(ProtocolError::FRAME_SIZE_OUT_OF_BOUNDS).exception(*length);
    }
    if (!source_.request(*length)) {
        return std::nullopt;
    }
    Bytes payload = source_.readByteArray(*length);

    switch (type->entry()) {
        case FrameType::REQUEST:
            return Frame(Frame::Request{std::move(payload), requestId});
        case FrameType::RESPONSE:
            return Frame(Frame::Response{std::move(payload), requestId});
        case FrameType::EVENT:
            return Frame(Frame::Event{std::move(payload)});
        case FrameType::AUDIO:
            return Frame(Frame::Audio{std::move(payload)});
        case FrameType::PING:
            return Frame(Frame::Ping{});
    }
    return std::nullopt;  // Unreachable: fromTypeCode gives only the entries above.
}

std::optional<std::int32_t> FrameReader::readInt() {
    if (!source_.request(4)) {
        return std::nullopt;
    }
    return source_.readInt();
}

}  // namespace mic::protocol
