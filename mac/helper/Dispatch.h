#pragma once

// Submitting a C++ callable to a dispatch queue. The Mac's dispatch_async takes an Objective-C
// block, which C++ has no syntax for without -fblocks; dispatch_async_f with a heap-allocated
// callable and a trampoline does the same on every platform.

#include <dispatch/dispatch.h>

#include <concepts>
#include <memory>
#include <type_traits>
#include <utility>

namespace mic::helper {

namespace detail {

/// What dispatchAsync takes: a callable without arguments, which it moves (or copies) to the
/// heap and then calls there as an lvalue.
template <typename Callable>
concept Runnable = std::invocable<std::add_lvalue_reference_t<std::decay_t<Callable>>>;

/// Runs the callable of type `Stored` that dispatchAsync allocated and frees it, also when it
/// throws.
template <typename Stored>
void runAndDeleteBlock(void* context) {
    std::unique_ptr<Stored> block(static_cast<Stored*>(context));
    (*block)();
}

}  // namespace detail

/// Queues `block` on `queue` and returns at once; the block, with what it captured, lives on the
/// heap until it has run on the queue's thread. When the allocation or the submission throws,
/// nothing is queued and the heap copy is freed. Any thread.
///
/// NOTE: a template rather than a std::function parameter: the callable is moved to the heap as
/// it is, in one allocation, where a std::function would be one allocation and hold the callable
/// in a second. Paths that must not allocate at all (the writer's audio frames) call
/// dispatch_async_f themselves with a context that lives elsewhere.
template <detail::Runnable Block>
void dispatchAsync(dispatch_queue_t queue, Block&& block) {
    using Stored = std::decay_t<Block>;
    auto heapBlock = std::make_unique<Stored>(std::forward<Block>(block));
    dispatch_async_f(queue, heapBlock.get(), &detail::runAndDeleteBlock<Stored>);
    // The queue's from here on; kept until then, so a submission that throws frees the block.
    static_cast<void>(heapBlock.release());
}

}  // namespace mic::helper
