#pragma once

#include <cstddef>
#include <cstdint>

#include "standin/PromptAnswer.h"

namespace standin {

/// Control of the simulated AVFoundation microphone authorisation and its prompt. Any thread.
class Permission {
  public:
    Permission() = delete;

    /// The raw authorisation status: 0 not determined, 1 restricted, 2 denied, 3 authorized, or
    /// any other value.
    static void setStatus(std::intptr_t status);
    static std::intptr_t status();

    /// How the simulated user answers the prompts shown from now on.
    static void setPromptAnswer(const PromptAnswer& answer);
    static PromptAnswer promptAnswer();

    /// The number of prompts shown since the reset: requests made while the status was 0.
    static std::size_t prompts();

    /// The number of completions that have not run yet (prompts waiting for their answer included).
    static std::size_t pendingCompletions();
};

}  // namespace standin
