#include "mac/helper/capture/FrameAccumulator.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include "mac/protocol/frame/FrameReader.h"

namespace mic::helper {

FrameAccumulator::FrameAccumulator(std::int32_t frameBytes, OnFrame onFrame)
    : frameBytes_(frameBytes), onFrame_(std::move(onFrame)) {
    if (frameBytes < 1 || static_cast<std::uint32_t>(frameBytes) > protocol::MAX_FRAME_SIZE) {
        throw std::invalid_argument("A frame of " + std::to_string(frameBytes) +
                                    " bytes cannot be captured: a frame holds 1 to " +
                                    std::to_string(protocol::MAX_FRAME_SIZE) + " bytes.");
    }
    buffer_.reserve(static_cast<std::size_t>(frameBytes_));
}

void FrameAccumulator::push(std::span<const std::uint8_t> bytes) {
    const auto frameSize = static_cast<std::size_t>(frameBytes_);
    while (!bytes.empty()) {
        const std::size_t n = std::min(frameSize - buffer_.size(), bytes.size());
        buffer_.insert(buffer_.end(), bytes.begin(),
                       bytes.begin() + static_cast<std::ptrdiff_t>(n));
        bytes = bytes.subspan(n);
        if (buffer_.size() == frameSize) {
            protocol::Bytes frame = std::exchange(buffer_, protocol::Bytes());
            buffer_.reserve(frameSize);
            onFrame_(std::move(frame));
        }
    }
}

}  // namespace mic::helper
