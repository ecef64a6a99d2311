/*
 * Tests DeviceRegistry's listing of input devices and its change listening against scenarios
 * installed through standin::Mac::reset. A table of systems drives devices(), comparing each
 * listing and default UID with an expected Devices value and checking that every string handed out
 * is released. The listening tests register a listener with startListening, fire changes through
 * AudioHardware, wait with settle until no notification is pending or running, and count the calls
 * and the threads they ran on. Each listening test holds a StopListeningAtEnd so that the
 * singleton registry carries no listener into the next test.
 */
#include <CoreAudio/CoreAudio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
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
using protocol::DeviceInfo;
using protocol::Devices;
using standin::AudioHardware;
using standin::Device;
using standin::Fault;
using Read = standin::Device::Read;

// Device 40 with the UID `uid`, read as `read`.
Device withUid(std::string uid, Read read = Read::Normal) {
    Device device;
    device.id = 40;
    device.uid = std::move(uid);
    device.uidRead = read;
    // One input channel, so the device counts as an input device in a listing.
    device.inputChannels = {1};
    return device;
}

// Every notification delivered and no listener call running.
void settle() {
    // An ASSERT inside a helper only returns from the helper itself; the calling test carries on
    // after a failure here.
    ASSERT_TRUE(eventually([] { return AudioHardware::quiet(); }));
}

// Stops listening when a test ends, however it ends, so no listener outlives its test.
struct StopListeningAtEnd {
    // Runs from a destructor, so stopListening also happens when an ASSERT returns early from the
    // test body.
    ~StopListeningAtEnd() { DeviceRegistry::instance().stopListening(); }
};

// Counts the listener's calls and the threads they ran on.
struct Calls {
    std::atomic<int> count{0};
    // Set once any call runs on the thread that built the listener, and never cleared.
    std::atomic<bool> onTestThread{false};

    // The closure holds `this`, so this Calls object must outlive every call of the listener it
    // returns.
    DeviceRegistry::Listener listener() {
        // The id of the thread building the listener, which is the test thread, is captured by
        // value so each later call can compare its own thread with it.
        return [this, test = std::this_thread::get_id()] {
            ++count;
            if (std::this_thread::get_id() == test) {
                onTestThread = true;
            }
        };
    }
};

// A device with one mono input stream unless `inputChannels` says otherwise.
Device device(AudioObjectID id, std::string uid, std::string name,
              std::vector<std::uint32_t> inputChannels = {1}) {
    // Each entry of inputChannels is one input buffer's channel count; an empty vector gives a
    // device with no input, like the speakers below.
    return Device::make(id, std::move(uid), std::move(name), std::move(inputChannels));
}

// Calls of `function` on `object` for `selector` fail with `status`.
Fault fault(std::string function, OSStatus status, AudioObjectID object,
            AudioObjectPropertySelector selector) {
    // A fault names the function, object and selector, so other calls to the same function still
    // succeed; failing one device's configuration leaves the other devices listed.
    Fault made;
    made.function = std::move(function);
    made.status = status;
    made.object = object;
    made.selector = selector;
    return made;
}

// Chooses how the UID and the name read back: normally, failing, null, or as text that cannot be
// converted.
Device withReads(Device base, Read uidRead, Read nameRead) {
    base.uidRead = uidRead;
    base.nameRead = nameRead;
    return base;
}

// Replaces the configuration bytes the device reports, so a test can hand over one that is short
// or inconsistent.
Device withConfiguration(Device base, std::vector<std::uint8_t> bytes) {
    base.rawInputConfiguration = std::move(bytes);
    return base;
}

// A stream configuration as the system lays it out: the buffer count, padding to the buffers'
// alignment, then per buffer its channel count, byte size and data pointer.
std::vector<std::uint8_t> configuration(std::uint32_t declared,
                                        const std::vector<std::uint32_t>& channels) {
    // Room for exactly channels.size() buffers after the header; `declared` may claim more, as
    // configuration(2, {1}) does, which gives bytes shorter than their own count.
    std::vector<std::uint8_t> bytes(offsetof(AudioBufferList, mBuffers) +
                                    channels.size() * sizeof(AudioBuffer));
    // The count goes into the first bytes, where mNumberBuffers lies.
    std::memcpy(bytes.data(), &declared, sizeof declared);
    for (std::size_t i = 0; i < channels.size(); ++i) {
        // Each buffer carries only its channel count, with byte size 0 and no data.
        AudioBuffer buffer{channels[i], 0, nullptr};
        std::memcpy(bytes.data() + offsetof(AudioBufferList, mBuffers) + i * sizeof buffer, &buffer,
                    sizeof buffer);
    }
    return bytes;
}

// One row of the listing table: a name for SCOPED_TRACE, the devices and default input to install,
// the faults to inject, and the value devices() must return.
struct System {
    const char* name;
    std::vector<Device> devices;
    std::optional<AudioObjectID> defaultInput;
    std::vector<Fault> faults;
    // The listed inputs in system order, then the default input's UID or nullopt.
    Devices expected;
};

TEST(DeviceRegistry, ListsTheInputDevicesOfEachSystem) {
    const Device builtin = device(40, "builtin-mic", "Built-in Microphone", {1});
    const Device usb = device(41, "usb-mic", "USB Microphone", {2});
    const Device speakers = device(42, "builtin-speakers", "Built-in Speakers", {});
    const DeviceInfo builtinInfo{"builtin-mic", "Built-in Microphone"};
    const DeviceInfo usbInfo{"usb-mic", "USB Microphone"};

    // The rows show the rules devices() keeps: a device is listed when any buffer of its
    // configuration has a channel, so {0, 1} and {1, 0} count and {0, 0} does not; a failed read
    // of the device list empties the list; a failed read of one configuration, or bytes shorter
    // than the header or the declared buffers, drops just that device; so does a UID that fails or
    // is null; a failed or null name falls back to the UID; text that will not convert comes out
    // empty; text stops at a NUL; order and duplicates are kept.
    const System systems[] = {
        {"the built-in Mac",
         {builtin, usb, speakers},
         40,
         {},
         {{builtinInfo, usbInfo}, "builtin-mic"}},
        {"no devices", {}, std::nullopt, {}, {{}, std::nullopt}},
        {"unreadable device list size",
         {builtin, usb},
         40,
         {fault("AudioObjectGetPropertyDataSize", kAudioHardwareUnspecifiedError,
                kAudioObjectSystemObject, kAudioHardwarePropertyDevices)},
         {{}, "builtin-mic"}},
        {"unreadable device list",
         {builtin, usb},
         41,
         {fault("AudioObjectGetPropertyData", kAudioHardwareUnspecifiedError,
                kAudioObjectSystemObject, kAudioHardwarePropertyDevices)},
         {{}, "usb-mic"}},
        {"output-only devices",
         {speakers, device(43, "hdmi", "HDMI", {})},
         std::nullopt,
         {},
         {{}, std::nullopt}},
        {"buffers with 0 and 1 channels, and only 0 channels",
         {device(50, "zero-one", "Zero One", {0, 1}), device(51, "zeros", "Zeros", {0, 0}),
          device(52, "one-zero", "One Zero", {1, 0})},
         std::nullopt,
         {},
         {{{"zero-one", "Zero One"}, {"one-zero", "One Zero"}}, std::nullopt}},
        {"unreadable stream configuration size",
         {builtin, usb},
         40,
         {fault("AudioObjectGetPropertyDataSize", kAudioHardwareUnknownPropertyError, 40,
                kAudioDevicePropertyStreamConfiguration)},
         {{usbInfo}, "builtin-mic"}},
        {"unreadable stream configuration",
         {builtin, usb},
         40,
         {fault("AudioObjectGetPropertyData", kAudioHardwareUnknownPropertyError, 41,
                kAudioDevicePropertyStreamConfiguration)},
         {{builtinInfo}, "builtin-mic"}},
        {"stream configurations shorter than their header or their buffers",
         {withConfiguration(device(60, "empty", "Empty"), {}),
          withConfiguration(device(61, "two-bytes", "Two Bytes"), {1, 0}),
          withConfiguration(device(62, "count-only", "Count Only"), {1, 0, 0, 0}),
          withConfiguration(device(63, "one-of-two", "One of Two"), configuration(2, {1})),
          withConfiguration(device(64, "cut-buffer", "Cut Buffer"),
                            [] {
                                std::vector<std::uint8_t> bytes = configuration(1, {1});
                                bytes.pop_back();
                                return bytes;
                            }()),
          withConfiguration(device(65, "whole", "Whole"), configuration(2, {0, 3}))},
         std::nullopt,
         {},
         {{{"whole", "Whole"}}, std::nullopt}},
        {"unreadable or missing UID",
         {withReads(device(70, "fails", "Fails"), Read::Fails, Read::Normal),
          withReads(device(71, "null", "Null"), Read::Null, Read::Normal), usb},
         std::nullopt,
         {},
         {{usbInfo}, std::nullopt}},
        {"unreadable or missing name",
         {withReads(device(72, "uid-a", "A"), Read::Normal, Read::Fails),
          withReads(device(73, "uid-b", "B"), Read::Normal, Read::Null), device(74, "uid-c", "")},
         std::nullopt,
         {},
         {{{"uid-a", "uid-a"}, {"uid-b", "uid-b"}, {"uid-c", ""}}, std::nullopt}},
        {"unconvertible strings",
         {withReads(device(75, "uid-d", "D"), Read::Unconvertible, Read::Normal),
          withReads(device(76, "uid-e", "E"), Read::Normal, Read::Unconvertible),
          withReads(device(77, "uid-f", "F"), Read::Unconvertible, Read::Fails),
          device(78, "uid-g", "bad \xC3 name")},
         77,
         {},
         {{{"", "D"}, {"uid-e", ""}, {"", ""}, {"uid-g", ""}}, ""}},
        {"an empty UID", {device(79, "", "Empty UID")}, 79, {}, {{{"", "Empty UID"}}, ""}},
        {"NUL in text",
         {device(80, std::string("uid\0hidden", 10), std::string("Name\0hidden", 11))},
         80,
         {},
         {{{"uid", "Name"}}, "uid"}},
        {"UTF-8 text",
         {device(81, "micro-\xC3\xA9", "Micro \xF0\x9F\x8E\xA4 \xE6\x97\xA5")},
         std::nullopt,
         {},
         {{{"micro-\xC3\xA9", "Micro \xF0\x9F\x8E\xA4 \xE6\x97\xA5"}}, std::nullopt}},
        {"system order and duplicates kept",
         {device(90, "z", "Z"), device(91, "a", "A"), device(92, "z", "Z")},
         std::nullopt,
         {},
         {{{"z", "Z"}, {"a", "A"}, {"z", "Z"}}, std::nullopt}},
        {"default device without input is not listed",
         {builtin, speakers},
         42,
         {},
         {{builtinInfo}, "builtin-speakers"}},
        {"default device that does not exist", {builtin}, 99, {}, {{builtinInfo}, std::nullopt}},
        {"default device with an unreadable UID",
         {withReads(device(44, "hidden", "Hidden"), Read::Fails, Read::Normal), builtin},
         44,
         {},
         {{builtinInfo}, std::nullopt}},
        {"default device unreadable",
         {builtin},
         40,
         {fault("AudioObjectGetPropertyData", kAudioHardwareUnspecifiedError,
                kAudioObjectSystemObject, kAudioHardwarePropertyDefaultInputDevice)},
         {{builtinInfo}, std::nullopt}},
        {"default device id 0", {builtin}, kAudioObjectUnknown, {}, {{builtinInfo}, std::nullopt}},
    };
    // Each row installs its own scenario; the default is reported by UID even when that device has
    // no input, as with the speakers, and is nullopt when it is missing from the system, is id 0,
    // cannot be read, or has a UID that fails to read, while an empty UID still counts.
    for (const System& system : systems) {
        SCOPED_TRACE(system.name);
        standin::Scenario scenario;
        scenario.devices = system.devices;
        scenario.defaultInput = system.defaultInput;
        scenario.faults = system.faults;
        standin::Mac::reset(scenario);
        // Taken before the listing, so the check below counts only strings that devices() obtained
        // and did not release.
        const std::size_t strings = standin::Strings::live();

        const Devices listed = DeviceRegistry::instance().devices();

        // toString puts the whole listing into the failure message.
        EXPECT_EQ(listed, system.expected) << listed.toString();
        // Every string the system handed over was released once.
        EXPECT_EQ(standin::Strings::live(), strings);
    }
}

TEST(DeviceRegistry, ListsAfreshOnEveryCall) {
    standin::Scenario scenario = standin::Scenario::builtin();
    standin::Mac::reset(scenario);
    const Devices before = DeviceRegistry::instance().devices();
    // Changes device 41 in place; a registry that kept its first listing would still report the
    // old name and default here.
    standin::AudioHardware::setDevice(device(41, "usb-mic", "Renamed", {2}));
    standin::AudioHardware::setDefaultInput(41);
    const Devices after = DeviceRegistry::instance().devices();
    EXPECT_EQ(before,
              (Devices{{{"builtin-mic", "Built-in Microphone"}, {"usb-mic", "USB Microphone"}},
                       "builtin-mic"}));
    EXPECT_EQ(after, (Devices{{{"builtin-mic", "Built-in Microphone"}, {"usb-mic", "Renamed"}},
                              "usb-mic"}));
    // Leaves the unchanged builtin scenario installed when the test ends.
    standin::Mac::reset(scenario);
}

TEST(DeviceRegistry, ListsOnSeveralThreadsAtOnce) {
    // As when a device-list request and a change notification meet: the calls share nothing.
    standin::Mac::reset(standin::Scenario::builtin());
    const Devices expected{{{"builtin-mic", "Built-in Microphone"}, {"usb-mic", "USB Microphone"}},
                           "builtin-mic"};
    std::vector<std::thread> threads;
    // One counter per thread, each written only by its own thread, so no lock is needed; join
    // makes the writes visible before the check.
    std::vector<int> mismatches(4, 0);
    for (std::size_t t = 0; t < mismatches.size(); ++t) {
        threads.emplace_back([&expected, &mismatches, t] {
            for (int i = 0; i < 50; ++i) {
                mismatches[t] += DeviceRegistry::instance().devices() == expected ? 0 : 1;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
    // Of all 200 listings, no string stays unreleased.
    EXPECT_EQ(standin::Strings::live(), 0u);
}

TEST(DeviceRegistry, WatchesTheDeviceListThenTheDefaultInput) {
    // WATCHED fixes both which selectors the registry registers and their order.
    EXPECT_EQ(WATCHED.size(), 2u);
    EXPECT_EQ(WATCHED[0], 0x64657623u);  // 'dev#'
    EXPECT_EQ(WATCHED[1], 0x64496E20u);  // 'dIn '
}

TEST(DeviceRegistry, RegistersOnePairOfListenersAndRemovesThem) {
    standin::Mac::reset();
    StopListeningAtEnd stop;
    Calls calls;
    DeviceRegistry::instance().startListening(calls.listener());
    // One registration per watched selector.
    EXPECT_EQ(AudioHardware::listenerCount(), WATCHED.size());
    DeviceRegistry::instance().stopListening();
    EXPECT_EQ(AudioHardware::listenerCount(), 0u);

    // After removal a notification reaches no listener, which settle then confirms.
    AudioHardware::notify(kAudioHardwarePropertyDevices);
    settle();
    EXPECT_EQ(calls.count, 0);
}

TEST(DeviceRegistry, StopWithoutStartAndTwiceDoesNothing) {
    standin::Mac::reset();
    // stopListening with nothing registered returns without error and registers nothing.
    DeviceRegistry::instance().stopListening();
    EXPECT_EQ(AudioHardware::listenerCount(), 0u);

    Calls calls;
    DeviceRegistry::instance().startListening(calls.listener());
    DeviceRegistry::instance().stopListening();
    // A second stop in a row finds nothing left to remove.
    DeviceRegistry::instance().stopListening();
    EXPECT_EQ(AudioHardware::listenerCount(), 0u);
}

TEST(DeviceRegistry, StartingAgainReplacesTheListenerAndReleasesTheFirst) {
    standin::Mac::reset();
    StopListeningAtEnd stop;
    Calls first;
    Calls second;
    // The first closure holds the only other reference to firstState; once the registry drops that
    // closure, the weak pointer expires.
    auto firstState = std::make_shared<int>(0);
    std::weak_ptr<int> firstAlive = firstState;
    DeviceRegistry::instance().startListening(
        [&first, state = std::move(firstState)] { ++first.count; });
    DeviceRegistry::instance().startListening(second.listener());

    EXPECT_EQ(AudioHardware::listenerCount(), WATCHED.size());
    EXPECT_TRUE(firstAlive.expired());  // The first handle and its closure are gone.
    AudioHardware::notify(kAudioHardwarePropertyDevices);
    settle();
    // Only the second listener hears the notification; the first was replaced before it.
    EXPECT_EQ(first.count, 0);
    EXPECT_EQ(second.count, 1);
}

TEST(DeviceRegistry, RunsTheListenerOncePerNotificationOnTheNotificationThread) {
    standin::Mac::reset();
    StopListeningAtEnd stop;
    Calls calls;
    DeviceRegistry::instance().startListening(calls.listener());

    // Each case makes one change and says how many listener calls it must cause.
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
             // Adding a device through setDevice counts as one change of the device list.
             Device added = withUid("new");
             added.id = 50;
             AudioHardware::setDevice(added);
         },
         1},
        {"a property nobody watches",
         [] {
             // A name change on device 40 is not among WATCHED, so the listener stays silent.
             AudioHardware::notify(40, {kAudioObjectPropertyName, kAudioObjectPropertyScopeGlobal,
                                        kAudioObjectPropertyElementMain});
         },
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Counting the difference keeps earlier cases' calls out of this case.
        const int before = calls.count;
        c.change();
        settle();
        EXPECT_EQ(calls.count - before, c.calls);
    }
    // No call in any case ran on the test thread, so all came from the notification thread.
    EXPECT_FALSE(calls.onTestThread);
}

TEST(DeviceRegistry, ListenerRunsWithoutTheMainThreadServingTheMainQueue) {
    // A Mac calls property listeners on the main run loop unless told otherwise; the registry asks
    // for the audio system's own thread before it registers.
    standin::Mac::reset();
    StopListeningAtEnd stop;
    Calls calls;
    DeviceRegistry::instance().startListening(calls.listener());
    // Registration moved notifications off the main queue.
    EXPECT_FALSE(AudioHardware::notifiesOnMainQueue());

    AudioHardware::notify(kAudioHardwarePropertyDevices);
    ASSERT_TRUE(eventually([&calls] { return calls.count == 1; }));
    EXPECT_FALSE(calls.onTestThread);  // The test runs on the main thread.
    // Nothing was queued on the main queue for the listener.
    EXPECT_EQ(standin::MainQueue::pending(), 0u);
}

TEST(DeviceRegistry, ARefusedRunLoopChangeIsIgnored) {
    standin::Mac::reset();
    StopListeningAtEnd stop;
    // Every AudioObjectSetPropertyData call fails, so the request to leave the main run loop is
    // refused.
    standin::Faults::fail("AudioObjectSetPropertyData", kAudioHardwareUnspecifiedError);
    Calls calls;
    DeviceRegistry::instance().startListening(calls.listener());
    // The listeners are registered anyway.
    EXPECT_EQ(AudioHardware::listenerCount(), WATCHED.size());
    EXPECT_TRUE(AudioHardware::notifiesOnMainQueue());

    // The listener still runs, where the audio system then calls it: on the main queue.
    AudioHardware::notify(kAudioHardwarePropertyDevices);
    // Nothing else serves the main queue here, so the test runs it itself until the call arrives,
    // for up to 10 s.
    ASSERT_TRUE(standin::MainQueue::runUntil([&calls] { return calls.count == 1; }, 10s));
    // The call ran on the test thread because that thread was the one serving the main queue.
    EXPECT_TRUE(calls.onTestThread);
}

TEST(DeviceRegistry, EveryNotificationGivesOneFullListing) {
    // The way the session uses it: each call lists the devices afresh.
    standin::Mac::reset();
    StopListeningAtEnd stop;
    std::mutex mutex;
    std::vector<protocol::Devices> events;
    // Lists from inside the listener and stores each result under the mutex, since calls arrive on
    // another thread than the test.
    DeviceRegistry::instance().startListening([&mutex, &events] {
        protocol::Devices devices = DeviceRegistry::instance().devices();
        std::lock_guard lock(mutex);
        events.push_back(std::move(devices));
    });
    AudioHardware::notify(kAudioHardwarePropertyDevices);
    AudioHardware::notify(kAudioHardwarePropertyDefaultInputDevice);
    settle();
    // Removing device 41 brings one more notification, whose listing lacks the USB microphone.
    AudioHardware::removeDevice(41);
    settle();

    std::lock_guard lock(mutex);
    const protocol::Devices both{
        {{"builtin-mic", "Built-in Microphone"}, {"usb-mic", "USB Microphone"}}, "builtin-mic"};
    const protocol::Devices one{{{"builtin-mic", "Built-in Microphone"}}, "builtin-mic"};
    // Two full listings for the two notifications, then one without the USB microphone for the
    // removal.
    EXPECT_EQ(events, (std::vector<protocol::Devices>{both, both, one}));
    EXPECT_EQ(standin::Strings::live(), 0u);
}

TEST(DeviceRegistry, CallWithoutTheRegisteredHandleDoesNothing) {
    standin::Mac::reset();
    StopListeningAtEnd stop;
    Calls calls;
    DeviceRegistry::instance().startListening(calls.listener());
    int stale = 0;  // Any address that is not the registered handle's.
    const AudioObjectPropertyAddress devices{kAudioHardwarePropertyDevices,
                                             kAudioObjectPropertyScopeGlobal,
                                             kAudioObjectPropertyElementMain};
    // Both a null and a foreign client-data pointer return 0 without reaching the listener.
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
    // Set by the stopper thread once stopListening returns; the listener copies it after its
    // release.
    std::atomic<bool> stopReturned{false};
    // Starts true, so a listener that never reaches its copy fails the check below.
    std::atomic<bool> stopReturnedWhileRunning{true};
    // Plus 1 when the owned vector reads back whole (1000 × 7 = 7000), minus 1000 otherwise, so
    // any damaged read shows.
    std::atomic<int> finished{0};

    // The closure owns state that dies with the handle; the listener reads it after the removal.
    auto owned = std::make_unique<std::vector<int>>(1000, 7);
    // std::function needs a copyable closure, so the unique_ptr becomes a shared_ptr.
    DeviceRegistry::instance().startListening([&mutex, &changed, &inside, &release, &stopReturned,
                                               &stopReturnedWhileRunning, &finished,
                                               owned = std::shared_ptr(std::move(owned))] {
        {
            std::unique_lock lock(mutex);
            inside = true;
            changed.notify_all();
            // Holds the notification thread inside the listener until the test sets release.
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
        // Waits up to 10 s for the call to be inside the listener before anything is stopped.
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&inside] { return inside; }));
    }

    // stopListening runs on its own thread because it must block until the running call returns.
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
    // A notification after the stop reaches nothing, so finished stays at 1.
    AudioHardware::notify(kAudioHardwarePropertyDevices);
    settle();
    EXPECT_EQ(finished, 1);
}

}  // namespace
}  // namespace mic::helper
