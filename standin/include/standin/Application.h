#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace standin {

/// What the simulated AppKit application and workspace were asked to do. Any thread.
class Application {
  public:
    Application() = delete;

    /// NSApplicationActivationPolicyAccessory.
    static constexpr std::intptr_t kAccessoryPolicy = 1;

    /// The activation policy set since the reset; none when it was not set.
    static std::optional<std::intptr_t> activationPolicy();

    /// How many times the application was brought to the front since the reset.
    static std::size_t activations();

    /// Whether the main thread has entered the application's run loop.
    static bool running();

    /// The URLs the workspace opened since the reset, in order. Failed opens are not listed.
    static std::vector<std::string> openedUrls();

    /// The number of URL opens attempted since the reset, failed ones included.
    static std::size_t openAttempts();

    /// Makes every later open fail (true) or work (false, the default).
    static void setOpenFails(bool fails);
};

}  // namespace standin
