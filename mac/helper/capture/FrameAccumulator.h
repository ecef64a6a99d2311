#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace mic::helper {

/// Cuts a stream of captured bytes into frames of exactly `frameBytes` bytes, whatever the sizes of
/// the pieces it is given. One accumulator serves one capture: the bytes of an incomplete frame die
/// with it.
///
///     FrameAccumulator accumulator(3840, [&](std::span<const std::uint8_t> frame) {
///         send(frame);
///     });
///     accumulator.push(piece);  // zero, one or several calls of the callback
///
/// Not thread-safe: one thread pushes (the audio queue's), and the callback runs on it. Allocates
/// nothing after it is made.
class FrameAccumulator {
  public:
    /// Receives one complete frame of `frameBytes` bytes, valid only during the call: it lies in
    /// the accumulator's own frame buffer, which the next frame reuses, or in the piece being
    /// pushed. The callee copies what it keeps.
    using OnFrame = std::function<void(std::span<const std::uint8_t> frame)>;

    /// Makes an accumulator for frames of `frameBytes` bytes and allocates its one frame buffer.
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
    std::int32_t filled() const { return static_cast<std::int32_t>(filled_); }

  private:
    std::int32_t frameBytes_;
    OnFrame onFrame_;
    // The frame being gathered, `filled_` bytes of it so far. A frame that a piece holds whole is
    // handed out straight from the piece, so each byte is copied here at most once on its way from
    // the audio system to the callee.
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t filled_ = 0;
};

}  // namespace mic::helper
