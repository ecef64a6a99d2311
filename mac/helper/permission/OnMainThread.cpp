/*
 * Hands the block to the main dispatch queue through the shared dispatchAsync helper, without
 * waiting.
 */
#include "mac/helper/permission/OnMainThread.h"

#include <dispatch/dispatch.h>

#include <utility>

#include "mac/helper/Dispatch.h"

namespace mic::helper {

void onMainThread(std::function<void()> block) {
    dispatchAsync(dispatch_get_main_queue(), std::move(block));
}

}  // namespace mic::helper
