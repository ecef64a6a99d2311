#pragma once

// Signals for socket tests: counting a signal's deliveries, and interrupting a thread that blocks
// in a system call.

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <string>

namespace mic::test {

namespace detail {

/// One counter per signal number; a signal handler has no other way to reach its test.
inline std::array<std::atomic<int>, 65>& signalCounts() {
    static std::array<std::atomic<int>, 65> counts{};
    return counts;
}

inline void countSignal(int signal) {
    signalCounts()[signal].fetch_add(1);
}

}  // namespace detail

/// While it exists, `signal` is counted by a handler installed without SA_RESTART, so a system
/// call that it interrupts fails with EINTR. Restores the previous handler when destroyed.
class SignalCounter {
  public:
    explicit SignalCounter(int signal) : signal_(signal) {
        detail::signalCounts()[signal_].store(0);
        struct sigaction action {};
        action.sa_handler = &detail::countSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        ::sigaction(signal_, &action, &previous_);
    }
    ~SignalCounter() { ::sigaction(signal_, &previous_, nullptr); }
    SignalCounter(const SignalCounter&) = delete;
    SignalCounter& operator=(const SignalCounter&) = delete;

    int count() const { return detail::signalCounts()[signal_].load(); }

  private:
    int signal_;
    struct sigaction previous_ {};
};

/// The system's id of the calling thread: the kernel's thread id on Linux, the thread's 64-bit id
/// on a Mac.
inline std::uint64_t currentThreadId() {
#ifdef __APPLE__
    std::uint64_t id = 0;
    ::pthread_threadid_np(nullptr, &id);
    return id;
#else
    return static_cast<std::uint64_t>(::gettid());
#endif
}

/// Whether `isSleeping` can tell: Linux shows each thread's state under /proc, a Mac has no such
/// view. A test that must wait until a thread blocks in a call skips where it cannot see that.
#ifdef __linux__
inline constexpr bool kSeesSleepingThreads = true;
#else
inline constexpr bool kSeesSleepingThreads = false;
#endif

/// True while the thread `tid` of this process sleeps in the kernel (state S), as a thread
/// blocked in recv or send does. Always false where `kSeesSleepingThreads` is false.
inline bool isSleeping(std::uint64_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t end = line.rfind(')');
    return end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'S';
}

}  // namespace mic::test
