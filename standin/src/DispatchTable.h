#pragma once

#include <dispatch/dispatch.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BlockRing.h"
#include "Doorbell.h"

/// The object behind a dispatch_queue_t: a label and the blocks waiting, served one at a time by
/// the queue's worker thread (or, for the main queue, by the main thread).
struct dispatch_queue_s {
    using Block = standin::detail::BlockRing::Block;

    explicit dispatch_queue_s(std::string label) : label(std::move(label)) {}

    const std::string label;
    /// Guards `blocks`.
    std::mutex mutex;
    /// Rung once for each block pushed, after the push.
    standin::detail::Doorbell arrived;
    standin::detail::BlockRing blocks;
};

namespace standin::detail {

/// Every dispatch queue of the process; none is ever freed, as on the Mac a queue made by the
/// helper lives until the process exits.
class DispatchTable {
  public:
    DispatchTable();

    dispatch_queue_t create(const char* label);
    dispatch_queue_t mainQueue() { return &main_; }
    void async(dispatch_queue_t queue, void* context, dispatch_function_t work);
    /// The label of `queue`, or of the caller's queue for NULL.
    const char* label(dispatch_queue_t queue) const;

    /// Serves the main queue on the calling (main) thread for ever, sleeping while it is empty.
    [[noreturn]] void serveMainForever();
    /// Serves the main queue until `done()` or `timeout`; returns the last `done()`. Sleeps while
    /// the queue is empty, waking for a block, at the deadline, or to look at `done` again (it
    /// may turn true on another thread) every few milliseconds.
    bool serveMainUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    /// Runs the main-queue blocks waiting now; returns how many ran.
    std::size_t drainMain();
    std::size_t pendingMain();
    /// Drops the main-queue blocks waiting now, without running them.
    void dropMain();

  private:
    /// Runs the blocks of `queue` on the calling thread as they come, sleeping while it is empty.
    [[noreturn]] void serve(dispatch_queue_s& queue);

    dispatch_queue_s main_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<dispatch_queue_s>> queues_;
};

}  // namespace standin::detail
