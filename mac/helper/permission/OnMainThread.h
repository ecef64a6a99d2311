#pragma once

#include <functional>

namespace mic::helper {

/// Queues `block` on the main queue and returns at once. The block runs later on the main thread,
/// after the blocks queued before it, once the application's run loop serves the main queue; it
/// keeps what it captured until then. Any thread.
void onMainThread(std::function<void()> block);

}  // namespace mic::helper
