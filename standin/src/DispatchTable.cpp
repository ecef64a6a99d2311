#include "DispatchTable.h"

#include <pthread.h>

#include <algorithm>
#include <utility>

#include "Fatal.h"
#include "Machine.h"

namespace standin::detail {

namespace {

/// How long serveMainUntil sleeps without looking at its condition when no block arrives: short
/// enough for a test's wait, long enough that a waiting main thread costs next to nothing.
constexpr std::chrono::milliseconds kDoneRecheck{10};

/// The queue whose block the calling thread runs, if any.
thread_local const dispatch_queue_s* currentQueue = nullptr;

/// Runs one block as a block of `queue`.
void run(const dispatch_queue_s& queue, const dispatch_queue_s::Block& block) {
    const dispatch_queue_s* outer = std::exchange(currentQueue, &queue);
    block.work(block.context);
    currentQueue = outer;
}

}  // namespace

DispatchTable::DispatchTable() : main_("com.apple.main-thread") {}

dispatch_queue_t DispatchTable::create(const char* label) {
    auto owned = std::make_unique<dispatch_queue_s>(label == nullptr ? "" : label);
    dispatch_queue_s* queue = owned.get();
    {
        std::lock_guard lock(mutex_);
        queues_.push_back(std::move(owned));
    }
    // Never joined: the queue lives until the process exits, and its worker with it. The worker
    // names itself, as a Mac's threads do (there a thread can name only itself): one call on the
    // new thread, where naming it from here opens, writes and closes its file under /proc on the
    // creator's time.
    std::thread worker([this, queue] {
        // Thread names are cut to 15 bytes; the end of a label is what tells queues apart.
        const std::string& name = queue->label;
        pthread_setname_np(pthread_self(),
                           name.substr(name.size() > 15 ? name.size() - 15 : 0).c_str());
        serve(*queue);
    });
    worker.detach();
    return queue;
}

void DispatchTable::async(dispatch_queue_t queue, void* context, dispatch_function_t work) {
    if (queue == nullptr || work == nullptr) {
        fatal("dispatch_async_f(%p, %p, %p): the queue and the function must not be NULL",
              static_cast<void*>(queue), context, reinterpret_cast<void*>(work));
    }
    {
        std::lock_guard lock(queue->mutex);
        queue->blocks.push({work, context});
    }
    // Rung after the lock is released, so the worker does not wake only to wait for it; the
    // queue lives as long as the table, so it is still there to ring.
    queue->arrived.ring();
}

const char* DispatchTable::label(dispatch_queue_t queue) const {
    if (queue != nullptr) {
        return queue->label.c_str();
    }
    if (currentQueue != nullptr) {
        return currentQueue->label.c_str();
    }
    return isMainThread() ? main_.label.c_str() : "";
}

void DispatchTable::serveMainForever() {
    if (!isMainThread()) {
        fatal("the main queue can only be served on the main thread");
    }
    // Nothing to look at but the queue: the main thread sleeps until a block arrives, as a Mac's
    // run loop does.
    serve(main_);
}

bool DispatchTable::serveMainUntil(const std::function<bool()>& done,
                                   std::chrono::milliseconds timeout) {
    if (!isMainThread()) {
        fatal("the main queue can only be served on the main thread");
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (done()) {
            return true;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return false;
        }
        // Sleeps until a block arrives, but `done` may also turn true on another thread without
        // one: it is looked at again after kDoneRecheck at the latest.
        if (!main_.arrived.waitUntil(std::min(deadline, now + kDoneRecheck))) {
            continue;
        }
        dispatch_queue_s::Block block;
        {
            std::lock_guard lock(main_.mutex);
            // The ring of a block that drainMain or dropMain took away.
            if (main_.blocks.empty()) {
                continue;
            }
            block = main_.blocks.pop();
        }
        run(main_, block);
    }
}

std::size_t DispatchTable::drainMain() {
    if (!isMainThread()) {
        fatal("the main queue can only be served on the main thread");
    }
    BlockRing waiting;
    {
        std::lock_guard lock(main_.mutex);
        std::swap(waiting, main_.blocks);
    }
    const std::size_t count = waiting.size();
    while (!waiting.empty()) {
        run(main_, waiting.pop());
    }
    return count;
}

std::size_t DispatchTable::pendingMain() {
    std::lock_guard lock(main_.mutex);
    return main_.blocks.size();
}

void DispatchTable::dropMain() {
    std::lock_guard lock(main_.mutex);
    main_.blocks.clear();
}

void DispatchTable::serve(dispatch_queue_s& queue) {
    for (;;) {
        // One ring per block pushed, so no block waits unseen; a ring may outlive its block (the
        // main queue's drainMain and dropMain take blocks without their rings).
        queue.arrived.wait();
        dispatch_queue_s::Block block;
        {
            std::lock_guard lock(queue.mutex);
            if (queue.blocks.empty()) {
                continue;
            }
            block = queue.blocks.pop();
        }
        run(queue, block);
    }
}

}  // namespace standin::detail
