#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "mac/helper/capture/FrameAccumulator.h"

namespace mic::helper::detail {

/// What one input audio queue carries as its user data: the accumulator of that queue's capture,
/// and whether the capture is still wanted. It belongs to that one queue and must live until the
/// queue is really gone, so that a queue the audio system failed to stop or dispose can reach
/// neither freed memory nor the accumulator of a later capture.
///
///     auto context = std::make_unique<CaptureContext>(frameBytes, onFrame);
///     AudioQueueNewInput(&format, inputCallback, context.get(), ...);  // capture thread: deliver
///     ...
///     AudioQueueStop(queue, true);
///     context->close();  // session queue: from now on nothing reaches onFrame
class CaptureContext {
  public:
    /// A capture that is wanted, with a new accumulator for frames of `frameBytes` bytes. Throws
    /// what FrameAccumulator's constructor throws.
    CaptureContext(std::int32_t frameBytes, FrameAccumulator::OnFrame onFrame);

    CaptureContext(const CaptureContext&) = delete;
    CaptureContext& operator=(const CaptureContext&) = delete;

    /// Hands `bytes` (possibly none) to the accumulator, whose callback gets every frame they
    /// complete, unless the context is closed. Returns whether the capture is still wanted, that
    /// is whether the queue should have its buffer back. The queue's capture thread.
    bool deliver(std::span<const std::uint8_t> bytes);

    /// Marks the capture as no longer wanted and waits until a `deliver` under way (at most one
    /// callback's work, which never waits on the socket) has returned: once it returns, no byte
    /// reaches the accumulator and no frame its callback. Any thread but the capture thread.
    void close();

    /// Whether `close` has been called. Any thread.
    bool closed() const { return closed_.load(); }

  private:
    FrameAccumulator accumulator_;
    std::atomic<bool> closed_{false};
    std::atomic<int> delivering_{0};
};

}  // namespace mic::helper::detail
