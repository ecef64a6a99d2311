#include <dispatch/dispatch.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "standin/Mac.h"
#include "standin/MainQueue.h"
#include "tests/support/Eventually.h"

namespace {

using namespace std::chrono_literals;
using mic::test::eventually;

// Written by blocks and read by the test thread, so every access takes mutex.
struct Ran {
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
};

// Context for one block: where to record, and which index to record. It must outlive the block.
struct MainStep {
    Ran* ran;
    int index;
};

void recordOnMain(void* context) {
    auto* step = static_cast<MainStep*>(context);
    std::lock_guard lock(step->ran->mutex);
    step->ran->order.push_back(step->index);
    step->ran->threads.push_back(std::this_thread::get_id());
}

// Runs on a queue of its own and sends one block per step to the main queue. The steps vector is
// not resized afterwards, so each &step stays valid.
void submitSteps(void* context) {
    for (MainStep& step : *static_cast<std::vector<MainStep>*>(context)) {
        dispatch_async_f(dispatch_get_main_queue(), &step, recordOnMain);
    }
}

TEST(MainQueue, BlocksWaitForTheMainThreadThenRunThereInOrder) {
    standin::Mac::reset();
    Ran ran;
    std::vector<MainStep> steps{{&ran, 0}, {&ran, 1}, {&ran, 2}};
    // The blocks are sent from another thread, so the test waits until all three are pending
    // before it serves them.
    dispatch_async_f(dispatch_queue_create("test.sender", nullptr), &steps, submitSteps);
    ASSERT_TRUE(eventually([] { return standin::MainQueue::pending() == 3; }));
    {
        std::lock_guard lock(ran.mutex);
        // Nothing has run yet: only this thread serves the main queue, and it has not served it.
        EXPECT_TRUE(ran.order.empty());
    }

    ASSERT_TRUE(standin::MainQueue::runUntil(
        [&] {
            std::lock_guard lock(ran.mutex);
            return ran.order.size() == 3;
        },
        10s));
    std::lock_guard lock(ran.mutex);
    EXPECT_EQ(ran.order, (std::vector<int>{0, 1, 2}));
    // Each block ran on this thread, the one that called runUntil.
    for (const std::thread::id thread : ran.threads) {
        EXPECT_EQ(thread, std::this_thread::get_id());
    }
}

TEST(MainQueue, RunUntilGivesUpWhenTheConditionNeverHolds) {
    standin::Mac::reset();
    // The condition is never true, so runUntil returns false once 5 ms have passed.
    EXPECT_FALSE(standin::MainQueue::runUntil([] { return false; }, 5ms));
}

// Adds a second block to the main queue while the first is being served.
void submitAnotherToMain(void* context) {
    dispatch_async_f(dispatch_get_main_queue(), context, recordOnMain);
}

TEST(MainQueue, DrainRunsOnlyTheBlocksWaitingNow) {
    standin::Mac::reset();
    Ran ran;
    MainStep step{&ran, 7};
    dispatch_async_f(dispatch_get_main_queue(), &step, submitAnotherToMain);
    // drain runs only the one block waiting when it started. The block that one adds waits for the
    // next drain, which records index 7.
    EXPECT_EQ(standin::MainQueue::drain(), 1u);
    EXPECT_EQ(standin::MainQueue::pending(), 1u);
    EXPECT_EQ(standin::MainQueue::drain(), 1u);
    std::lock_guard lock(ran.mutex);
    EXPECT_EQ(ran.order, std::vector<int>{7});
}

void neverRuns(void*) {
    ADD_FAILURE() << "a dropped block ran";
}

// neverRuns fails the test if it is called, so the dropped block is shown to be gone.
TEST(MainQueue, ResetDropsWaitingBlocks) {
    standin::Mac::reset();
    dispatch_async_f(dispatch_get_main_queue(), nullptr, neverRuns);
    standin::Mac::reset();
    EXPECT_EQ(standin::MainQueue::pending(), 0u);
    EXPECT_EQ(standin::MainQueue::drain(), 0u);
}

// The first drain and the reset each take a block away. The test then checks that neither runs
// anything later and that neither keeps the next real block from being served.
TEST(MainQueue, BlocksTakenAwayLeaveNothingToRun) {
    standin::Mac::reset();
    Ran ran;
    MainStep first{&ran, 1};
    MainStep second{&ran, 2};
    dispatch_async_f(dispatch_get_main_queue(), &first, recordOnMain);
    EXPECT_EQ(standin::MainQueue::drain(), 1u);
    dispatch_async_f(dispatch_get_main_queue(), nullptr, neverRuns);
    standin::Mac::reset();
    // Each block taken away by the drain or the reset was announced to the serving thread; serving
    // finds those announcements with nothing behind them and runs nothing for them.
    EXPECT_FALSE(standin::MainQueue::runUntil([] { return false; }, 50ms));
    dispatch_async_f(dispatch_get_main_queue(), &second, recordOnMain);
    const auto ranTwo = [&ran] {
        std::lock_guard lock(ran.mutex);
        return ran.order.size() == 2;
    };
    ASSERT_TRUE(standin::MainQueue::runUntil(ranTwo, 10s));
    EXPECT_EQ(standin::MainQueue::pending(), 0u);
    std::lock_guard lock(ran.mutex);
    EXPECT_EQ(ran.order, (std::vector<int>{1, 2}));
}

TEST(MainQueueDeathTest, ServingOffTheMainThreadAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // drain called on a plain std::thread must die with a message that contains 'main thread'. The
    // threadsafe style runs the death test in a freshly executed copy of the test binary.
    EXPECT_DEATH(std::thread([] { standin::MainQueue::drain(); }).join(), "main thread");
}

}  // namespace
