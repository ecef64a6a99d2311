/*
 * Cuts pushed byte pieces into frames of `frameBytes_` bytes: the constructor checks the size and
 * allocates one buffer, and `push` hands a frame straight out of a piece when nothing is pending,
 * or gathers bytes in the buffer until one completes.
 */
#include "mac/helper/capture/FrameAccumulator.h"

#include <algorithm>
#include <cstring>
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
    // Left uninitialised, since only the first `filled_` bytes are ever read.
    buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(frameBytes));
}

void FrameAccumulator::push(std::span<const std::uint8_t> bytes) {
    const auto frameSize = static_cast<std::size_t>(frameBytes_);
    while (!bytes.empty()) {
        // Taken only when nothing is pending, so buffered bytes always go out before newer ones.
        if (filled_ == 0 && bytes.size() >= frameSize) {
            // A whole frame in the piece: no need to gather it first.
            const std::span<const std::uint8_t> frame = bytes.first(frameSize);
            bytes = bytes.subspan(frameSize);
            onFrame_(frame);
            continue;
        }
        // With 3840-byte frames, 1000 filled and a 5000-byte piece, 2840 bytes complete the frame,
        // and the other 2160 are gathered on the next turn.
        const std::size_t n = std::min(frameSize - filled_, bytes.size());
        std::memcpy(buffer_.get() + filled_, bytes.data(), n);
        filled_ += n;
        bytes = bytes.subspan(n);
        if (filled_ == frameSize) {
            // Reset before the callback, so a throwing callback still leaves this frame taken out.
            filled_ = 0;
            onFrame_(std::span<const std::uint8_t>(buffer_.get(), frameSize));
        }
    }
}

}  // namespace mic::helper
