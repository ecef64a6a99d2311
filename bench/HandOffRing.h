#pragma once

// The one-hop hand-off of the benchmarks' baselines: the least a sender with a thread hop does.
// Header-only, so the baseline programs need nothing but the standard library.

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <semaphore>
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
///
/// The sender sleeps on a semaphore, as the cheapest hand-off would: a queued slot costs it one
/// wake-up and nothing more, where a condition variable's woken waiter would take the mutex back
/// against the producer. The slots' positions are two counters, each written by one thread.
class HandOffRing {
  public:
    /// Makes `slots` slots of `frameBytes` bytes and starts the sender.
    HandOffRing(int fd, std::size_t slots, std::size_t frameBytes)
        : slotCount_(slots),
          frameBytes_(frameBytes),
          slots_(slots * frameBytes),
          sender_([this, fd] { send(fd); }) {}

    ~HandOffRing() {
        ready_.release();  // Past every queued slot's: the sender ends once it has sent them.
        sender_.join();
    }

    HandOffRing(const HandOffRing&) = delete;
    HandOffRing& operator=(const HandOffRing&) = delete;

    /// The next free slot, the producer's until it queues it (the sender reads only queued
    /// slots); null when every slot is queued (the caller drops its frame) or a send has failed.
    /// Producer thread.
    std::uint8_t* take() {
        if (gone() || queued_ - sent_.load(std::memory_order_acquire) == slotCount_) {
            return nullptr;
        }
        return &slots_[queued_ % slotCount_ * frameBytes_];
    }

    /// Queues the slot `take` gave and wakes the sender. Producer thread.
    void queue() {
        ++queued_;
        queuedShared_.store(queued_, std::memory_order_release);
        ready_.release();
    }

    /// True once a send has failed. Producer thread.
    bool gone() const { return gone_.load(std::memory_order_acquire); }

  private:
    void send(int fd) {
        for (;;) {
            ready_.acquire();
            const std::size_t sent = sent_.load(std::memory_order_relaxed);
            if (sent == queuedShared_.load(std::memory_order_acquire)) {
                return;  // Woken by the destructor with nothing queued.
            }
            if (!sendAll(fd, &slots_[sent % slotCount_ * frameBytes_], frameBytes_)) {
                gone_.store(true, std::memory_order_release);
                return;
            }
            sent_.store(sent + 1, std::memory_order_release);
        }
    }

    const std::size_t slotCount_;
    const std::size_t frameBytes_;
    std::vector<std::uint8_t> slots_;
    /// Slots queued so far: the producer's own count, and the same published to the sender.
    std::size_t queued_ = 0;
    std::atomic<std::size_t> queuedShared_{0};
    /// Slots sent so far; written by the sender only.
    std::atomic<std::size_t> sent_{0};
    std::counting_semaphore<> ready_{0};
    std::atomic<bool> gone_{false};
    std::thread sender_;
};

}  // namespace mic::bench
