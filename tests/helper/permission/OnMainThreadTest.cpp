/*
 * Checks that onMainThread, called from a worker thread, only queues its blocks: none of them runs
 * until the main thread serves standin::MainQueue, and then all of them run there in the order
 * they were posted.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "mac/helper/permission/OnMainThread.h"
#include "standin/Mac.h"
#include "standin/MainQueue.h"

namespace mic::helper {
namespace {

using namespace std::chrono_literals;

TEST(OnMainThread, RunsBlocksLaterOnTheMainThreadInOrder) {
    standin::Mac::reset();
    const std::thread::id mainThread = std::this_thread::get_id();
    std::mutex mutex;
    std::vector<int> ran;
    std::vector<std::thread::id> threads;

    // Posted from another thread, as the session queue does.
    std::thread poster([&mutex, &ran, &threads] {
        for (int i = 0; i < 3; ++i) {
            onMainThread([&mutex, &ran, &threads, i] {
                std::lock_guard lock(mutex);
                ran.push_back(i);
                threads.push_back(std::this_thread::get_id());
            });
        }
    });
    // Joined before checking, so all three posts have returned before the test looks at `ran`.
    poster.join();
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(ran.empty());  // Nothing runs until the main thread serves the queue.
    }

    // runUntil serves the queue on this thread, the one recorded as mainThread, until the
    // predicate holds or 10 s pass.
    ASSERT_TRUE(standin::MainQueue::runUntil(
        [&mutex, &ran] {
            std::lock_guard lock(mutex);
            return ran.size() == 3;
        },
        10s));
    std::lock_guard lock(mutex);
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(threads, (std::vector<std::thread::id>(3, mainThread)));
}

}  // namespace
}  // namespace mic::helper
