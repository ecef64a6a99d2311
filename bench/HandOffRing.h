#pragma once

// The one-hop hand-off of the benchmarks' baselines: the least a sender with a thread hop does.
// Header-only, so the baseline programs need nothing but the standard library.

#include <sys/socket.h>

#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace mic::bench {

/// Sends `size` bytes from `bytes` on `fd`, continuing partial sends; false when the connection
/// fails. Any thread.
inline bool sendAll(int fd, const std::uint8_t* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t count = ::send(fd, bytes, size, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        bytes += count;
        size -= std::size_t(count);
    }
    return true;
}

/// A fixed ring of preallocated frame slots between one producer thread and a sender thread of
/// its own, which sends each queued slot with one send on `fd`. The producer takes a free slot
/// with `take`, fills it and `queue`s it; destruction sends what is queued and joins the sender.
/// Owns its slots and its thread, not the descriptor.
class HandOffRing {
  public:
    /// Makes `slots` slots of `frameBytes` bytes and starts the sender.
    HandOffRing(int fd, std::size_t slots, std::size_t frameBytes)
        : slotCount_(slots),
          frameBytes_(frameBytes),
          slots_(slots * frameBytes),
          sender_([this, fd] { send(fd); }) {}

    ~HandOffRing() {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        ready_.notify_one();
        sender_.join();
    }

    HandOffRing(const HandOffRing&) = delete;
    HandOffRing& operator=(const HandOffRing&) = delete;

    /// The next free slot, the producer's until it queues it (the sender reads only queued
    /// slots); null when every slot is queued (the caller drops its frame) or a send has failed.
    std::uint8_t* take() {
        std::lock_guard lock(mutex_);
        if (gone_ || queued_ == slotCount_) {
            return nullptr;
        }
        return &slots_[(head_ + queued_) % slotCount_ * frameBytes_];
    }

    /// Queues the slot `take` gave and wakes the sender.
    void queue() {
        {
            std::lock_guard lock(mutex_);
            ++queued_;
        }
        ready_.notify_one();
    }

    /// True once a send has failed. Producer thread.
    bool gone() {
        std::lock_guard lock(mutex_);
        return gone_;
    }

  private:
    void send(int fd) {
        std::unique_lock lock(mutex_);
        for (;;) {
            ready_.wait(lock, [this] { return queued_ > 0 || finished_; });
            if (queued_ == 0) {
                return;
            }
            const std::size_t slot = head_;
            lock.unlock();
            const bool sent = sendAll(fd, &slots_[slot * frameBytes_], frameBytes_);
            lock.lock();
            if (!sent) {
                gone_ = true;
                return;
            }
            head_ = (head_ + 1) % slotCount_;
            --queued_;
        }
    }

    const std::size_t slotCount_;
    const std::size_t frameBytes_;
    std::vector<std::uint8_t> slots_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::size_t head_ = 0;
    std::size_t queued_ = 0;
    bool finished_ = false;
    bool gone_ = false;
    std::thread sender_;
};

}  // namespace mic::bench
