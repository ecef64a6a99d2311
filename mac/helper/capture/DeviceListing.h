#pragma once

#include <functional>

#include "mac/protocol/message/Devices.h"

namespace mic::helper {

/// The audio input devices as the session sees them: listed on request, and watched for changes
/// while the session runs. `DeviceRegistry` is the one the helper uses; tests of the session may
/// pass their own.
class DeviceListing {
  public:
    /// Runs once per device change, on a thread of the implementation's choosing (the registry's:
    /// the audio system's notification thread).
    using Listener = std::function<void()>;

    virtual ~DeviceListing() = default;

    /// The audio input devices and the default input device, asked afresh. Any thread; several
    /// calls may run at once. Never throws for a failure of the audio system.
    virtual protocol::Devices devices() const = 0;

    /// Replaces any listener given before with `listener`. Session queue; never from inside a
    /// listener.
    virtual void startListening(Listener listener) = 0;

    /// After it returns the listener never runs again, so what it uses may be destroyed. Does
    /// nothing when not listening. Session queue; never from inside a listener.
    virtual void stopListening() = 0;
};

}  // namespace mic::helper
