#pragma once

#include <CoreAudio/CoreAudio.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <variant>

#include "standin/Device.h"

namespace standin {

/// A change of the simulated Mac that a scenario applies some time after the reset (or the start of
/// the process), or after the first property listener registered since then, followed by the
/// notifications the real system would send.
struct TimedChange {
    /// What `at` counts from.
    enum class From {
        /// The reset, or the start of the process.
        Start,
        /// The first property listener registered since the reset, however long the process takes
        /// to start listening.
        Listening,
    };

    /// Removes the device with this id (nothing happens when there is none).
    struct RemoveDevice {
        AudioObjectID id = 0;
        bool operator==(const RemoveDevice&) const = default;
    };
    /// Sets the default input device (none: no default).
    struct SetDefault {
        std::optional<AudioObjectID> id;
        bool operator==(const SetDefault&) const = default;
    };
    /// Sends a change notification for a property of the system object without changing it.
    struct Notify {
        AudioObjectPropertySelector selector = kAudioHardwarePropertyDevices;
        bool operator==(const Notify&) const = default;
    };
    /// Sets the microphone authorisation status.
    struct SetPermission {
        std::intptr_t status = 0;
        bool operator==(const SetPermission&) const = default;
    };

    /// A `Device` adds the device, or replaces the one with the same id.
    using Change = std::variant<Device, RemoveDevice, SetDefault, Notify, SetPermission>;

    std::chrono::milliseconds at{0};
    Change change;
    From from = From::Start;

    bool operator==(const TimedChange&) const = default;
};

}  // namespace standin
