#pragma once

#include <chrono>

namespace standin {

/// What the simulated user answers to the microphone prompt, and after how long.
struct PromptAnswer {
    enum class Kind {
        /// Access is granted: the authorisation becomes 3 (authorized).
        Grant,
        /// Access is denied: the authorisation becomes 2 (denied).
        Deny,
        /// The user never answers: the completion never runs (until a reset drops it).
        Never,
    };

    Kind kind = Kind::Grant;
    std::chrono::milliseconds delay{0};

    bool operator==(const PromptAnswer&) const = default;
};

}  // namespace standin
