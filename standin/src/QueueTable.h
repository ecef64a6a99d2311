#pragma once

#include <AudioToolbox/AudioToolbox.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "OpaqueAudioQueue.h"
#include "standin/BufferFill.h"
#include "standin/Pace.h"
#include "standin/Signal.h"

namespace standin::detail {

/// The audio queues alive, by handle, and the settings that queues take when they start.
class QueueTable {
  public:
    AudioQueueRef add(std::shared_ptr<OpaqueAudioQueue> queue);
    /// The queue behind `handle`, kept alive for the caller; null for an unknown handle.
    std::shared_ptr<OpaqueAudioQueue> find(AudioQueueRef handle) const;
    /// Removes the queue behind `handle` and hands it to the caller; null for an unknown handle.
    std::shared_ptr<OpaqueAudioQueue> take(AudioQueueRef handle);
    /// Removes and disposes every queue.
    void disposeAll();
    std::size_t liveQueues() const;

    /// Buffers allocated and not freed, over all queues.
    void buffersAllocated(std::size_t count) { liveBuffers_ += count; }
    void buffersFreed(std::size_t count) { liveBuffers_ -= count; }
    std::size_t liveBuffers() const { return liveBuffers_; }

    void setSignal(const Signal& signal);
    Signal signal() const;
    /// `speed`: how many times real time a Pace::Realtime queue captures.
    void setPace(Pace pace, double speed = 1.0);
    Pace pace() const;
    double speed() const;
    void setFill(BufferFill fill);
    BufferFill fill() const;

  private:
    mutable std::mutex mutex_;
    std::unordered_map<AudioQueueRef, std::shared_ptr<OpaqueAudioQueue>> queues_;
    Signal signal_;
    Pace pace_ = Pace::Realtime;
    double speed_ = 1.0;
    BufferFill fill_ = BufferFill::Varied;
    std::atomic<std::size_t> liveBuffers_{0};
};

}  // namespace standin::detail
