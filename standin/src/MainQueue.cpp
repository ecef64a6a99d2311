/*
 * Exposes the simulated main queue by forwarding running until a condition holds, draining, and
 * counting pending work to the process-wide dispatch table.
 */
#include "standin/MainQueue.h"

#include "DispatchTable.h"
#include "Machine.h"

namespace standin {

bool MainQueue::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    return detail::dispatchTable().serveMainUntil(done, timeout);
}

std::size_t MainQueue::drain() {
    return detail::dispatchTable().drainMain();
}

std::size_t MainQueue::pending() {
    return detail::dispatchTable().pendingMain();
}

}  // namespace standin
