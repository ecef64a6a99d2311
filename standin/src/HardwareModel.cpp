/*
 * Simulates the Core Audio hardware: a device list and a default input, read through property
 * queries, with listeners told when a setter changes them. Changes queue notifications under one
 * mutex. A single background thread, started on demand, delivers them itself once the run-loop
 * property is set to NULL; otherwise it posts one block per notification to the main dispatch
 * queue. The same thread runs jobs scheduled for a given time. Jobs held "once listening" start
 * their delays when a listener registers. reset bumps a generation so running deliveries stop,
 * drops everything queued, and waits for a running job or listener call unless it is called from
 * one.
 */
#include "HardwareModel.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "DispatchTable.h"
#include "Machine.h"
#include "StringTable.h"
#include "Utf8.h"

namespace standin::detail {

namespace {

// A wildcard on either side matches anything in that field.
bool sameOrWildcard(std::uint32_t a, std::uint32_t b, std::uint32_t wildcard) {
    return a == b || a == wildcard || b == wildcard;
}

// Used for delivery, so a listener registered with wildcards hears every matching change;
// sameAddress, which is exact, is used for registering, removal and the run-loop property.
bool matches(const AudioObjectPropertyAddress& a, const AudioObjectPropertyAddress& b) {
    return sameOrWildcard(a.mSelector, b.mSelector, kAudioObjectPropertySelectorWildcard) &&
           sameOrWildcard(a.mScope, b.mScope, kAudioObjectPropertyScopeWildcard) &&
           sameOrWildcard(a.mElement, b.mElement, kAudioObjectPropertyElementWildcard);
}

bool sameAddress(const AudioObjectPropertyAddress& a, const AudioObjectPropertyAddress& b) {
    return a.mSelector == b.mSelector && a.mScope == b.mScope && a.mElement == b.mElement;
}

/// The AudioBufferList of one stream per entry of `channels`, as the Mac lays it out.
std::vector<std::uint8_t> bufferList(const std::vector<std::uint32_t>& channels) {
    // The stream count is written at the start, before mBuffers. Each AudioBuffer then holds its
    // channel count, zero bytes and no data. For example, channels {2, 0} give the header with
    // count 2 followed by two AudioBuffer entries.
    constexpr std::size_t header = offsetof(AudioBufferList, mBuffers);
    std::vector<std::uint8_t> bytes(header + channels.size() * sizeof(AudioBuffer), 0);
    const auto count = static_cast<UInt32>(channels.size());
    std::memcpy(bytes.data(), &count, sizeof count);
    for (std::size_t i = 0; i < channels.size(); ++i) {
        const AudioBuffer buffer{channels[i], 0, nullptr};
        std::memcpy(bytes.data() + header + i * sizeof(AudioBuffer), &buffer, sizeof buffer);
    }
    return bytes;
}

// System-wide properties live in the global scope on the main element.
constexpr AudioObjectPropertyAddress systemAddress(AudioObjectPropertySelector selector) {
    return {selector, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
}

}  // namespace

// Ids 0 and 1 belong to kAudioObjectUnknown and the system object, so device ids start above
// kAudioObjectSystemObject.
void HardwareModel::validate(const Device& device) {
    if (device.id <= kAudioObjectSystemObject) {
        throw std::invalid_argument("a device id must be 2 or above, not " +
                                    std::to_string(device.id));
    }
}

// Every device is validated before anything is dropped, so a bad one throws and leaves the model
// as it was.
void HardwareModel::reset(std::vector<Device> devices, std::optional<AudioObjectID> defaultInput) {
    for (const Device& device : devices) {
        validate(device);
    }
    std::unique_lock lock(mutex_);
    // A new generation makes deliver and deliverOnMainQueue stop after the call they are in.
    ++generation_;
    listeners_.clear();
    pending_.clear();
    forMainQueue_.clear();
    ownThread_ = false;
    scheduled_.clear();
    onceListening_.clear();
    // Waits for a running job or listener call to end, unless that call is the caller's own. There
    // busy_ stays set until the call returns, so the wait would never end.
    if (!busy_ || busyThread_ != std::this_thread::get_id()) {
        changed_.wait(lock, [this] { return !busy_; });
    }
    // Set only after the wait, so no job or listener call from before the reset runs when they
    // change, the caller's own call aside.
    devices_ = std::move(devices);
    defaultInput_ = defaultInput;
}

std::vector<Device> HardwareModel::devices() const {
    std::lock_guard lock(mutex_);
    return devices_;
}

// An unknown id is appended with a device-list notification. A known id is replaced, notifying
// only the properties whose value or read mode changed. For example, a new name alone notifies
// only kAudioObjectPropertyName.
void HardwareModel::setDevice(const Device& device) {
    validate(device);
    std::lock_guard lock(mutex_);
    const auto found = std::find_if(devices_.begin(), devices_.end(),
                                    [&](const Device& d) { return d.id == device.id; });
    if (found == devices_.end()) {
        devices_.push_back(device);
        notifyLocked(kAudioObjectSystemObject, systemAddress(kAudioHardwarePropertyDevices));
        return;
    }
    const Device before = std::exchange(*found, device);
    if (before.uid != device.uid || before.uidRead != device.uidRead) {
        notifyLocked(device.id, systemAddress(kAudioDevicePropertyDeviceUID));
    }
    if (before.name != device.name || before.nameRead != device.nameRead) {
        notifyLocked(device.id, systemAddress(kAudioObjectPropertyName));
    }
    if (before.inputChannels != device.inputChannels ||
        before.rawInputConfiguration != device.rawInputConfiguration) {
        notifyLocked(device.id, {kAudioDevicePropertyStreamConfiguration,
                                 kAudioObjectPropertyScopeInput, kAudioObjectPropertyElementMain});
    }
}

// When the removed device was the default input, the first remaining device with input becomes the
// default, or none does. The default-input change is then notified after the device-list one.
bool HardwareModel::removeDevice(AudioObjectID id) {
    std::lock_guard lock(mutex_);
    const auto found = std::find_if(devices_.begin(), devices_.end(),
                                    [id](const Device& d) { return d.id == id; });
    if (found == devices_.end()) {
        return false;
    }
    devices_.erase(found);
    notifyLocked(kAudioObjectSystemObject, systemAddress(kAudioHardwarePropertyDevices));
    if (defaultInput_ == id) {
        // Like the real system, fall back on another input device rather than none.
        const auto next = std::find_if(devices_.begin(), devices_.end(),
                                       [](const Device& d) { return d.hasInput(); });
        defaultInput_ = next == devices_.end() ? std::nullopt : std::optional(next->id);
        notifyLocked(kAudioObjectSystemObject,
                     systemAddress(kAudioHardwarePropertyDefaultInputDevice));
    }
    return true;
}

// Notifies even when the id is unchanged or names no device.
void HardwareModel::setDefaultInput(std::optional<AudioObjectID> id) {
    std::lock_guard lock(mutex_);
    defaultInput_ = id;
    notifyLocked(kAudioObjectSystemObject, systemAddress(kAudioHardwarePropertyDefaultInputDevice));
}

std::optional<AudioObjectID> HardwareModel::defaultInput() const {
    std::lock_guard lock(mutex_);
    return defaultInput_;
}

bool HardwareModel::hasInputDeviceWithUid(std::string_view uid) const {
    std::lock_guard lock(mutex_);
    return std::any_of(devices_.begin(), devices_.end(),
                       [uid](const Device& d) { return d.uid == uid && d.hasInput(); });
}

// False when there is no default, when the default names no device, or when that device has no
// input channel.
bool HardwareModel::defaultInputHasInput() const {
    std::lock_guard lock(mutex_);
    const Device* device = defaultInput_ ? findDevice(*defaultInput_) : nullptr;
    return device != nullptr && device->hasInput();
}

void HardwareModel::notify(AudioObjectID object, const AudioObjectPropertyAddress& address) {
    std::lock_guard lock(mutex_);
    notifyLocked(object, address);
}

// Starts the thread if needed and wakes it, so it can shorten its wait to an earlier deadline.
void HardwareModel::schedule(Clock::time_point when, std::function<void()> job) {
    std::lock_guard lock(mutex_);
    scheduled_.emplace(when, std::move(job));
    startThreadLocked();
    changed_.notify_all();
}

// Held until a listener exists; if one already does, the delays start now.
void HardwareModel::scheduleOnceListening(Clock::duration delay, std::function<void()> job) {
    std::lock_guard lock(mutex_);
    onceListening_.emplace_back(delay, std::move(job));
    if (!listeners_.empty()) {
        startTimelineLocked();
    }
}

// Turns each held delay into a time counted from now; delays 0 and 50 ms become now and now + 50
// ms.
void HardwareModel::startTimelineLocked() {
    const Clock::time_point now = Clock::now();
    for (auto& [delay, job] : onceListening_) {
        scheduled_.emplace(now + delay, std::move(job));
    }
    onceListening_.clear();
    startThreadLocked();
    changed_.notify_all();
}

// The size follows the value a data read would return: the byte count for id arrays and buffer
// lists, one id, or one CFStringRef. A string whose read is set to fail fails here too.
OSStatus HardwareModel::getPropertyDataSize(AudioObjectID object,
                                            const AudioObjectPropertyAddress& address,
                                            UInt32* outDataSize) const {
    if (outDataSize == nullptr) {
        return kAudio_ParamError;
    }
    // The value is copied out under the lock, and the rest runs without it.
    std::unique_lock lock(mutex_);
    const auto value = valueOf(object, address);
    lock.unlock();
    if (const auto* status = std::get_if<OSStatus>(&value)) {
        return *status;
    }
    const Value& v = std::get<Value>(value);
    switch (v.kind) {
        case Value::Kind::IdArray:
        case Value::Kind::Bytes:
            *outDataSize = static_cast<UInt32>(v.bytes.size());
            return noErr;
        case Value::Kind::Id:
            *outDataSize = sizeof(AudioObjectID);
            return noErr;
        case Value::Kind::String:
            if (v.read == Device::Read::Fails) {
                return kAudioHardwareUnspecifiedError;
            }
            *outDataSize = sizeof(CFStringRef);
            return noErr;
    }
    return kAudioHardwareUnspecifiedError;
}

OSStatus HardwareModel::getPropertyData(AudioObjectID object,
                                        const AudioObjectPropertyAddress& address,
                                        UInt32* ioDataSize, void* outData) const {
    if (ioDataSize == nullptr || outData == nullptr) {
        return kAudio_ParamError;
    }
    std::unique_lock lock(mutex_);
    auto value = valueOf(object, address);
    lock.unlock();
    if (const auto* status = std::get_if<OSStatus>(&value)) {
        return *status;
    }
    Value& v = std::get<Value>(value);
    switch (v.kind) {
        case Value::Kind::IdArray: {
            // Only whole ids are copied: a 10-byte buffer with three devices gets two ids, so 8
            // bytes are written and reported.
            const std::size_t bytes =
                std::min<std::size_t>(*ioDataSize / sizeof(AudioObjectID), v.bytes.size() / 4) * 4;
            std::memcpy(outData, v.bytes.data(), bytes);
            *ioDataSize = static_cast<UInt32>(bytes);
            return noErr;
        }
        case Value::Kind::Bytes: {
            // Buffer lists are cut to the caller's size without an error.
            const std::size_t bytes = std::min<std::size_t>(*ioDataSize, v.bytes.size());
            std::memcpy(outData, v.bytes.data(), bytes);
            *ioDataSize = static_cast<UInt32>(bytes);
            return noErr;
        }
        case Value::Kind::Id:
            if (*ioDataSize < sizeof(AudioObjectID)) {
                return kAudioHardwareBadPropertySizeError;
            }
            std::memcpy(outData, v.bytes.data(), sizeof(AudioObjectID));
            *ioDataSize = sizeof(AudioObjectID);
            return noErr;
        case Value::Kind::String: {
            if (v.read == Device::Read::Fails) {
                return kAudioHardwareUnspecifiedError;
            }
            if (*ioDataSize < sizeof(CFStringRef)) {
                return kAudioHardwareBadPropertySizeError;
            }
            // A Null read yields a NULL string with noErr. A Normal read of text with a UTF-16
            // length gives a convertible string; anything else gives one that CFStringGetCString
            // refuses. The string table makes the string on each read.
            CFStringRef string = nullptr;
            if (v.read != Device::Read::Null) {
                const bool convertible =
                    v.read == Device::Read::Normal && utf16Length(v.text).has_value();
                string = strings().make(std::move(v.text), convertible);
            }
            std::memcpy(outData, &string, sizeof string);
            *ioDataSize = sizeof(CFStringRef);
            return noErr;
        }
    }
    return kAudioHardwareUnspecifiedError;
}

// Only the system run-loop property can be set, and only to NULL. A device id gets a bad-object or
// unknown-property error instead.
OSStatus HardwareModel::setPropertyData(AudioObjectID object,
                                        const AudioObjectPropertyAddress& address, UInt32 dataSize,
                                        const void* data) {
    if (data == nullptr) {
        return kAudio_ParamError;
    }
    std::lock_guard lock(mutex_);
    if (object != kAudioObjectSystemObject) {
        // No device property is settable here.
        return findDevice(object) == nullptr ? kAudioHardwareBadObjectError
                                             : kAudioHardwareUnknownPropertyError;
    }
    if (!sameAddress(address, systemAddress(kAudioHardwarePropertyRunLoop))) {
        return kAudioHardwareUnknownPropertyError;
    }
    if (dataSize != sizeof(CFRunLoopRef)) {
        return kAudioHardwareBadPropertySizeError;
    }
    CFRunLoopRef runLoop = nullptr;
    std::memcpy(&runLoop, data, sizeof runLoop);
    if (runLoop != nullptr) {
        // The stand-in has no run loops to hand out, so none can be given back to it.
        return kAudioHardwareIllegalOperationError;
    }
    // From now on serve delivers notifications on its own thread instead of posting them to the
    // main queue.
    ownThread_ = true;
    return noErr;
}

// Registering the same object, address, proc and client data again keeps one registration and
// still succeeds. A new registration also starts any held once-listening jobs.
OSStatus HardwareModel::addListener(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                    AudioObjectPropertyListenerProc proc, void* clientData) {
    if (proc == nullptr) {
        return kAudio_ParamError;
    }
    std::lock_guard lock(mutex_);
    if (object != kAudioObjectSystemObject && findDevice(object) == nullptr) {
        return kAudioHardwareBadObjectError;
    }
    const bool known = std::any_of(listeners_.begin(), listeners_.end(), [&](const Listener& l) {
        return l.object == object && sameAddress(l.address, address) && l.proc == proc &&
               l.clientData == clientData;
    });
    if (!known) {
        // Serials grow with each registration, so deliver walks listeners in order and can resume
        // after the one it last called even when the list changed meanwhile.
        listeners_.push_back(Listener{nextSerial_++, object, address, proc, clientData});
        if (!onceListening_.empty()) {
            startTimelineLocked();
        }
    }
    return noErr;
}

// Removal needs the exact address, proc and client data given when registering; no match is an
// illegal-operation error.
OSStatus HardwareModel::removeListener(AudioObjectID object,
                                       const AudioObjectPropertyAddress& address,
                                       AudioObjectPropertyListenerProc proc, void* clientData) {
    std::lock_guard lock(mutex_);
    const auto found = std::find_if(listeners_.begin(), listeners_.end(), [&](const Listener& l) {
        return l.object == object && sameAddress(l.address, address) && l.proc == proc &&
               l.clientData == clientData;
    });
    if (found == listeners_.end()) {
        return kAudioHardwareIllegalOperationError;
    }
    // Under the lock: the notification thread picks each call under it, so none of this
    // registration begins once we return; one already running is not waited for.
    listeners_.erase(found);
    return noErr;
}

std::size_t HardwareModel::listenerCount() const {
    std::lock_guard lock(mutex_);
    return listeners_.size();
}

// True when no notification waits for the thread or the main queue and no job or listener call
// runs; scheduled jobs not yet due are not counted.
bool HardwareModel::quiet() const {
    std::lock_guard lock(mutex_);
    return pending_.empty() && forMainQueue_.empty() && !busy_;
}

// True until the run-loop property is set to NULL.
bool HardwareModel::notifiesOnMainQueue() const {
    std::lock_guard lock(mutex_);
    return !ownThread_;
}

// Runs under the caller's lock. Any address not simulated yields an OSStatus; otherwise it yields
// the value's kind with its bytes or text.
std::variant<OSStatus, HardwareModel::Value> HardwareModel::valueOf(
    AudioObjectID object, const AudioObjectPropertyAddress& address) const {
    const bool global = address.mScope == kAudioObjectPropertyScopeGlobal;
    const bool main = address.mElement == kAudioObjectPropertyElementMain;
    // System properties need the global scope and main element; only the device list and the
    // default input are known.
    if (object == kAudioObjectSystemObject) {
        if (!global || !main) {
            return kAudioHardwareUnknownPropertyError;
        }
        Value value;
        switch (address.mSelector) {
            case kAudioHardwarePropertyDevices:
                value.kind = Value::Kind::IdArray;
                for (const Device& device : devices_) {
                    const auto* id = reinterpret_cast<const std::uint8_t*>(&device.id);
                    value.bytes.insert(value.bytes.end(), id, id + sizeof device.id);
                }
                return value;
            case kAudioHardwarePropertyDefaultInputDevice: {
                value.kind = Value::Kind::Id;
                // No default input reads as kAudioObjectUnknown, not as an error.
                const AudioObjectID id = defaultInput_.value_or(kAudioObjectUnknown);
                const auto* bytes = reinterpret_cast<const std::uint8_t*>(&id);
                value.bytes.assign(bytes, bytes + sizeof id);
                return value;
            }
            default:
                return kAudioHardwareUnknownPropertyError;
        }
    }
    const Device* device = findDevice(object);
    if (device == nullptr) {
        return kAudioHardwareBadObjectError;
    }
    // Device properties need the main element; the scope is checked per selector.
    if (!main) {
        return kAudioHardwareUnknownPropertyError;
    }
    Value value;
    switch (address.mSelector) {
        case kAudioDevicePropertyStreamConfiguration:
            value.kind = Value::Kind::Bytes;
            if (address.mScope == kAudioObjectPropertyScopeInput) {
                // A device's raw configuration bytes, when set, replace the list built from its
                // channel counts.
                value.bytes =
                    device->rawInputConfiguration.value_or(bufferList(device->inputChannels));
                return value;
            }
            if (address.mScope == kAudioObjectPropertyScopeOutput) {
                // Output streams are not simulated: every device reads as having none.
                value.bytes = bufferList({});
                return value;
            }
            return kAudioHardwareUnknownPropertyError;
        case kAudioDevicePropertyDeviceUID:
        case kAudioObjectPropertyName:
            // The text and its read mode travel together, so the reader decides between a string,
            // NULL or a failure.
            if (!global) {
                return kAudioHardwareUnknownPropertyError;
            }
            value.kind = Value::Kind::String;
            if (address.mSelector == kAudioDevicePropertyDeviceUID) {
                value.text = device->uid;
                value.read = device->uidRead;
            } else {
                value.text = device->name;
                value.read = device->nameRead;
            }
            return value;
        default:
            return kAudioHardwareUnknownPropertyError;
    }
}

// Called with the lock held; the pointer stays valid only until devices_ changes.
const Device* HardwareModel::findDevice(AudioObjectID id) const {
    const auto found = std::find_if(devices_.begin(), devices_.end(),
                                    [id](const Device& d) { return d.id == id; });
    return found == devices_.end() ? nullptr : &*found;
}

// Needs the lock held: queues the change, makes sure the thread exists and wakes it.
void HardwareModel::notifyLocked(AudioObjectID object, const AudioObjectPropertyAddress& address) {
    pending_.push_back(Notification{object, address});
    startThreadLocked();
    changed_.notify_all();
}

// thread_ stays joinable once started, since it is never joined, so at most one thread is made.
void HardwareModel::startThreadLocked() {
    if (!thread_.joinable()) {
        // Never joined: the model outlives main, and the thread with it.
        thread_ = std::thread([this] { serve(); });
    }
}

// Loops for ever under the lock: pending notifications first, then due jobs, then sleep until
// woken or until the earliest job falls due. The lock is released only while a job or listener
// call runs. busy_ and busyThread_ are set meanwhile so reset can wait.
void HardwareModel::serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!pending_.empty()) {
            const Notification notification = pending_.front();
            pending_.pop_front();
            if (ownThread_) {
                deliver(lock, notification);
            } else {
                // A Mac attaches its notifications to the main run loop unless told otherwise: they
                // wait for the main thread to serve the main queue. One block per notification;
                // each delivers whatever is waiting, so a block dropped by a reset costs nothing.
                forMainQueue_.push_back(notification);
                // The model itself is the context, so one function serves every block.
                dispatchTable().async(dispatchTable().mainQueue(), this,
                                      &HardwareModel::deliverOnMainQueue);
            }
            continue;
        }
        if (!scheduled_.empty() && scheduled_.begin()->first <= Clock::now()) {
            std::function<void()> job = std::move(scheduled_.begin()->second);
            scheduled_.erase(scheduled_.begin());
            busy_ = true;
            busyThread_ = std::this_thread::get_id();
            lock.unlock();
            job();
            // The job is destroyed before the lock is taken back, so anything its destruction does
            // runs without the lock.
            job = nullptr;
            lock.lock();
            busy_ = false;
            changed_.notify_all();
            continue;
        }
        if (scheduled_.empty()) {
            // With no job, it sleeps until a notify_all from a change, a schedule or the end of a
            // call.
            changed_.wait(lock);
        } else {
            // A copy: wait_until reads its deadline again after waking, when a reset may have
            // freed the entry.
            const Clock::time_point due = scheduled_.begin()->first;
            changed_.wait_until(lock, due);
        }
    }
}

// Calls each listener on the notification's object whose address matches, one at a time, in
// registration order. It stops when the generation changes, that is, when a reset happened during
// a call.
void HardwareModel::deliver(std::unique_lock<std::mutex>& lock, const Notification& notification) {
    const std::uint64_t generation = generation_;
    std::uint64_t lastSerial = 0;
    while (generation == generation_) {
        // Each call is picked under the lock, after the previous one returned: a registration
        // removed meanwhile is not found, and nothing it registered runs any more.
        const auto next =
            std::find_if(listeners_.begin(), listeners_.end(), [&](const Listener& l) {
                // Registrations added during a call get larger serials, so they are still called
                // in this delivery if they match.
                return l.serial > lastSerial && l.object == notification.object &&
                       matches(l.address, notification.address);
            });
        if (next == listeners_.end()) {
            return;
        }
        const Listener call = *next;
        lastSerial = call.serial;
        busy_ = true;
        busyThread_ = std::this_thread::get_id();
        lock.unlock();
        // One address per call; the lock is released so the listener may call back into the model.
        call.proc(notification.object, 1, &notification.address, call.clientData);
        lock.lock();
        busy_ = false;
        changed_.notify_all();
    }
}

// Runs as a main-queue block on the main thread. A reset during a delivery ends the loop, and the
// queue it cleared leaves any later blocks nothing to do.
void HardwareModel::deliverOnMainQueue(void* model) {
    auto& self = *static_cast<HardwareModel*>(model);
    std::unique_lock lock(self.mutex_);
    const std::uint64_t generation = self.generation_;
    while (!self.forMainQueue_.empty() && generation == self.generation_) {
        const Notification notification = self.forMainQueue_.front();
        self.forMainQueue_.pop_front();
        self.deliver(lock, notification);
    }
}

}  // namespace standin::detail
