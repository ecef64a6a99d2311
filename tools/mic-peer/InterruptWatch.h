#pragma once

#include <signal.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace mic::tools {

/// Turns SIGINT, SIGTERM and SIGHUP into an orderly stop: instead of ending the process (and
/// leaving the token folder behind), a signal sets a flag and runs the stop action registered at
/// the time, which ends the conversation with the helper so that every wait returns soon.
///
///     InterruptWatch interrupts;  // first thing in main, before any other thread
///     InterruptWatch::Registration stop(interrupts, [&socket] { socket.shutdownWrite(); });
///     ...
///     if (interrupts.requested()) return 130;
///
/// The signals stay blocked in every thread made afterwards, and in programs started afterwards,
/// which inherit the mask: a helper started by mic-peer is not ended by the terminal's Ctrl-C but
/// by mic-peer closing the connection. One watcher thread waits for the signals with sigwait;
/// `requested` may be read on any thread.
class InterruptWatch {
  public:
    /// While it lives, `action` is what a signal runs, on the watcher thread. Destroying it waits
    /// for an action that is running, so what the action refers to may go right after.
    class Registration {
      public:
        Registration(InterruptWatch& watch, std::function<void()> action);
        ~Registration();
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;

      private:
        InterruptWatch& watch_;
    };

    /// Blocks the signals in the calling thread and starts the watcher. Call it on the main thread
    /// before any other thread exists, or threads made earlier may still take a signal.
    InterruptWatch();
    /// Stops the watcher (waking it with a SIGHUP sent to its thread alone); the signals stay
    /// blocked.
    ~InterruptWatch();

    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    /// True once one of the signals has come. Any thread.
    bool requested() const { return requested_.load(); }

  private:
    void watch();

    sigset_t signals_;
    std::atomic<bool> requested_{false};
    std::atomic<bool> ending_{false};
    std::mutex mutex_;
    std::function<void()> action_;
    std::thread watcher_;
};

}  // namespace mic::tools
