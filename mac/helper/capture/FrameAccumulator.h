#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "mac/protocol/frame/Frame.h"

namespace mic::helper {

/// Cuts a stream of captured bytes into frames of exactly `frameBytes` bytes, whatever the sizes of
/// the pieces it is given. One accumulator serves one capture: the bytes of an incomplete frame die
/// with it.
///
///     FrameAccumulator accumulator(3840, [&](protocol::Bytes frame) { send(std::move(frame)); });
///     accumulator.push(piece);  // zero, one or several calls of the callback
///
/// Not thread-safe: one thread pushes (the audio queue's), and the callback runs on it.
class FrameAccumulator {
  public:
    /// Receives one complete frame, a new array of `frameBytes` bytes that the callee keeps.
    using OnFrame = std::function<void(protocol::Bytes frame)>;

    /// Makes an accumulator for frames of `frameBytes` bytes and reserves room for one frame.
    /// Throws std::invalid_argument, before allocating anything, when `frameBytes` is below 1 (no
    /// frame could ever complete) or above protocol::MAX_FRAME_SIZE (no reader would accept the
    /// frame).
    FrameAccumulator(std::int32_t frameBytes, OnFrame onFrame);

    /// Appends `bytes` and hands every frame they complete to the callback, in order, before it
    /// returns; what completes no frame waits for the next call. The callback's exceptions pass
    /// through, with the frame it was given already taken out of the accumulator.
    void push(std::span<const std::uint8_t> bytes);

    /// The size of every frame handed out.
    std::int32_t frameBytes() const { return frameBytes_; }

    /// The bytes of the current, incomplete frame held so far; always below `frameBytes()`.
    std::int32_t filled() const { return static_cast<std::int32_t>(buffer_.size()); }

  private:
    std::int32_t frameBytes_;
    OnFrame onFrame_;
    // The frame being gathered: its size is the number of bytes filled, its capacity one frame.
    // A complete frame is handed out as this very array and a new one is reserved, so each byte is
    // copied once on its way from the audio system to the callee.
    protocol::Bytes buffer_;
};

}  // namespace mic::helper
