#pragma once

#include <CoreAudio/CoreAudio.h>

#include <cstdint>
#include <optional>
#include <string>

namespace standin {

/// A failure injected into the platform functions: the matching calls return `status` and do
/// nothing else (CFStringCreateWithCString returns NULL).
///
///     // The first read of the stream configuration of device 41 fails.
///     standin::Faults::add({.function = "AudioObjectGetPropertyData", .status =
///     kAudioHardwareUnknownPropertyError,
///                           .count = 1, .object = 41,
///                           .selector = kAudioDevicePropertyStreamConfiguration});
struct Fault {
    /// The platform function, by its name: one of the AudioObject*, AudioQueue* functions or
    /// CFStringCreateWithCString.
    std::string function;
    /// The status the calls return; never 0.
    OSStatus status = 0;
    /// How many matching calls fail; none: every one.
    std::optional<std::uint32_t> count;
    /// Only calls on this audio object (AudioObject* functions only).
    std::optional<AudioObjectID> object;
    /// Only calls for this property selector (AudioObject* functions) or property id
    /// (AudioQueueSetProperty).
    std::optional<std::uint32_t> selector;

    bool operator==(const Fault&) const = default;
};

}  // namespace standin
