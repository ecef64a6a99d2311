#pragma once

// The device listing without an audio system, for tests of what the session does with it.

#include <mutex>
#include <utility>

#include "mac/helper/capture/DeviceListing.h"
#include "mac/protocol/message/Devices.h"

namespace mic::test {

/// A device listing that lists what the test set and calls the session's listener when the test
/// says the devices changed. Any thread.
class FakeDeviceListing final : public helper::DeviceListing {
  public:
    explicit FakeDeviceListing(protocol::Devices devices) : devices_(std::move(devices)) {}

    protocol::Devices devices() const override {
        const std::lock_guard lock(mutex_);
        return devices_;
    }

    void startListening(Listener listener) override {
        const std::lock_guard lock(listenerMutex_);
        listener_ = std::move(listener);
    }

    void stopListening() override {
        const std::lock_guard lock(listenerMutex_);
        listener_ = nullptr;
    }

    /// True while the session listens.
    bool listening() const {
        const std::lock_guard lock(listenerMutex_);
        return listener_ != nullptr;
    }

    /// Lists `devices` from now on and, while the session listens, tells it on this thread. The
    /// listener runs under a lock of its own (it lists the devices again), so it never runs after
    /// `stopListening` has returned.
    void change(protocol::Devices devices) {
        {
            const std::lock_guard lock(mutex_);
            devices_ = std::move(devices);
        }
        const std::lock_guard lock(listenerMutex_);
        if (listener_) {
            listener_();
        }
    }

  private:
    mutable std::mutex mutex_;  // Guards devices_.
    protocol::Devices devices_;
    mutable std::mutex listenerMutex_;  // Guards listener_ and is held while it runs.
    Listener listener_;
};

}  // namespace mic::test
