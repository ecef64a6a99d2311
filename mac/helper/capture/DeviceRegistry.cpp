#include "mac/helper/capture/DeviceRegistry.h"

#include <CoreFoundation/CoreFoundation.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "mac/helper/capture/ScopedCfString.h"

namespace mic::helper {

namespace {

// The property address {selector, scope, element 0}.
AudioObjectPropertyAddress address(AudioObjectPropertySelector selector,
                                   AudioObjectPropertyScope scope) {
    return AudioObjectPropertyAddress{selector, scope, kAudioObjectPropertyElementMain};
}

// The string property `selector` of `object` in the global scope as UTF-8 text, cut at its first
// NUL: none when the read fails or gives no string, the empty string when the string cannot be
// converted. Releases the system's string exactly once.
std::optional<std::string> stringProperty(AudioObjectID object,
                                          AudioObjectPropertySelector selector) {
    const AudioObjectPropertyAddress property = address(selector, kAudioObjectPropertyScopeGlobal);
    CFStringRef reference = nullptr;
    UInt32 size = sizeof reference;
    if (AudioObjectGetPropertyData(object, &property, 0, nullptr, &size, &reference) != 0) {
        return std::nullopt;  // Nothing was handed over, so nothing is released.
    }
    const detail::ScopedCfString string(reference);
    if (!string) {
        return std::nullopt;
    }
    const CFIndex length = CFStringGetLength(string.get());
    const CFIndex maximum = CFStringGetMaximumSizeForEncoding(length, kCFStringEncodingUTF8);
    if (maximum < 0 || maximum == std::numeric_limits<CFIndex>::max()) {
        return std::string();  // Too long to convert at all.
    }
    const CFIndex capacity = maximum + 1;
    std::vector<char> buffer(static_cast<std::size_t>(capacity));  // Zero-filled.
    if (!CFStringGetCString(string.get(), buffer.data(), capacity, kCFStringEncodingUTF8)) {
        return std::string();
    }
    return std::string(buffer.begin(), std::find(buffer.begin(), buffer.end(), '\0'));
}

// Memory handed to the audio system: zero-filled when taken, released when the step that took it
// ends, on every path.
template <typename T>
using ScratchBuffer = std::vector<T>;

// Every device id of the system, in its order; none when the list cannot be read.
std::vector<AudioObjectID> deviceIds() {
    const AudioObjectPropertyAddress devices =
        address(kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal);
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
    const AudioObjectPropertyAddress configuration =
        address(kAudioDevicePropertyStreamConfiguration, kAudioObjectPropertyScopeInput);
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
    const AudioObjectPropertyAddress defaultInput =
        address(kAudioHardwarePropertyDefaultInputDevice, kAudioObjectPropertyScopeGlobal);
    AudioObjectID device = kAudioObjectUnknown;
    UInt32 size = sizeof device;
    if (AudioObjectGetPropertyData(kAudioObjectSystemObject, &defaultInput, 0, nullptr, &size,
                                   &device) != 0 ||
        device == kAudioObjectUnknown) {
        return std::nullopt;
    }
    return stringProperty(device, kAudioDevicePropertyDeviceUID);
}

}  // namespace

struct DeviceRegistry::Handle {
    Listener listener;
};

OSStatus devicesChanged(AudioObjectID /*objectId*/, UInt32 /*addressCount*/,
                        const AudioObjectPropertyAddress* /*addresses*/,
                        void* clientData) noexcept {
    if (clientData != nullptr) {
        DeviceRegistry::instance().deliver(clientData);
    }
    return 0;
}

DeviceRegistry& DeviceRegistry::instance() {
    // Never destroyed: the audio system's notification thread may still call in while the process
    // exits.
    static DeviceRegistry& registry = *new DeviceRegistry();
    return registry;
}

void DeviceRegistry::startListening(Listener listener) {
    stopListening();
    auto handle = std::make_shared<Handle>(Handle{std::move(listener)});
    {
        // Stored before any registration, so a call that comes at once finds it.
        std::lock_guard lock(mutex_);
        listener_ = handle;
    }
    // NOTE: a Mac calls property listeners on the process's main run loop unless the system
    // object's run loop is set to NULL, which makes the audio system call them on a thread of its
    // own. The helper's main thread serves only the prompt and the settings pane and sends nothing,
    // and events must not wait for it, so the run loop is set to NULL before the first
    // registration. A refusal changes nothing else: the listeners are registered all the same.
    const AudioObjectPropertyAddress runLoop =
        address(kAudioHardwarePropertyRunLoop, kAudioObjectPropertyScopeGlobal);
    const CFRunLoopRef none = nullptr;
    AudioObjectSetPropertyData(kAudioObjectSystemObject, &runLoop, 0, nullptr, sizeof none, &none);
    for (AudioObjectPropertySelector selector : WATCHED) {
        const AudioObjectPropertyAddress watched =
            address(selector, kAudioObjectPropertyScopeGlobal);
        AudioObjectAddPropertyListener(kAudioObjectSystemObject, &watched, devicesChanged,
                                       handle.get());
    }
}

void DeviceRegistry::stopListening() {
    std::shared_ptr<Handle> handle;
    {
        std::lock_guard lock(mutex_);
        handle = std::exchange(listener_, nullptr);
    }
    if (handle == nullptr) {
        return;
    }
    for (AudioObjectPropertySelector selector : WATCHED) {
        const AudioObjectPropertyAddress watched =
            address(selector, kAudioObjectPropertyScopeGlobal);
        AudioObjectRemovePropertyListener(kAudioObjectSystemObject, &watched, devicesChanged,
                                          handle.get());
    }
    // No call can take the handle any more; wait for those that hold it. Each drops its reference
    // under the lock, so the count read here is exact.
    std::unique_lock lock(mutex_);
    released_.wait(lock, [&handle] { return handle.use_count() == 1; });
    lock.unlock();
    handle.reset();  // The listener is given up here, on the session queue.
}

void DeviceRegistry::deliver(const void* clientData) {
    std::shared_ptr<Handle> handle;
    {
        std::lock_guard lock(mutex_);
        if (listener_ == nullptr || listener_.get() != clientData) {
            return;
        }
        handle = listener_;
    }
    // devicesChanged is noexcept: an exception from the listener ends the process here, so the
    // reference is always dropped below when the process goes on.
    handle->listener();
    {
        std::lock_guard lock(mutex_);
        handle.reset();
    }
    released_.notify_all();
}

// The listing keeps nothing between calls and shares nothing that changes, so the session queue
// and the notification thread may run it at the same time.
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
        std::optional<std::string> uid = stringProperty(id, kAudioDevicePropertyDeviceUID);
        if (!uid.has_value()) {
            continue;
        }
        std::optional<std::string> name = stringProperty(id, kAudioObjectPropertyName);
        // Only a missing name falls back to the UID; an empty one stays empty.
        std::string shown = name.has_value() ? std::move(*name) : *uid;
        entries.push_back(protocol::DeviceInfo{std::move(*uid), std::move(shown)});
    }

    // Looked up whatever the list gave, and not compared with it.
    return protocol::Devices{std::move(entries), defaultInputUid()};
}

}  // namespace mic::helper
