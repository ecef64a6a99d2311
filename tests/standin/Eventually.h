#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace standin::testing {

/// Waits until `condition` holds, looking every millisecond, for at most `timeout`; returns whether
/// it held. For conditions that other threads make true without telling anyone.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace standin::testing
