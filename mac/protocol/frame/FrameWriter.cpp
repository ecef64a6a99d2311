/*
 * Writes frames to a sink as the type byte, a request id for request and response frames, the
 * payload length and the payload. wireSize gives the same byte count without writing anything.
 * layOutAudio builds an audio frame in a buffer ahead of time, and writeLaidOut later sends it in
 * one flush.
 */
#include "mac/protocol/frame/FrameWriter.h"

#include <cstdint>
#include <cstring>

#include "mac/io/BigEndian.h"

namespace mic::protocol {

namespace {

// Gives zero for members without an id, though write only asks for types that carry one.
struct RequestIdOf {
    std::int32_t operator()(const Frame::Request& member) const { return member.requestId; }
    std::int32_t operator()(const Frame::Response& member) const { return member.requestId; }
    std::int32_t operator()(const Frame::Event&) const { return 0; }
    std::int32_t operator()(const Frame::Audio&) const { return 0; }
    std::int32_t operator()(const Frame::Ping&) const { return 0; }
};

/// Bytes in the header of a frame without a request id: the type byte and the length.
constexpr std::size_t kShortHeaderBytes = 5;
/// Bytes of the request id that request and response frames add to the header.
constexpr std::size_t kRequestIdBytes = 4;

}  // namespace

void FrameWriter::write(const Frame& frame) {
    const FrameType type = frame.type();
    sink_.writeByte(static_cast<std::uint8_t>(type.typeCode()));
    if (type.hasRequestId()) {
        sink_.writeInt(std::visit(RequestIdOf{}, frame.member()));
    }
    const std::span<const std::uint8_t> payload = frame.payload();
    sink_.writeInt(static_cast<std::int32_t>(static_cast<std::uint32_t>(payload.size())));
    sink_.write(payload);
    // Flushes after each frame, so no frame is left waiting in the sink for a later one.
    sink_.flush();
}

std::size_t FrameWriter::wireSize(const Frame& frame) {
    return kShortHeaderBytes + (frame.type().hasRequestId() ? kRequestIdBytes : 0) +
           frame.payload().size();
}

void FrameWriter::layOutAudio(io::Buffer& out, std::span<const std::uint8_t> payload) {
    // For example, a 960-byte payload reserves 965 bytes: the type byte at 0, the length at 1 to
    // 4, and the samples from 5 on.
    const std::span<std::uint8_t> room = out.reserve(kShortHeaderBytes + payload.size());
    room[0] = static_cast<std::uint8_t>(FrameType(FrameType::AUDIO).typeCode());
    io::storeBigEndian(room.data() + 1, payload.size(), 4);
    if (!payload.empty()) {
        std::memcpy(room.data() + kShortHeaderBytes, payload.data(), payload.size());
    }
    out.commit(kShortHeaderBytes + payload.size());
}

void FrameWriter::writeLaidOut(io::Buffer& frame) {
    sink_.flushFrom(frame);
}

}  // namespace mic::protocol
