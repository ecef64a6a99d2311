#pragma once

#include <CoreAudio/CoreAudio.h>

#include <cstddef>
#include <optional>
#include <vector>

#include "standin/Device.h"

namespace standin {

/// Control of the simulated audio hardware: the devices of the system object, the default input
/// device and the property listeners. Each change is followed by the notifications the real system
/// would send, delivered later: on the main queue, or on the notification thread once the process
/// has set kAudioHardwarePropertyRunLoop to NULL. Any thread.
class AudioHardware {
  public:
    AudioHardware() = delete;

    /// The devices, in the system's order.
    static std::vector<Device> devices();

    /// Adds `device` at the end of the list and notifies kAudioHardwarePropertyDevices, or, when a
    /// device with its id exists, replaces that one in place and notifies, on the device, the name
    /// (global scope) and stream configuration (input scope) properties that changed. Throws
    /// std::invalid_argument for an id below 2.
    static void setDevice(const Device& device);

    /// Removes the device with `id` and notifies kAudioHardwarePropertyDevices. When it was the
    /// default input, the first remaining device with input becomes the default (or none) and
    /// kAudioHardwarePropertyDefaultInputDevice is notified too. False when there was no such
    /// device.
    static bool removeDevice(AudioObjectID id);

    /// Sets the default input device (none: no default; any id, even one no device has) and
    /// notifies kAudioHardwarePropertyDefaultInputDevice.
    static void setDefaultInput(std::optional<AudioObjectID> id);

    /// The default input device.
    static std::optional<AudioObjectID> defaultInput();

    /// Notifies a change of `selector` on the system object (global scope) without changing
    /// anything.
    static void notify(AudioObjectPropertySelector selector = kAudioHardwarePropertyDevices);

    /// Notifies a change of the property at `address` of `object` without changing anything.
    static void notify(AudioObjectID object, const AudioObjectPropertyAddress& address);

    /// The number of property listener registrations.
    static std::size_t listenerCount();

    /// Whether no notification is waiting (also for the main queue) and no listener call is
    /// running.
    static bool quiet();

    /// Whether listeners are called on the main queue, as after every reset, rather than on the
    /// notification thread, as once the process has set kAudioHardwarePropertyRunLoop to NULL.
    static bool notifiesOnMainQueue();
};

}  // namespace standin
