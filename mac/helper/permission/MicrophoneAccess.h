#pragma once

#include <functional>

#include "mac/protocol/message/status/AuthStatus.h"

namespace mic::helper {

/// The system's microphone authorisation for this application, as the session uses it.
class MicrophoneAccess {
  public:
    using OnResult = std::function<void(protocol::AuthStatus)>;

    virtual ~MicrophoneAccess() = default;

    /// The current authorisation, asked of the system on every call. Any thread; never prompts.
    virtual protocol::AuthStatus status() const = 0;

    /// Calls `onResult` exactly once with the authorisation: at once on the calling thread when the
    /// system has decided, else from the permission completion thread after the user has answered
    /// the prompt that this call shows on the main thread. Returns at once either way.
    virtual void request(OnResult onResult) const = 0;

    /// Posts the opening of the microphone privacy settings pane to the main thread and returns at
    /// once; nothing learns whether the pane opened.
    virtual void settings() const = 0;
};

}  // namespace mic::helper
