/*
 * Keeps the live queues by handle, and the settings queues take when they start, under one mutex.
 * find and take hand out shared ownership, so a queue in use by one call stays alive if another
 * takes it.
 */
#include "QueueTable.h"

#include <utility>

namespace standin::detail {

AudioQueueRef QueueTable::add(std::shared_ptr<OpaqueAudioQueue> queue) {
    // The handle is the queue's own address, read before the pointer is moved into the map.
    const AudioQueueRef handle = queue.get();
    std::lock_guard lock(mutex_);
    queues_.emplace(handle, std::move(queue));
    return handle;
}

std::shared_ptr<OpaqueAudioQueue> QueueTable::find(AudioQueueRef handle) const {
    std::lock_guard lock(mutex_);
    const auto found = queues_.find(handle);
    return found == queues_.end() ? nullptr : found->second;
}

std::shared_ptr<OpaqueAudioQueue> QueueTable::take(AudioQueueRef handle) {
    std::lock_guard lock(mutex_);
    const auto found = queues_.find(handle);
    if (found == queues_.end()) {
        return nullptr;
    }
    // Moved out before the erase, so the caller gets the table's reference rather than a copy.
    std::shared_ptr<OpaqueAudioQueue> queue = std::move(found->second);
    queues_.erase(found);
    return queue;
}

void QueueTable::disposeAll() {
    std::unordered_map<AudioQueueRef, std::shared_ptr<OpaqueAudioQueue>> queues;
    {
        std::lock_guard lock(mutex_);
        // Swapped out under the lock and disposed after it, so no dispose, which ends a capture
        // thread, runs while the mutex is held.
        queues.swap(queues_);
    }
    for (auto& entry : queues) {
        entry.second->dispose();
    }
}

std::size_t QueueTable::liveQueues() const {
    std::lock_guard lock(mutex_);
    return queues_.size();
}

void QueueTable::setSignal(const Signal& signal) {
    std::lock_guard lock(mutex_);
    signal_ = signal;
}

Signal QueueTable::signal() const {
    std::lock_guard lock(mutex_);
    return signal_;
}

void QueueTable::setPace(Pace pace, double speed) {
    std::lock_guard lock(mutex_);
    pace_ = pace;
    speed_ = speed;
}

Pace QueueTable::pace() const {
    std::lock_guard lock(mutex_);
    return pace_;
}

double QueueTable::speed() const {
    std::lock_guard lock(mutex_);
    return speed_;
}

void QueueTable::setFill(BufferFill fill) {
    std::lock_guard lock(mutex_);
    fill_ = fill;
}

BufferFill QueueTable::fill() const {
    std::lock_guard lock(mutex_);
    return fill_;
}

}  // namespace standin::detail
