#pragma once

// Submitting a C++ callable to a dispatch queue. The Mac's dispatch_async takes an Objective-C
// block, which C++ has no syntax for without -fblocks; dispatch_async_f with a heap-allocated
// callable and a trampoline does the same on every platform.

#include <dispatch/dispatch.h>

#include <functional>
#include <memory>
#include <utility>

namespace mic::helper {

namespace detail {

/// Runs the callable that dispatchAsync allocated and frees it, also when it throws.
inline void runAndDeleteBlock(void* context) {
    std::unique_ptr<std::function<void()>> block(static_cast<std::function<void()>*>(context));
    (*block)();
}

}  // namespace detail

/// Queues `block` on `queue` and returns at once; the block, with what it captured, lives on the
/// heap until it has run on the queue's thread. Any thread.
inline void dispatchAsync(dispatch_queue_t queue, std::function<void()> block) {
    auto heapBlock = std::make_unique<std::function<void()>>(std::move(block));
    dispatch_async_f(queue, heapBlock.release(), &detail::runAndDeleteBlock);
}

}  // namespace mic::helper
