#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "standin/PromptAnswer.h"

namespace standin::detail {

/// The simulated AppKit application and workspace and AVFoundation's microphone authorisation:
/// what was asked of them, and the simulated user who answers the prompt.
class CocoaModel {
  public:
    /// Forgets the application's records, sets the authorisation and the user's answer, and drops
    /// the completions that have not begun, waiting for those that run (unless called from one).
    void reset(std::intptr_t status, const PromptAnswer& answer);

    void setActivationPolicy(std::intptr_t policy);
    std::optional<std::intptr_t> activationPolicy() const;
    void activate();
    std::size_t activations() const;
    void markRunning();
    bool running() const;

    void setStatus(std::intptr_t status);
    std::intptr_t status() const;
    void setAnswer(const PromptAnswer& answer);
    PromptAnswer answer() const;
    std::size_t prompts() const;
    std::size_t pendingCompletions() const;

    /// Runs `completion` on a thread of its own: at once with whether access is authorised when
    /// the status is decided; else after the user's answer, which sets the status first.
    void request(std::function<void(bool granted)> completion);

    /// Opens `address` when it is a URL: records it, or, while opens fail, only the attempt.
    void open(const std::string& address);
    std::vector<std::string> openedUrls() const;
    std::size_t openAttempts() const;
    void setOpenFails(bool fails);

  private:
    void complete(std::function<void(bool)> completion, bool prompted, PromptAnswer answer,
                  std::uint64_t generation);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<std::intptr_t> policy_;
    std::size_t activations_ = 0;
    bool running_ = false;
    std::intptr_t status_ = 3;
    PromptAnswer answer_;
    std::size_t prompts_ = 0;
    std::size_t pending_ = 0;
    /// Counts resets: a completion whose prompt began before one is dropped.
    std::uint64_t generation_ = 0;
    std::vector<std::string> urls_;
    std::size_t openAttempts_ = 0;
    bool openFails_ = false;
};

}  // namespace standin::detail
