/*
 * Tests the standin layer's libdispatch. Serial queues must run blocks one at a time, in
 * submission order, on a thread of their own, and separate queues must run independently.
 * Submitting must never run a block inline, labels must name queues and the current queue, and a
 * null queue must abort. Blocks are function pointers with a void* context. Record and LabelProbe
 * carry what the blocks saw back to the test under a mutex, and eventually() waits for the result.
 */
#include <dispatch/dispatch.h>
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "standin/Mac.h"
#include "tests/support/Eventually.h"

namespace {

using mic::test::eventually;

/// What the blocks of one test saw, shared between the queue's thread and the test.
struct Record {
    std::mutex mutex;
    std::vector<int> order;
    std::set<std::thread::id> threads;
    // inside counts the blocks currently in recordStep. A block that enters while it is non-zero
    // sets overlapped.
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
};

// Context for one block: the shared record and the block's position in submission order.
struct Step {
    Record* record;
    int index;
};

void recordStep(void* context) {
    auto* step = static_cast<Step*>(context);
    Record& record = *step->record;
    if (record.inside.fetch_add(1) != 0) {
        record.overlapped = true;
    }
    // Last: once the test sees the final entry, the block touches the record no more.
    std::lock_guard lock(record.mutex);
    record.inside.fetch_sub(1);
    record.order.push_back(step->index);
    record.threads.insert(std::this_thread::get_id());
}

TEST(Dispatch, SerialQueueRunsBlocksOneAtATimeInSubmissionOrderOffTheMainThread) {
    standin::Mac::reset();
    dispatch_queue_t queue = dispatch_queue_create("test.serial", DISPATCH_QUEUE_SERIAL);
    Record record;
    std::vector<Step> steps;
    constexpr int kBlocks = 2000;
    for (int i = 0; i < kBlocks; ++i) {
        steps.push_back({&record, i});
    }
    // steps is filled completely first, so its storage is never reallocated while queued blocks
    // hold pointers into it.
    for (int i = 0; i < kBlocks; ++i) {
        dispatch_async_f(queue, &steps[static_cast<std::size_t>(i)], recordStep);
    }
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(record.mutex);
        return record.order.size() == kBlocks;
    }));

    std::lock_guard lock(record.mutex);
    std::vector<int> expected(kBlocks);
    for (int i = 0; i < kBlocks; ++i) {
        expected[static_cast<std::size_t>(i)] = i;
    }
    EXPECT_EQ(record.order, expected);
    EXPECT_FALSE(record.overlapped);
    // One thread ran all 2000 blocks, and it was not the test's thread.
    ASSERT_EQ(record.threads.size(), 1u);
    EXPECT_NE(*record.threads.begin(), std::this_thread::get_id());
}

void waitOnLatch(void* context) {
    static_cast<std::latch*>(context)->wait();
}
void countDownLatch(void* context) {
    static_cast<std::latch*>(context)->count_down();
}

// If both queues shared one thread, the first block would wait on released forever and done would
// never count down.
TEST(Dispatch, EachQueueHasAThreadOfItsOwn) {
    standin::Mac::reset();
    dispatch_queue_t first = dispatch_queue_create("test.first", DISPATCH_QUEUE_SERIAL);
    dispatch_queue_t second = dispatch_queue_create("test.second", DISPATCH_QUEUE_SERIAL);
    std::latch released(1);
    std::latch done(1);
    // The first queue's block can only end once the second queue's block has run.
    dispatch_async_f(first, &released, waitOnLatch);
    dispatch_async_f(first, &done, countDownLatch);
    dispatch_async_f(second, &released, countDownLatch);
    ASSERT_TRUE(eventually([&] { return done.try_wait(); }));
}

TEST(Dispatch, SubmittingReturnsBeforeTheBlockRuns) {
    standin::Mac::reset();
    dispatch_queue_t queue = dispatch_queue_create("test.async", DISPATCH_QUEUE_SERIAL);
    std::latch gate(1);
    std::latch done(1);
    dispatch_async_f(queue, &gate, waitOnLatch);  // would never return if it ran inline
    dispatch_async_f(queue, &done, countDownLatch);
    // done cannot have counted down yet, because the first block is still waiting on gate.
    EXPECT_FALSE(done.try_wait());
    gate.count_down();
    ASSERT_TRUE(eventually([&] { return done.try_wait(); }));
}

struct LabelProbe {
    std::mutex mutex;
    std::string seen;
    bool ran = false;
};

void readCurrentLabel(void* context) {
    auto* probe = static_cast<LabelProbe*>(context);
    std::lock_guard lock(probe->mutex);
    // DISPATCH_CURRENT_QUEUE_LABEL asks for the label of the queue running this block.
    probe->seen = dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL);
    probe->ran = true;
}

TEST(Dispatch, LabelsNameTheQueueAndTheCurrentQueue) {
    standin::Mac::reset();
    dispatch_queue_t session = dispatch_queue_create("com.example.mic.session", nullptr);
    dispatch_queue_t unnamed = dispatch_queue_create(nullptr, nullptr);
    EXPECT_STREQ(dispatch_queue_get_label(session), "com.example.mic.session");
    // A queue made with a null label reports an empty string. The main queue, and the test's
    // thread asked as the current queue, report com.apple.main-thread.
    EXPECT_STREQ(dispatch_queue_get_label(unnamed), "");
    EXPECT_STREQ(dispatch_queue_get_label(dispatch_get_main_queue()), "com.apple.main-thread");
    EXPECT_STREQ(dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL), "com.apple.main-thread");

    LabelProbe probe;
    dispatch_async_f(session, &probe, readCurrentLabel);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(probe.mutex);
        return probe.ran;
    }));
    std::lock_guard lock(probe.mutex);
    EXPECT_EQ(probe.seen, "com.example.mic.session");

    std::string elsewhere;
    // A plain thread belongs to no queue, so the current label is empty. nullptr is the same value
    // DISPATCH_CURRENT_QUEUE_LABEL passes.
    std::thread([&elsewhere] { elsewhere = dispatch_queue_get_label(nullptr); }).join();
    EXPECT_EQ(elsewhere, "");
}

void doNothing(void*) {}

TEST(DispatchDeathTest, SubmittingToNoQueueAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child aborts with a message containing the text matched here.
    EXPECT_DEATH(dispatch_async_f(nullptr, nullptr, doNothing), "must not be NULL");
}

}  // namespace
