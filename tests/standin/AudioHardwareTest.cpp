/*
 * Tests the standin AudioHardware model. Changes made through its static calls must reach
 * listeners added with AudioObjectAddPropertyListener as the same (object, selector, scope)
 * notifications the real system sends. Its device list and default input must also end in the
 * expected state. Each case starts from standin::Mac::reset, which, as the cases show, holds
 * devices 40, 41 and 42 with input default 40. Notifications arrive on another thread, so the
 * checks wait with eventually() before comparing, and a mutex guards what the listener records.
 */
#include <CoreAudio/CoreAudio.h>
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "standin/AudioHardware.h"
#include "standin/Mac.h"
#include "tests/standin/NotificationThread.h"
#include "tests/support/Eventually.h"

namespace {

using mic::test::eventually;

/// Every notification of one object, as (object, selector, scope) in order.
struct Notified {
    struct Entry {
        AudioObjectID object;
        AudioObjectPropertySelector selector;
        AudioObjectPropertyScope scope;
        // The defaulted equality lets EXPECT_EQ compare whole lists of entries.
        bool operator==(const Entry&) const = default;
    };
    // The listener appends from the notification thread while the test thread reads, so both sides
    // lock this.
    std::mutex mutex;
    std::vector<Entry> entries;
};

// Matches the CoreAudio property listener signature, with clientData as the Notified to fill. One
// call may carry several addresses, and each becomes its own entry, in the order given.
OSStatus collect(AudioObjectID object, UInt32 count, const AudioObjectPropertyAddress* addresses,
                 void* clientData) {
    auto* notified = static_cast<Notified*>(clientData);
    std::lock_guard lock(notified->mutex);
    for (UInt32 i = 0; i < count; ++i) {
        notified->entries.push_back({object, addresses[i].mSelector, addresses[i].mScope});
    }
    return noErr;
}

// Wildcards for selector, scope and element, so a listener sees every property change of its
// object.
constexpr AudioObjectPropertyAddress kAnything{kAudioObjectPropertySelectorWildcard,
                                               kAudioObjectPropertyScopeWildcard,
                                               kAudioObjectPropertyElementWildcard};

TEST(AudioHardware, ChangesSendTheNotificationsOfTheRealSystem) {
    using Entry = Notified::Entry;
    constexpr auto glob = kAudioObjectPropertyScopeGlobal;
    struct Case {
        const char* name;
        std::function<void()> change;
        std::vector<Entry> expected;
        // The input default expected once the change has settled; nullopt means no default.
        std::optional<AudioObjectID> defaultAfter;
    };
    // Object 1 is the system object, and device changes are reported on the device itself.
    // Removing the default device 40 sends the device-list notification and then the default
    // notification, and moves the default to 41. Removing 41 leaves the default alone. Device 42
    // gaining an input stream reports StreamConfiguration with input scope.
    const Case cases[] = {
        {"device added",
         [] { standin::AudioHardware::setDevice(standin::Device::make(50, "n", "N", {1})); },
         {{1, kAudioHardwarePropertyDevices, glob}},
         40},
        {"device removed",
         [] { standin::AudioHardware::removeDevice(41); },
         {{1, kAudioHardwarePropertyDevices, glob}},
         40},
        {"default device removed",
         [] { standin::AudioHardware::removeDevice(40); },
         {{1, kAudioHardwarePropertyDevices, glob},
          {1, kAudioHardwarePropertyDefaultInputDevice, glob}},
         41},
        {"default changed",
         [] { standin::AudioHardware::setDefaultInput(41); },
         {{1, kAudioHardwarePropertyDefaultInputDevice, glob}},
         41},
        {"default cleared",
         [] { standin::AudioHardware::setDefaultInput(std::nullopt); },
         {{1, kAudioHardwarePropertyDefaultInputDevice, glob}},
         std::nullopt},
        {"device renamed",
         [] {
             standin::AudioHardware::setDevice(
                 standin::Device::make(41, "usb-mic", "Renamed", {2}));
         },
         {{41, kAudioObjectPropertyName, glob}},
         40},
        {"device gains a stream",
         [] {
             standin::AudioHardware::setDevice(
                 standin::Device::make(42, "builtin-speakers", "Built-in Speakers", {1}));
         },
         {{42, kAudioDevicePropertyStreamConfiguration, kAudioObjectPropertyScopeInput}},
         40},
        {"explicit notification",
         [] { standin::AudioHardware::notify(kAudioHardwarePropertyDefaultInputDevice); },
         {{1, kAudioHardwarePropertyDefaultInputDevice, glob}},
         40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh state, so the cases do not depend on one another.
        standin::Mac::reset();
        mic::test::callListenersOnNotificationThread();
        Notified notified;
        // Listens on the system object and on devices 41 and 42, the objects whose notifications
        // the cases expect.
        for (const AudioObjectID object :
             {AudioObjectID{1}, AudioObjectID{41}, AudioObjectID{42}}) {
            ASSERT_EQ(AudioObjectAddPropertyListener(object, &kAnything, collect, &notified),
                      noErr);
        }
        c.change();
        // The first wait only ensures that enough entries arrived. The test then also waits for
        // quiet() before the exact comparison, so the recorded list is compared only once the
        // model reports it has settled.
        ASSERT_TRUE(eventually([&] {
            std::lock_guard lock(notified.mutex);
            return notified.entries.size() >= c.expected.size();
        }));
        ASSERT_TRUE(eventually([] { return standin::AudioHardware::quiet(); }));
        std::lock_guard lock(notified.mutex);
        EXPECT_EQ(notified.entries, c.expected);
        EXPECT_EQ(standin::AudioHardware::defaultInput(), c.defaultAfter);
    }
}

// A new id (50) is appended after the reset devices. An existing id (40) is replaced where it
// stands, so it stays first with its new name. Removing an unknown id returns false. Id 1, the
// system object's id, is refused with invalid_argument.
TEST(AudioHardware, DevicesKeepTheirOrderAndAreReplacedInPlace) {
    standin::Mac::reset();
    standin::AudioHardware::setDevice(standin::Device::make(50, "late", "Late", {1}));
    standin::AudioHardware::setDevice(standin::Device::make(40, "builtin-mic", "Renamed", {1}));
    std::vector<AudioObjectID> ids;
    for (const standin::Device& device : standin::AudioHardware::devices()) {
        ids.push_back(device.id);
    }
    EXPECT_EQ(ids, (std::vector<AudioObjectID>{40, 41, 42, 50}));
    EXPECT_EQ(standin::AudioHardware::devices().front().name, "Renamed");
    EXPECT_FALSE(standin::AudioHardware::removeDevice(77));
    EXPECT_THROW(standin::AudioHardware::setDevice(standin::Device::make(1, "x", "x", {1})),
                 std::invalid_argument);
}

TEST(AudioHardware, RemovingTheLastInputDeviceLeavesNoDefault) {
    // Only device 40 has an input stream, since the speakers' stream list is empty. Removing 40
    // therefore leaves no default, rather than moving it to the speakers.
    standin::Scenario scenario;
    scenario.devices = {standin::Device::make(40, "mic", "Mic", {1}),
                        standin::Device::make(42, "speakers", "Speakers", {})};
    scenario.defaultInput = 40;
    standin::Mac::reset(scenario);
    ASSERT_TRUE(standin::AudioHardware::removeDevice(40));
    EXPECT_EQ(standin::AudioHardware::defaultInput(), std::nullopt);
}

}  // namespace
