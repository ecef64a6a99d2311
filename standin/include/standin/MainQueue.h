#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

namespace standin {

/// Lets a test's main thread serve the main dispatch queue for a while, since a test cannot enter
/// the application's run loop, which never returns. Main thread only (aborts elsewhere).
///
///     ASSERT_TRUE(standin::MainQueue::runUntil([&] { return answered.load(); }, 5s));
class MainQueue {
  public:
    MainQueue() = delete;

    /// Runs main-queue blocks as they come until `done()` is true or `timeout` has passed; `done`
    /// is checked before and after each block and, while no block comes, every 10 ms. Returns the
    /// last value of `done()`.
    static bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

    /// Runs the blocks waiting now (not those they submit) and returns how many ran.
    static std::size_t drain();

    /// The number of blocks waiting on the main queue. Any thread.
    static std::size_t pending();
};

}  // namespace standin
