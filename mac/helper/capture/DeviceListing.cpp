// The device listing of DeviceRegistry: which audio input devices the system has, and its default
// input device. It keeps nothing between calls and shares nothing that changes, so the session
// queue and the notification thread may run it at the same time.

#include <CoreAudio/CoreAudio.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mac/helper/capture/DeviceRegistry.h"

namespace mic::helper {

namespace {

// Memory handed to the audio system: zero-filled when taken, released when the step that took it
// ends, on every path.
template <typename T>
using ScratchBuffer = std::vector<T>;

// Every device id of the system, in its order; none when the list cannot be read.
std::vector<AudioObjectID> deviceIds() {
    const AudioObjectPropertyAddress devices =
        DeviceRegistry::address(kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal);
    UInt32 size = 0;
    if (AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, &devices, 0, nullptr, &size) !=
        0) {
        return {};
    }
    const std::size_t count = size / sizeof(AudioObjectID);
    if (count == 0) {
        return {};
    }
    ScratchBuffer<AudioObjectID> ids(count);
    UInt32 ioSize = static_cast<UInt32>(count * sizeof(AudioObjectID));
    if (AudioObjectGetPropertyData(kAudioObjectSystemObject, &devices, 0, nullptr, &ioSize,
                                   ids.data()) != 0) {
        return {};
    }
    // The size the read hands back is not consulted: an entry it did not fill stays 0 and meets
    // the input check like any other id.
    return ids;
}

// Total input channels of a stream configuration (an AudioBufferList) held in `bytes`. A
// configuration shorter than its header, or than the buffers it declares, counts as no input:
// nothing past the bytes the audio system returned is read.
std::uint64_t inputChannels(std::span<const std::byte> bytes) {
    UInt32 bufferCount = 0;
    if (bytes.size() < sizeof bufferCount) {
        return 0;
    }
    std::memcpy(&bufferCount, bytes.data(), sizeof bufferCount);
    constexpr std::size_t first = offsetof(AudioBufferList, mBuffers);
    if (bufferCount > (bytes.size() - std::min(first, bytes.size())) / sizeof(AudioBuffer)) {
        return 0;
    }
    std::uint64_t channels = 0;
    for (std::size_t i = 0; i < bufferCount; ++i) {
        AudioBuffer buffer;
        std::memcpy(&buffer, bytes.data() + first + i * sizeof(AudioBuffer), sizeof buffer);
        channels += buffer.mNumberChannels;
    }
    return channels;
}

// Whether `device` has at least one input channel; false when its configuration cannot be read.
bool hasInput(AudioObjectID device) {
    const AudioObjectPropertyAddress configuration = DeviceRegistry::address(
        kAudioDevicePropertyStreamConfiguration, kAudioObjectPropertyScopeInput);
    UInt32 size = 0;
    if (AudioObjectGetPropertyDataSize(device, &configuration, 0, nullptr, &size) != 0) {
        return false;
    }
    ScratchBuffer<std::byte> bytes(size);
    UInt32 ioSize = size;
    if (AudioObjectGetPropertyData(device, &configuration, 0, nullptr, &ioSize, bytes.data()) !=
        0) {
        return false;
    }
    // Only the bytes the read says it wrote count as the configuration.
    return inputChannels(std::span<const std::byte>(bytes).first(std::min(ioSize, size))) > 0;
}

// The UID of the default input device; none when there is none or it cannot be read.
std::optional<std::string> defaultInputUid() {
    const AudioObjectPropertyAddress defaultInput = DeviceRegistry::address(
        kAudioHardwarePropertyDefaultInputDevice, kAudioObjectPropertyScopeGlobal);
    AudioObjectID device = kAudioObjectUnknown;
    UInt32 size = sizeof device;
    if (AudioObjectGetPropertyData(kAudioObjectSystemObject, &defaultInput, 0, nullptr, &size,
                                   &device) != 0 ||
        device == kAudioObjectUnknown) {
        return std::nullopt;
    }
    return DeviceRegistry::stringProperty(device, kAudioDevicePropertyDeviceUID);
}

}  // namespace

protocol::Devices DeviceRegistry::devices() const {
    const std::vector<AudioObjectID> ids = deviceIds();

    // Every device's input is checked before any UID or name is read.
    std::vector<AudioObjectID> inputs;
    for (AudioObjectID id : ids) {
        if (hasInput(id)) {
            inputs.push_back(id);
        }
    }

    std::vector<protocol::DeviceInfo> entries;
    entries.reserve(inputs.size());
    for (AudioObjectID id : inputs) {
        std::optional<std::string> uid =
            DeviceRegistry::stringProperty(id, kAudioDevicePropertyDeviceUID);
        if (!uid.has_value()) {
            continue;
        }
        std::optional<std::string> name =
            DeviceRegistry::stringProperty(id, kAudioObjectPropertyName);
        // Only a missing name falls back to the UID; an empty one stays empty.
        std::string shown = name.has_value() ? std::move(*name) : *uid;
        entries.push_back(protocol::DeviceInfo{std::move(*uid), std::move(shown)});
    }

    // Looked up whatever the list gave, and not compared with it.
    return protocol::Devices{std::move(entries), defaultInputUid()};
}

}  // namespace mic::helper
