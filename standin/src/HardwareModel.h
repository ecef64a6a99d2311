#pragma once

#include <CoreAudio/CoreAudio.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "standin/Device.h"

namespace standin::detail {

/// The simulated audio hardware: the system object and its devices, property reads, property
/// listeners, and the notification thread, which applies a scenario's timed changes and takes
/// change notifications one at a time in the order they became due. It calls the listeners itself
/// once the process has set kAudioHardwarePropertyRunLoop to NULL; until then it hands each
/// notification to the main queue, as a Mac attaches its notifications to the main run loop.
class HardwareModel {
  public:
    using Clock = std::chrono::steady_clock;

    /// Throws std::invalid_argument for a device the model cannot hold: one whose id is not above
    /// the system object's. Any thread.
    static void validate(const Device& device);

    /// Replaces the devices and the default input; drops every listener, pending notification and
    /// scheduled job, calls listeners on the main queue again, then waits for a listener call or
    /// job that is running (unless the caller is that call).
    void reset(std::vector<Device> devices, std::optional<AudioObjectID> defaultInput);

    std::vector<Device> devices() const;
    void setDevice(const Device& device);
    bool removeDevice(AudioObjectID id);
    void setDefaultInput(std::optional<AudioObjectID> id);
    std::optional<AudioObjectID> defaultInput() const;

    /// Whether a device with input exists with the UID `uid` (an audio queue can capture from it).
    bool hasInputDeviceWithUid(std::string_view uid) const;
    /// Whether the default input device exists and has input.
    bool defaultInputHasInput() const;

    /// Queues a notification of `address` on `object` for the notification thread.
    void notify(AudioObjectID object, const AudioObjectPropertyAddress& address);

    /// Runs `job` on the notification thread at `when`, after what became due before it.
    void schedule(Clock::time_point when, std::function<void()> job);

    /// Schedules `job` `delay` after the first listener registered from now on (from now, when one
    /// is registered already). A reset drops it while it waits for the registration.
    void scheduleOnceListening(Clock::duration delay, std::function<void()> job);

    /// The property calls; see CoreAudio.h for their contracts.
    OSStatus getPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                 UInt32* outDataSize) const;
    OSStatus getPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address,
                             UInt32* ioDataSize, void* outData) const;
    OSStatus setPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address,
                             UInt32 dataSize, const void* data);
    OSStatus addListener(AudioObjectID object, const AudioObjectPropertyAddress& address,
                         AudioObjectPropertyListenerProc proc, void* clientData);
    OSStatus removeListener(AudioObjectID object, const AudioObjectPropertyAddress& address,
                            AudioObjectPropertyListenerProc proc, void* clientData);

    std::size_t listenerCount() const;
    bool quiet() const;
    /// Whether listeners are called on the main queue (kAudioHardwarePropertyRunLoop not yet set to
    /// NULL since the last reset).
    bool notifiesOnMainQueue() const;

  private:
    /// A property's current value, taken under the lock and handed out after it.
    struct Value {
        enum class Kind { IdArray, Id, Bytes, String };
        Kind kind = Kind::Bytes;
        std::vector<std::uint8_t> bytes;
        std::string text;
        Device::Read read = Device::Read::Normal;
    };
    struct Listener {
        std::uint64_t serial = 0;
        AudioObjectID object = 0;
        AudioObjectPropertyAddress address{};
        AudioObjectPropertyListenerProc proc = nullptr;
        void* clientData = nullptr;
    };
    struct Notification {
        AudioObjectID object = 0;
        AudioObjectPropertyAddress address{};
    };

    /// The value at `address` of `object`, or the status that refuses it. Lock held.
    std::variant<OSStatus, Value> valueOf(AudioObjectID object,
                                          const AudioObjectPropertyAddress& address) const;
    const Device* findDevice(AudioObjectID id) const;
    void notifyLocked(AudioObjectID object, const AudioObjectPropertyAddress& address);
    void startThreadLocked();
    /// Moves the jobs waiting for a listener to the schedule, counted from now.
    void startTimelineLocked();
    void serve();
    void deliver(std::unique_lock<std::mutex>& lock, const Notification& notification);
    /// The main-queue block: delivers every notification handed to the main queue. Its context is
    /// the model, which lives for ever, so a block dropped from the main queue leaks nothing.
    static void deliverOnMainQueue(void* model);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Device> devices_;
    std::optional<AudioObjectID> defaultInput_;
    /// In registration order; serials only grow.
    std::vector<Listener> listeners_;
    std::uint64_t nextSerial_ = 1;
    std::deque<Notification> pending_;
    /// Notifications handed to the main queue and not yet delivered there.
    std::deque<Notification> forMainQueue_;
    /// kAudioHardwarePropertyRunLoop was set to NULL: listeners are called on the notification
    /// thread.
    bool ownThread_ = false;
    std::multimap<Clock::time_point, std::function<void()>> scheduled_;
    /// Jobs to schedule once a listener is registered, with their delays, in scheduling order.
    std::vector<std::pair<Clock::duration, std::function<void()>>> onceListening_;
    /// A listener call or a job is running, on `busyThread_` (the notification thread or the main
    /// thread).
    bool busy_ = false;
    std::thread::id busyThread_;
    std::thread thread_;
    /// Counts resets, so that a delivery that began before one stops.
    std::uint64_t generation_ = 0;
};

}  // namespace standin::detail
