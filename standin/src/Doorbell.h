#pragma once

#include <semaphore.h>

#include <cerrno>
#include <chrono>
#include <ctime>

namespace standin::detail {

/// Wakes a thread that sleeps until something arrives: a counting semaphore, one ring per thing.
/// A ring while nobody sleeps is kept, so the next wait returns at once; a wait may also find a
/// ring whose thing is already gone, so waiters look again at what they wait for.
///
/// Why not a condition variable: a thread woken from one takes its mutex back marked as contended,
/// so its next unlock is a system call that wakes nobody, once per wake-up. Here a ring with
/// nobody asleep, a wait that finds a ring, and the lock around the waiter's data stay in user
/// space; a wake-up costs the one call that wakes and the one that sleeps.
///
/// Any thread; not copyable.
class Doorbell {
  public:
    Doorbell() { ::sem_init(&semaphore_, 0, 0); }
    ~Doorbell() { ::sem_destroy(&semaphore_); }
    Doorbell(const Doorbell&) = delete;
    Doorbell& operator=(const Doorbell&) = delete;

    /// Wakes one sleeper, or the next thread that waits.
    void ring() { ::sem_post(&semaphore_); }

    /// Sleeps until a ring, and takes it.
    void wait() {
        while (::sem_wait(&semaphore_) != 0 && errno == EINTR) {
        }
    }

    /// Sleeps until a ring, which it takes (true), or until `deadline` (false).
    bool waitUntil(std::chrono::steady_clock::time_point deadline) {
        // The steady clock is CLOCK_MONOTONIC.
        const auto since =
            std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch())
                .count();
        const timespec due{static_cast<std::time_t>(since / 1'000'000'000),
                           static_cast<long>(since % 1'000'000'000)};
        for (;;) {
            if (::sem_clockwait(&semaphore_, CLOCK_MONOTONIC, &due) == 0) {
                return true;
            }
            if (errno != EINTR) {
                return false;
            }
        }
    }

  private:
    sem_t semaphore_;
};

}  // namespace standin::detail
