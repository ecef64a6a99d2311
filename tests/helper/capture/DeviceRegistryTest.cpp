#include <CoreAudio/CoreAudio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mac/helper/capture/DeviceRegistry.h"
#include "standin/AudioHardware.h"
#include "standin/Faults.h"
#include "standin/Mac.h"
#include "standin/MainQueue.h"
#include "standin/Strings.h"
#include "tests/support/Eventually.h"

namespace mic::helper {
namespace {

using namespace std::chrono_literals;
using mic::test::eventually;
using standin::AudioHardware;
using standin::Device;
using Read = standin::Device::Read;

// Device 40 with the UID `uid`, read as `read`.
Device withUid(std::string uid, Read read = Read::Normal) {
    Device device;
    device.id = 40;
    device.uid = std::move(uid);
    device.uidRead = read;
    device.inputChannels = {1};
    return device;
}

// Every notification delivered and no listener call running.
void settle() {
    ASSERT_TRUE(eventually([] { return AudioHardware::quiet(); }));
}

// Stops listening when a test ends, however it ends, so no listener outlives its test.
struct StopListeningAtEnd {
    ~StopListeningAtEnd() { DeviceRegistry::instance().stopListening(); }
};

// Counts the listener's calls and the threads they ran on.
struct Calls {
    std::atomic<int> count{0};
    std::atomic<bool> onTestThread{false};

    DeviceRegistry::Listener listener() {
        return [this, test = std::this_thread::get_id()] {
            ++count;
            if (std::this_thread::get_id() == test) {
                onTestThread = true;
            }
        };
    }
};

TEST(DeviceRegistry, AddressHasElementZero) {
    const struct {
        AudioObjectPropertySelector selector;
        AudioObjectPropertyScope scope;
    } cases[] = {
        {kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal},
        {kAudioDevicePropertyStreamConfiguration, kAudioObjectPropertyScopeInput},
        {0x12345678, 0xFFFFFFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selector);
        const AudioObjectPropertyAddress address = DeviceRegistry::address(c.selector, c.scope);
        EXPECT_EQ(address.mSelector, c.selector);
        EXPECT_EQ(address.mScope, c.scope);
        EXPECT_EQ(address.mElement, 0u);
    }
}

TEST(DeviceRegistry, WatchesTheDeviceListThenTheDefaultInput) {
    EXPECT_EQ(WATCHED.size(), 2u);
    EXPECT_EQ(WATCHED[0], 0x64657623u);  // 'dev#'
    EXPECT_EQ(WATCHED[1], 0x64496E20u);  // 'dIn '
}

TEST(DeviceRegistry, StringPropertyReadsReleasesAndCutsAtNul) {
    const struct {
        const char* name;
        Device device;
        std::optional<std::string> uid;
    } cases[] = {
        {"plain", withUid("builtin-mic"), "builtin-mic"},
        {"empty", withUid(""), ""},
        {"NUL inside", withUid(std::string("ab\0cd", 5)), "ab"},
        {"UTF-8", withUid("\xE2\x82\xAC\xF0\x9F\x8E\xA4"), "\xE2\x82\xAC\xF0\x9F\x8E\xA4"},
        {"read fails", withUid("x", Read::Fails), std::nullopt},
        {"no string", withUid("x", Read::Null), std::nullopt},
        {"unconvertible", withUid("x", Read::Unconvertible), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standin::Scenario scenario;
        scenario.devices = {c.device};
        standin::Mac::reset(scenario);
        const std::size_t strings = standin::Strings::live();
        EXPECT_EQ(DeviceRegistry::stringProperty(40, kAudioDevicePropertyDeviceUID), c.uid);
        EXPECT_EQ(standin::Strings::live(), strings);
    }
    // No such object: none.
    EXPECT_EQ(DeviceRegistry::stringProperty(99, kAudioDevicePropertyDeviceUID), std::nullopt);
}

TEST(DeviceRegistry, RegistersOnePairOfListenersAndRemovesThem) {
    standin::Mac::reset();
    StopListeningAtEnd stop;
    Calls calls;
    DeviceRegistry::instance().startListening(calls.listener());
    EXPECT_EQ(AudioHardware::listenerCount(), WATCHED.size());
    DeviceRegistry::instance().stopListening();
    EXPECT_EQ(AudioHardware::listenerCount(), 0u);

    AudioHardware::notify(kAudioHardwarePropertyDevices);
    settle();
    EXPECT_EQ(calls.count, 0);
}

TEST(DeviceRegistry, StopWithoutStartAndTwiceDoesNothing) {
    standin::Mac::reset();
    DeviceRegistry::instance().stopListening();
    EXPECT_EQ(AudioHardware::listenerCount(), 0u);

    Calls calls;
    DeviceRegistry::instance().startListening(calls.listener());
    DeviceRegistry::instance().stopListening();
    DeviceRegistry::instance().stopListening();
    EXPECT_EQ(AudioHardware::listenerCount(), 0u);
}

TEST(DeviceRegistry, StartingAgainReplacesTheListenerAndReleasesTheFirst) {
    standin::Mac::reset();
    StopListeningAtEnd stop;
    Calls first;
    Calls second;
    auto firstState = std::make_shared<int>(0);
    std::weak_ptr<int> firstAlive = firstState;
    DeviceRegistry::instance().startListening(
        [&first, state = std::move(firstState)] { ++first.count; });
    DeviceRegistry::instance().startListening(second.listener());

    EXPECT_EQ(AudioHardware::listenerCount(), WATCHED.size());
    EXPECT_TRUE(firstAlive.expired());  // The first handle and its closure are gone.
    AudioHardware::notify(kAudioHardwarePropertyDevices);
    settle();
    EXPECT_EQ(first.count, 0);
    EXPECT_EQ(second.count, 1);
}

TEST(DeviceRegistry, RunsTheListenerOncePerNotificationOnTheNotificationThread) {
    standin::Mac::reset();
    StopListeningAtEnd stop;
    Calls calls;
    DeviceRegistry::instance().startListening(calls.listener());

    const struct {
        const char* name;
        std::function<void()> change;
        int calls;
    } cases[] = {
        {"device list", [] { AudioHardware::notify(kAudioHardwarePropertyDevices); }, 1},
        {"default input", [] { AudioHardware::notify(kAudioHardwarePropertyDefaultInputDevice); },
         1},
        {"two in a row",
         [] {
             AudioHardware::notify(kAudioHardwarePropertyDevices);
             AudioHardware::notify(kAudioHardwarePropertyDevices);
         },
         2},
        {"a device added",
         [] {
             Device added = withUid("new");
             added.id = 50;
             AudioHardware::setDevice(added);
         },
         1},
        {"a property nobody watches",
         [] {
             AudioHardware::notify(40, DeviceRegistry::address(kAudioObjectPropertyName,
                                                               kAudioObjectPropertyScopeGlobal));
         },
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = calls.count;
        c.change();
        settle();
        EXPECT_EQ(calls.count - before, c.calls);
    }
    EXPECT_FALSE(calls.onTestThread);
}

TEST(DeviceRegistry, ListenerRunsWithoutTheMainThreadServingTheMainQueue) {
    // A Mac calls property listeners on the main run loop unless told otherwise; the registry asks
    // for the audio system's own thread before it registers.
    standin::Mac::reset();
    StopListeningAtEnd stop;
    Calls calls;
    DeviceRegistry::instance().startListening(calls.listener());
    EXPECT_FALSE(AudioHardware::notifiesOnMainQueue());

    AudioHardware::notify(kAudioHardwarePropertyDevices);
    ASSERT_TRUE(eventually([&calls] { return calls.count == 1; }));
    EXPECT_FALSE(calls.onTestThread);  // The test runs on the main thread.
    EXPECT_EQ(standin::MainQueue::pending(), 0u);
}

TEST(DeviceRegistry, ARefusedRunLoopChangeIsIgnored) {
    standin::Mac::reset();
    StopListeningAtEnd stop;
    standin::Faults::fail("AudioObjectSetPropertyData", kAudioHardwareUnspecifiedError);
    Calls calls;
    DeviceRegistry::instance().startListening(calls.listener());
    EXPECT_EQ(AudioHardware::listenerCount(), WATCHED.size());
    EXPECT_TRUE(AudioHardware::notifiesOnMainQueue());

    // The listener still runs, where the audio system then calls it: on the main queue.
    AudioHardware::notify(kAudioHardwarePropertyDevices);
    ASSERT_TRUE(standin::MainQueue::runUntil([&calls] { return calls.count == 1; }, 10s));
    EXPECT_TRUE(calls.onTestThread);
}

TEST(DeviceRegistry, EveryNotificationGivesOneFullListing) {
    // The way the session uses it: each call lists the devices afresh.
    standin::Mac::reset();
    StopListeningAtEnd stop;
    std::mutex mutex;
    std::vector<protocol::Devices> events;
    DeviceRegistry::instance().startListening([&mutex, &events] {
        protocol::Devices devices = DeviceRegistry::instance().devices();
        std::lock_guard lock(mutex);
        events.push_back(std::move(devices));
    });
    AudioHardware::notify(kAudioHardwarePropertyDevices);
    AudioHardware::notify(kAudioHardwarePropertyDefaultInputDevice);
    settle();
    AudioHardware::removeDevice(41);
    settle();

    std::lock_guard lock(mutex);
    const protocol::Devices both{
        {{"builtin-mic", "Built-in Microphone"}, {"usb-mic", "USB Microphone"}}, "builtin-mic"};
    const protocol::Devices one{{{"builtin-mic", "Built-in Microphone"}}, "builtin-mic"};
    EXPECT_EQ(events, (std::vector<protocol::Devices>{both, both, one}));
    EXPECT_EQ(standin::Strings::live(), 0u);
}

TEST(DeviceRegistry, CallWithoutTheRegisteredHandleDoesNothing) {
    standin::Mac::reset();
    StopListeningAtEnd stop;
    Calls calls;
    DeviceRegistry::instance().startListening(calls.listener());
    int stale = 0;  // Any address that is not the registered handle's.
    const AudioObjectPropertyAddress devices =
        DeviceRegistry::address(kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal);
    EXPECT_EQ(devicesChanged(kAudioObjectSystemObject, 1, &devices, nullptr), 0);
    EXPECT_EQ(devicesChanged(kAudioObjectSystemObject, 1, &devices, &stale), 0);
    EXPECT_EQ(calls.count, 0);
}

TEST(DeviceRegistry, RemovingTheListenerWhileItRunsKeepsItsHandleAlive) {
    // A listener call that the audio system has begun when the listener is removed: removal does
    // not wait for it, so the handle must outlive the removal. Under AddressSanitizer any use of
    // a freed handle or closure shows here.
    standin::Mac::reset();
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false;
    bool release = false;
    std::atomic<bool> stopReturned{false};
    std::atomic<bool> stopReturnedWhileRunning{true};
    std::atomic<int> finished{0};

    // The closure owns state that dies with the handle; the listener reads it after the removal.
    auto owned = std::make_unique<std::vector<int>>(1000, 7);
    DeviceRegistry::instance().startListening([&mutex, &changed, &inside, &release, &stopReturned,
                                               &stopReturnedWhileRunning, &finished,
                                               owned = std::shared_ptr(std::move(owned))] {
        {
            std::unique_lock lock(mutex);
            inside = true;
            changed.notify_all();
            changed.wait(lock, [&release] { return release; });
        }
        int sum = 0;
        for (int value : *owned) {
            sum += value;
        }
        stopReturnedWhileRunning = stopReturned.load();
        finished += sum == 7000 ? 1 : -1000;
    });
    AudioHardware::notify(kAudioHardwarePropertyDevices);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&inside] { return inside; }));
    }

    std::thread stopper([&stopReturned] {
        DeviceRegistry::instance().stopListening();
        stopReturned = true;
    });
    // The registrations are gone while the call is still inside the listener.
    EXPECT_TRUE(eventually([] { return AudioHardware::listenerCount() == 0; }));
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    stopper.join();

    EXPECT_EQ(finished, 1);
    // stopListening waited for the running call: once it returns, nothing of the listener runs.
    EXPECT_FALSE(stopReturnedWhileRunning);
    AudioHardware::notify(kAudioHardwarePropertyDevices);
    settle();
    EXPECT_EQ(finished, 1);
}

}  // namespace
}  // namespace mic::helper
