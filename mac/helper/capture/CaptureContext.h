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
///     context->close();  // session queue: no frame, no buffer back from now on
class CaptureContext {
  public:
    /// A capture that is wanted, with a new accumulator for frames of `frameBytes` bytes. Throws
    /// what FrameAccumulator's constructor throws.
    CaptureContext(std::int32_t frameBytes, FrameAccumulator::OnFrame onFrame);

    CaptureContext(const CaptureContext&) = delete;
    CaptureContext& operator=(const CaptureContext&) = delete;

    /// Hands `bytes` (possibly none) to the accumulator, whose callback gets every frame they
    /// complete, and then calls `giveBack` (which gives the queue its buffer back), both only while
    /// the context is open: a closed context does neither, and a close that comes while the bytes
    /// are handed on stops the give-back too. Both happen inside the window that `close` waits
    /// for, so nothing is handed on or given back once `close` has returned. Returns whether
    /// `giveBack` ran. `giveBack` must not wait for the session queue. The queue's capture thread.
    template <typename GiveBack>
    bool deliver(std::span<const std::uint8_t> bytes, GiveBack giveBack);

    /// Marks the capture as no longer wanted and waits until a `deliver` under way (at most one
    /// callback's work, which never waits on the socket) has returned: once it returns, no byte
    /// reaches the accumulator, no frame its callback and no buffer its queue. Any thread but the
    /// capture thread.
    void close();

    /// Whether `close` has been called. Any thread.
    bool closed() const { return closed_.load(); }

  private:
    /// Counts one `deliver` under way from construction to destruction, also when the callback
    /// throws, so that `close` never waits for a delivery that has left.
    class Delivering {
      public:
        explicit Delivering(std::atomic<int>& count) : count_(count) { count_.fetch_add(1); }
        ~Delivering() { count_.fetch_sub(1); }
        Delivering(const Delivering&) = delete;
        Delivering& operator=(const Delivering&) = delete;

      private:
        std::atomic<int>& count_;
    };

    FrameAccumulator accumulator_;
    std::atomic<bool> closed_{false};
    std::atomic<int> delivering_{0};
};

template <typename GiveBack>
bool CaptureContext::deliver(std::span<const std::uint8_t> bytes, GiveBack giveBack) {
    // Announced before `closed_` is read, and `close` sets `closed_` before it reads the count
    // (both sequentially consistent): either this call sees the close, or the close sees this call
    // and waits for it, give-back included.
    const Delivering delivering(delivering_);
    if (closed_.load()) {
        return false;
    }
    if (!bytes.empty()) {
        accumulator_.push(bytes);
    }
    // Read again: a capture closed while its frames were handed on has no use for the buffer, and
    // a queue that could not be stopped runs dry instead of recording on for nobody.
    if (closed_.load()) {
        return false;
    }
    giveBack();
    return true;
}

}  // namespace mic::helper::detail
