#pragma once

#include <CoreAudio/CoreAudio.h>

#include <array>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "mac/helper/capture/DeviceListing.h"

namespace mic::helper {

/// The system properties whose changes are reported, in the order the listener is registered and
/// removed: the device list, then the default input device. Both live on the system object in the
/// global scope.
inline constexpr std::array<AudioObjectPropertySelector, 2> WATCHED{
    kAudioHardwarePropertyDevices, kAudioHardwarePropertyDefaultInputDevice};

/// The property listener registered for every selector of WATCHED. Called by the audio system on
/// its notification thread: runs the listener of the handle that `clientData` names once,
/// synchronously, and returns 0. Ignores the object and the changed addresses. Does nothing for
/// null client data, or for client data that is no longer the registered handle (a notification
/// the audio system began before the listener was removed).
OSStatus devicesChanged(AudioObjectID objectId, UInt32 addressCount,
                        const AudioObjectPropertyAddress* addresses, void* clientData) noexcept;

/// The process-wide holder of the device-change listener, and the device listing the helper uses.
///
///     DeviceRegistry::instance().startListening([&] { sendDevicesEvent(); });
///     ...
///     DeviceRegistry::instance().stopListening();
///
/// Made on first use and never destroyed, so a notification can still find it while the process
/// exits. Holds only the registered listener.
class DeviceRegistry final : public DeviceListing {
  public:
    /// Runs once per device-change notification, on the audio system's notification thread.
    using Listener = DeviceListing::Listener;

    /// The one registry. Any thread.
    static DeviceRegistry& instance();

    DeviceRegistry(const DeviceRegistry&) = delete;
    DeviceRegistry& operator=(const DeviceRegistry&) = delete;

    /// Removes any listener registered before (so at most one is ever registered), asks the audio
    /// system to call listeners on a thread of its own rather than on the main run loop, then
    /// registers `listener` with the audio system for every selector of WATCHED. A refused request
    /// or a failed registration is neither reported nor retried; the registry counts as listening
    /// all the same. Session queue; never from inside a listener.
    void startListening(Listener listener) override;

    /// Removes the registrations of the current listener, waits for a call of it that is running
    /// to finish, then gives the listener up: after it returns the listener never runs again, so
    /// what the listener uses may be destroyed. Does nothing when not listening. Session queue;
    /// never from inside a listener, which would wait for itself.
    void stopListening() override;

    /// The audio input devices and the default input device, asked of the audio system afresh.
    /// Any thread; several calls may run at once. Never throws for a failure of the audio system.
    protocol::Devices devices() const override;

  private:
    friend OSStatus devicesChanged(AudioObjectID, UInt32, const AudioObjectPropertyAddress*,
                                   void*) noexcept;

    struct Handle;

    DeviceRegistry() = default;

    // Runs the listener of the registered handle when `clientData` is its address.
    void deliver(const void* clientData);

    // NOTE: removing a property listener does not wait for a call that the audio system has
    // already begun, and the audio system holds the handle only as a raw address. A call may
    // therefore arrive after the removal, and even after the handle is gone. So the client data is
    // never trusted on its own: `deliver` runs a listener only when the client data is the address
    // of the handle registered right now, and then holds a reference on that handle while the
    // listener runs; `stopListening` unregisters the handle first and then waits until no call
    // holds it. A late call either runs on a handle kept alive for it, or finds that its handle
    // is no longer the registered one and does nothing. (Should a new handle reuse the old
    // address, the late call runs the new listener: one more full device event, which is
    // harmless.) The lock is held only to look up and to count, never while a listener runs.
    std::mutex mutex_;
    std::condition_variable released_;
    std::shared_ptr<Handle> listener_;  // Guarded by mutex_; null when not listening.
};

}  // namespace mic::helper
