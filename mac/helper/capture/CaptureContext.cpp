#include "mac/helper/capture/CaptureContext.h"

#include <thread>
#include <utility>

namespace mic::helper::detail {

CaptureContext::CaptureContext(std::int32_t frameBytes, FrameAccumulator::OnFrame onFrame)
    : accumulator_(frameBytes, std::move(onFrame)) {}

bool CaptureContext::deliver(std::span<const std::uint8_t> bytes) {
    // Announced before `closed_` is read, and `close` sets `closed_` before it reads the count
    // (both sequentially consistent): either this call sees the close, or the close sees this call
    // and waits for it.
    delivering_.fetch_add(1);
    const bool wanted = !closed_.load();
    if (wanted && !bytes.empty()) {
        accumulator_.push(bytes);
    }
    delivering_.fetch_sub(1);
    return wanted;
}

void CaptureContext::close() {
    closed_.store(true);
    while (delivering_.load() > 0) {
        std::this_thread::yield();
    }
}

}  // namespace mic::helper::detail
