#include "mac/protocol/frame/FrameWriter.h"

#include <cstdint>

namespace mic::protocol {

namespace {

struct RequestIdOf {
    std::int32_t operator()(const Frame::Request& member) const { return member.requestId; }
    std::int32_t operator()(const Frame::Response& member) const { return member.requestId; }
    std::int32_t operator()(const Frame::Event&) const { return 0; }
    std::int32_t operator()(const Frame::Audio&) const { return 0; }
    std::int32_t operator()(const Frame::Ping&) const { return 0; }
};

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
    sink_.flush();
}

}  // namespace mic::protocol
