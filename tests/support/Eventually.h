#pragma once

// Bounded waits on a condition, for tests that wait for another thread or process:
//
//     ASSERT_TRUE(mic::test::eventually([&] { return writer.failed(); }));
//
// Header-only; any test may use it.

#include <chrono>
#include <thread>

namespace mic::test {

/// Checks `condition` every millisecond until it holds or `timeout` has passed; returns its last
/// value. The timeout only bounds a test that is going to fail anyway: it is never what a test
/// measures.
template <typename Condition>
bool eventually(Condition condition,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(10'000)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace mic::test
