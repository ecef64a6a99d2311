#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "Eventually.h"
#include "mac/helper/Dispatch.h"
#include "standin/Mac.h"

namespace {

using standin::testing::eventually;

TEST(DispatchAsync, RunsTheCallableOnTheQueueInOrderAndFreesIt) {
    standin::Mac::reset();
    dispatch_queue_t queue = dispatch_queue_create("test.dispatch-async", nullptr);
    auto order = std::make_shared<std::vector<int>>();
    auto mutex = std::make_shared<std::mutex>();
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
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ((*order)[static_cast<std::size_t>(i)], i);
    }
}

}  // namespace
