#include "mac/helper/capture/DeviceRegistry.h"

#include <CoreFoundation/CoreFoundation.h>

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "mac/helper/capture/ScopedCfString.h"

namespace mic::helper {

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

AudioObjectPropertyAddress DeviceRegistry::address(AudioObjectPropertySelector selector,
                                                   AudioObjectPropertyScope scope) {
    return AudioObjectPropertyAddress{selector, scope, kAudioObjectPropertyElementMain};
}

std::optional<std::string> DeviceRegistry::stringProperty(AudioObjectID object,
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

}  // namespace mic::helper
