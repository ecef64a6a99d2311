/*
 * Builds a capture context's accumulator, and closes the context by raising its flag, then
 * yielding until every delivery under way has left.
 */
#include "mac/helper/capture/CaptureContext.h"

#include <thread>
#include <utility>

namespace mic::helper::detail {

CaptureContext::CaptureContext(std::int32_t frameBytes, FrameAccumulator::OnFrame onFrame)
    : accumulator_(frameBytes, std::move(onFrame)) {}

void CaptureContext::close() {
    closed_.store(true);
    // The count is read only after the flag is stored, so any deliver that missed the flag is
    // counted here and waited for.
    while (delivering_.load() > 0) {
        std::this_thread::yield();
    }
}

}  // namespace mic::helper::detail
