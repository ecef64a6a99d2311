#pragma once

#include <CoreAudio/CoreAudio.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace standin {

/// One simulated audio device of the system object, as the control API and scenarios describe it.
///
///     standin::Device usb = standin::Device::make(41, "usb-mic", "USB Microphone", {2});
///     usb.nameRead = standin::Device::Read::Fails;
struct Device {
    /// How a string property (UID or name) of the device reads.
    enum class Read {
        /// The property hands out a string with the text.
        Normal,
        /// The read fails with kAudioHardwareUnspecifiedError.
        Fails,
        /// The read succeeds but hands out a NULL string.
        Null,
        /// The read hands out a string that CFStringGetCString refuses to convert.
        Unconvertible,
    };

    /// The device's object id: 2 or above (0 is no object, 1 the system object).
    AudioObjectID id = 0;
    /// The persistent unique id, and how it reads.
    std::string uid;
    Read uidRead = Read::Normal;
    /// The human-readable name, and how it reads. Text that is not well-formed UTF-8 reads as a
    /// string that cannot be converted.
    std::string name;
    Read nameRead = Read::Normal;
    /// The input streams: one entry per stream, its channel count. Empty: an output-only device.
    std::vector<std::uint32_t> inputChannels;
    /// When set, the exact bytes that the input stream configuration reads as, in place of the
    /// buffer list built from `inputChannels`: lets a test hand out a list shorter than its header
    /// or than the buffers it declares. Whether queues can capture still follows `inputChannels`.
    std::optional<std::vector<std::uint8_t>> rawInputConfiguration;

    /// A device whose UID and name read normally, with one input stream per entry of
    /// `inputChannels` (none: output only).
    static Device make(AudioObjectID id, std::string uid, std::string name,
                       std::vector<std::uint32_t> inputChannels);

    /// Whether an audio queue can capture from the device: at least one input channel.
    bool hasInput() const;

    bool operator==(const Device&) const = default;
};

}  // namespace standin
