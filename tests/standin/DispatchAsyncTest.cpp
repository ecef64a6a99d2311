/*
 * Tests mic::helper::dispatchAsync, which queues a C++ callable on a dispatch queue. The callables
 * must run in submission order and be destroyed once run. Both tests observe this through
 * shared_ptr ownership rather than by signalling from the blocks.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "mac/helper/Dispatch.h"
#include "standin/Mac.h"
#include "tests/support/Eventually.h"

namespace {

using mic::test::eventually;

TEST(DispatchAsync, RunsTheCallableOnTheQueueInOrderAndFreesIt) {
    standin::Mac::reset();
    dispatch_queue_t queue = dispatch_queue_create("test.dispatch-async", nullptr);
    auto order = std::make_shared<std::vector<int>>();
    auto mutex = std::make_shared<std::mutex>();
    // order and mutex are captured by value, so each queued callable holds a reference to order
    // until it is destroyed.
    for (int i = 0; i < 100; ++i) {
        mic::helper::dispatchAsync(queue, [order, mutex, i] {
            std::lock_guard lock(*mutex);
            order->push_back(i);
        });
    }
    // Every block held a reference; each is dropped once its block has run.
    ASSERT_TRUE(eventually([&] { return order.use_count() == 1; }));
    std::lock_guard lock(*mutex);
    ASSERT_EQ(order->size(), 100u);
    // Submission order 0 to 99 must also be the run order.
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ((*order)[static_cast<std::size_t>(i)], i);
    }
}

TEST(DispatchAsync, TakesAMoveOnlyCallableAndFreesItOnceItHasRun) {
    standin::Mac::reset();
    dispatch_queue_t queue = dispatch_queue_create("test.dispatch-async-move", nullptr);
    auto held = std::make_shared<int>(42);
    const std::weak_ptr<int> watch = held;
    auto seen = std::make_shared<std::atomic<int>>(0);
    // A unique_ptr makes the callable move-only: it reaches the queue without ever being copied.
    auto owned = std::make_unique<std::shared_ptr<int>>(std::move(held));
    mic::helper::dispatchAsync(queue, [owned = std::move(owned), seen] { seen->store(**owned); });

    // watch expires only once the callable and the unique_ptr it owns are destroyed. By then the
    // callable has run, so seen holds 42.
    ASSERT_TRUE(eventually([&watch] { return watch.expired(); }));
    EXPECT_EQ(seen->load(), 42);
}

}  // namespace
