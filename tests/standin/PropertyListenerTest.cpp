#include <CoreAudio/CoreAudio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "standin/AudioHardware.h"
#include "standin/Faults.h"
#include "standin/Mac.h"
#include "standin/MainQueue.h"
#include "tests/standin/NotificationThread.h"
#include "tests/support/Eventually.h"

namespace {

using namespace std::chrono_literals;
using mic::test::callListenersOnNotificationThread;
using mic::test::eventually;

constexpr AudioObjectPropertyAddress kDevices{kAudioHardwarePropertyDevices,
                                              kAudioObjectPropertyScopeGlobal,
                                              kAudioObjectPropertyElementMain};
constexpr AudioObjectPropertyAddress kDefaultInput{kAudioHardwarePropertyDefaultInputDevice,
                                                   kAudioObjectPropertyScopeGlobal,
                                                   kAudioObjectPropertyElementMain};
// All three fields are wildcards, so a registration with this address is called for any property
// of the object.
constexpr AudioObjectPropertyAddress kAnything{kAudioObjectPropertySelectorWildcard,
                                               kAudioObjectPropertyScopeWildcard,
                                               kAudioObjectPropertyElementWildcard};

/// The calls one registration received.
struct Calls {
    // One listener call: the object, the selector of each address passed, and the thread the call
    // ran on.
    struct Call {
        AudioObjectID object;
        std::vector<AudioObjectPropertySelector> selectors;
        std::thread::id thread;
    };
    // mutable so that the const readers can lock it; calls arrive from the notification thread
    // while the test reads.
    mutable std::mutex mutex;
    std::vector<Call> calls;

    std::size_t count() const {
        std::lock_guard lock(mutex);
        return calls.size();
    }
    // Flattens the selectors of all calls, in the order the calls arrived; the wildcard test
    // depends on that order.
    std::vector<AudioObjectPropertySelector> selectors() const {
        std::lock_guard lock(mutex);
        std::vector<AudioObjectPropertySelector> all;
        for (const Call& call : calls) {
            all.insert(all.end(), call.selectors.begin(), call.selectors.end());
        }
        return all;
    }
};

// Listener proc that appends one Call to the Calls given as client data, under its mutex, and
// always returns noErr.
OSStatus record(AudioObjectID object, UInt32 count, const AudioObjectPropertyAddress* addresses,
                void* clientData) {
    auto* calls = static_cast<Calls*>(clientData);
    Calls::Call call{object, {}, std::this_thread::get_id()};
    for (UInt32 i = 0; i < count; ++i) {
        call.selectors.push_back(addresses[i].mSelector);
    }
    std::lock_guard lock(calls->mutex);
    calls->calls.push_back(std::move(call));
    return noErr;
}

// setDevice followed by notify gives this registration two calls. Each call has the system object
// and the single devices selector, and both run on one thread other than the test's.
TEST(PropertyListener, IsCalledOnTheNotificationThreadAfterAChange) {
    standin::Mac::reset();
    callListenersOnNotificationThread();
    Calls calls;
    ASSERT_EQ(AudioObjectAddPropertyListener(kAudioObjectSystemObject, &kDevices, record, &calls),
              noErr);
    standin::AudioHardware::setDevice(standin::Device::make(50, "new", "New", {1}));
    standin::AudioHardware::notify(kAudioHardwarePropertyDevices);
    // First both calls, then quiet, so that no call is still inside record when the calls are read
    // below.
    ASSERT_TRUE(eventually([&] { return calls.count() == 2; }));
    ASSERT_TRUE(eventually([] { return standin::AudioHardware::quiet(); }));

    std::lock_guard lock(calls.mutex);
    ASSERT_EQ(calls.calls.size(), 2u);
    for (const Calls::Call& call : calls.calls) {
        EXPECT_EQ(call.object, kAudioObjectSystemObject);
        EXPECT_EQ(call.selectors,
                  std::vector<AudioObjectPropertySelector>{kAudioHardwarePropertyDevices});
        EXPECT_NE(call.thread, std::this_thread::get_id());
        EXPECT_EQ(call.thread, calls.calls.front().thread);
    }
    EXPECT_EQ(
        AudioObjectRemovePropertyListener(kAudioObjectSystemObject, &kDevices, record, &calls),
        noErr);
}

// One default-input change and one devices notification. Each specific registration sees only its
// own selector. The wildcard one sees both, the default-input change first.
TEST(PropertyListener, OnlyMatchingRegistrationsAreCalled) {
    standin::Mac::reset();
    callListenersOnNotificationThread();
    Calls devices;
    Calls defaults;
    Calls anything;
    ASSERT_EQ(AudioObjectAddPropertyListener(kAudioObjectSystemObject, &kDevices, record, &devices),
              noErr);
    ASSERT_EQ(
        AudioObjectAddPropertyListener(kAudioObjectSystemObject, &kDefaultInput, record, &defaults),
        noErr);
    ASSERT_EQ(
        AudioObjectAddPropertyListener(kAudioObjectSystemObject, &kAnything, record, &anything),
        noErr);
    standin::AudioHardware::setDefaultInput(41);
    standin::AudioHardware::notify(kAudioHardwarePropertyDevices);
    // The wildcard registration is the last to have two calls to count, so the test waits on it
    // and then on quiet.
    ASSERT_TRUE(eventually([&] { return anything.count() == 2; }));
    ASSERT_TRUE(eventually([] { return standin::AudioHardware::quiet(); }));

    EXPECT_EQ(devices.selectors(),
              std::vector<AudioObjectPropertySelector>{kAudioHardwarePropertyDevices});
    EXPECT_EQ(defaults.selectors(),
              std::vector<AudioObjectPropertySelector>{kAudioHardwarePropertyDefaultInputDevice});
    EXPECT_EQ(anything.selectors(),
              (std::vector<AudioObjectPropertySelector>{kAudioHardwarePropertyDefaultInputDevice,
                                                        kAudioHardwarePropertyDevices}));
}

// A registration is the tuple of object, address, proc and client data. Adding the same tuple
// twice leaves one, so four adds give a count of 3.
TEST(PropertyListener, RegistrationsAreCountedPerObjectAddressProcAndClientData) {
    standin::Mac::reset();
    Calls first;
    Calls second;
    EXPECT_EQ(standin::AudioHardware::listenerCount(), 0u);
    ASSERT_EQ(AudioObjectAddPropertyListener(kAudioObjectSystemObject, &kDevices, record, &first),
              noErr);
    ASSERT_EQ(AudioObjectAddPropertyListener(kAudioObjectSystemObject, &kDevices, record, &first),
              noErr);
    ASSERT_EQ(AudioObjectAddPropertyListener(kAudioObjectSystemObject, &kDevices, record, &second),
              noErr);
    ASSERT_EQ(
        AudioObjectAddPropertyListener(kAudioObjectSystemObject, &kDefaultInput, record, &first),
        noErr);
    EXPECT_EQ(standin::AudioHardware::listenerCount(), 3u);

    EXPECT_EQ(
        AudioObjectRemovePropertyListener(kAudioObjectSystemObject, &kDevices, record, &second),
        noErr);
    // second was already removed, so a second removal is refused and the count does not change.
    EXPECT_EQ(
        AudioObjectRemovePropertyListener(kAudioObjectSystemObject, &kDevices, record, &second),
        kAudioHardwareIllegalOperationError);
    // first is registered on the system object, not on device 40, so this removal is refused too.
    EXPECT_EQ(AudioObjectRemovePropertyListener(40, &kDevices, record, &first),
              kAudioHardwareIllegalOperationError);
    EXPECT_EQ(standin::AudioHardware::listenerCount(), 2u);

    // Adding on an object that does not exist, or with a null proc, is refused and registers
    // nothing.
    EXPECT_EQ(AudioObjectAddPropertyListener(99, &kDevices, record, &first),
              kAudioHardwareBadObjectError);
    EXPECT_EQ(AudioObjectAddPropertyListener(kAudioObjectSystemObject, &kDevices, nullptr, &first),
              kAudio_ParamError);

    // reset removes every registration.
    standin::Mac::reset();
    EXPECT_EQ(standin::AudioHardware::listenerCount(), 0u);
}

/// A listener that announces it has begun and then waits for the test to let it go.
struct Holder {
    // Counted down once, when the first call begins.
    std::latch entered{1};
    // Counted down by the test to let the first call return.
    std::latch release{1};
    std::atomic<int> calls{0};
};

OSStatus hold(AudioObjectID, UInt32, const AudioObjectPropertyAddress*, void* clientData) {
    auto* holder = static_cast<Holder*>(clientData);
    // fetch_add returns the old count, so only the first call blocks and any later call returns at
    // once.
    if (holder->calls.fetch_add(1) == 0) {
        holder->entered.count_down();
        holder->release.wait();
    }
    return noErr;
}

// Two registrations for the same address: hold is called first and blocks. Removal must not wait
// for a call already inside a listener. Once removal returns, no new call to a removed
// registration may begin, so record, which would run after hold for the same notification, is
// never called.
TEST(PropertyListener, RemovalDoesNotWaitForARunningCallAndNoCallBeginsAfterIt) {
    standin::Mac::reset();
    callListenersOnNotificationThread();
    Holder held;
    Calls later;
    ASSERT_EQ(AudioObjectAddPropertyListener(kAudioObjectSystemObject, &kDevices, hold, &held),
              noErr);
    ASSERT_EQ(AudioObjectAddPropertyListener(kAudioObjectSystemObject, &kDevices, record, &later),
              noErr);
    standin::AudioHardware::notify(kAudioHardwarePropertyDevices);
    ASSERT_TRUE(eventually([&] { return held.entered.try_wait(); }));

    // Both removals return while the first call is still held inside the listener.
    auto removals = std::async(std::launch::async, [&held, &later] {
        return AudioObjectRemovePropertyListener(kAudioObjectSystemObject, &kDevices, hold,
                                                 &held) == noErr &&
               AudioObjectRemovePropertyListener(kAudioObjectSystemObject, &kDevices, record,
                                                 &later) == noErr;
    });
    // The 10 s bound turns a removal that waits for the held call into a test failure rather than
    // a hang.
    ASSERT_EQ(removals.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(removals.get());
    // Still one call: the held one.
    EXPECT_EQ(held.calls.load(), 1);

    held.release.count_down();
    ASSERT_TRUE(eventually([] { return standin::AudioHardware::quiet(); }));
    // The second registration's call would have begun after the first returned: it never does.
    EXPECT_EQ(later.count(), 0u);
    EXPECT_EQ(held.calls.load(), 1);
}

// Two notifications. The first is held inside hold and the second waits behind it.
TEST(PropertyListener, ResetWaitsForARunningCallAndDropsWaitingNotifications) {
    standin::Mac::reset();
    callListenersOnNotificationThread();
    Holder held;
    ASSERT_EQ(AudioObjectAddPropertyListener(kAudioObjectSystemObject, &kDevices, hold, &held),
              noErr);
    standin::AudioHardware::notify(kAudioHardwarePropertyDevices);
    standin::AudioHardware::notify(kAudioHardwarePropertyDevices);
    ASSERT_TRUE(eventually([&] { return held.entered.try_wait(); }));

    auto reset = std::async(std::launch::async, [] { standin::Mac::reset(); });
    // Released only once the reset has begun: it drops the registrations together with the
    // waiting notification, then waits for the running call.
    ASSERT_TRUE(eventually([] { return standin::AudioHardware::listenerCount() == 0; }));
    // After 20 ms the reset has still not returned, because it waits for the held call.
    EXPECT_EQ(reset.wait_for(20ms), std::future_status::timeout);
    held.release.count_down();
    ASSERT_EQ(reset.wait_for(10s), std::future_status::ready);
    // Once the held call returns, the reset completes and nothing waits or runs. The second
    // notification was dropped, so hold ran only once.
    EXPECT_TRUE(standin::AudioHardware::quiet());
    EXPECT_EQ(held.calls.load(), 1);
}

constexpr AudioObjectPropertyAddress kRunLoop{kAudioHardwarePropertyRunLoop,
                                              kAudioObjectPropertyScopeGlobal,
                                              kAudioObjectPropertyElementMain};

// After a reset, calls wait on the main queue and run on the thread that serves it. Setting the
// run loop to NULL moves later calls to the notification thread, and the next reset brings the
// main queue back.
TEST(PropertyListener, IsCalledOnTheMainQueueUntilTheRunLoopIsSetToNull) {
    standin::Mac::reset();
    EXPECT_TRUE(standin::AudioHardware::notifiesOnMainQueue());
    Calls calls;
    ASSERT_EQ(AudioObjectAddPropertyListener(kAudioObjectSystemObject, &kDevices, record, &calls),
              noErr);
    standin::AudioHardware::notify(kAudioHardwarePropertyDevices);
    // The notification waits on the main queue until the main thread serves it.
    ASSERT_TRUE(eventually([] { return standin::MainQueue::pending() == 1; }));
    // The notification is waiting, so the hardware is not quiet yet.
    EXPECT_FALSE(standin::AudioHardware::quiet());
    EXPECT_EQ(calls.count(), 0u);
    // runUntil serves the main queue on this thread, so the listener runs here.
    ASSERT_TRUE(standin::MainQueue::runUntil([&] { return calls.count() == 1; }, 10s));
    EXPECT_TRUE(standin::AudioHardware::quiet());

    callListenersOnNotificationThread();
    EXPECT_FALSE(standin::AudioHardware::notifiesOnMainQueue());
    standin::AudioHardware::notify(kAudioHardwarePropertyDevices);
    ASSERT_TRUE(eventually([&] { return calls.count() == 2; }));
    // On the notification thread nothing goes through the main queue.
    EXPECT_EQ(standin::MainQueue::pending(), 0u);

    std::lock_guard lock(calls.mutex);
    EXPECT_EQ(calls.calls[0].thread, std::this_thread::get_id());  // The test's main thread.
    EXPECT_NE(calls.calls[1].thread, std::this_thread::get_id());

    // A reset brings the main queue back, as a new process starts with it.
    standin::Mac::reset();
    EXPECT_TRUE(standin::AudioHardware::notifiesOnMainQueue());
}

// Only NULL, set on the system object's global run-loop property, is accepted. Every other case
// returns its own status. Each case starts from a reset, so the main queue is in use before every
// case.
TEST(PropertyListener, OnlyARunLoopOfNullCanBeSet) {
    CFRunLoopRef none = nullptr;
    auto* some = reinterpret_cast<CFRunLoopRef>(&none);  // Any run loop but NULL.
    const std::uint64_t wide = 0;
    const AudioObjectPropertyAddress inputScope{kAudioHardwarePropertyRunLoop,
                                                kAudioObjectPropertyScopeInput,
                                                kAudioObjectPropertyElementMain};
    const struct {
        const char* name;
        AudioObjectID object;
        const AudioObjectPropertyAddress* address;
        UInt32 size;
        const void* data;
        OSStatus status;
    } cases[] = {
        {"NULL", kAudioObjectSystemObject, &kRunLoop, sizeof none, &none, noErr},
        {"a run loop", kAudioObjectSystemObject, &kRunLoop, sizeof some, &some,
         kAudioHardwareIllegalOperationError},
        {"too small", kAudioObjectSystemObject, &kRunLoop, 4, &none,
         kAudioHardwareBadPropertySizeError},
        {"too large", kAudioObjectSystemObject, &kRunLoop, sizeof none + 1, &wide,
         kAudioHardwareBadPropertySizeError},
        {"no data", kAudioObjectSystemObject, &kRunLoop, sizeof none, nullptr, kAudio_ParamError},
        {"no address", kAudioObjectSystemObject, nullptr, sizeof none, &none, kAudio_ParamError},
        {"input scope", kAudioObjectSystemObject, &inputScope, sizeof none, &none,
         kAudioHardwareUnknownPropertyError},
        {"another property", kAudioObjectSystemObject, &kDevices, sizeof none, &none,
         kAudioHardwareUnknownPropertyError},
        {"on a device", 40, &kRunLoop, sizeof none, &none, kAudioHardwareUnknownPropertyError},
        {"no such object", 99, &kRunLoop, sizeof none, &none, kAudioHardwareBadObjectError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standin::Mac::reset();
        EXPECT_EQ(AudioObjectSetPropertyData(c.object, c.address, 0, nullptr, c.size, c.data),
                  c.status);
        // Notifications leave the main queue only when the set succeeded.
        EXPECT_EQ(standin::AudioHardware::notifiesOnMainQueue(), c.status != noErr);
    }
}

// A faulted set changes nothing. The rule's count of 1 lets the retry succeed and switch
// notifications off the main queue.
TEST(PropertyListener, SettingTheRunLoopCanBeMadeToFail) {
    standin::Mac::reset();
    standin::Faults::fail("AudioObjectSetPropertyData", kAudioHardwareUnspecifiedError, 1);
    CFRunLoopRef none = nullptr;
    EXPECT_EQ(AudioObjectSetPropertyData(kAudioObjectSystemObject, &kRunLoop, 0, nullptr,
                                         sizeof none, &none),
              kAudioHardwareUnspecifiedError);
    EXPECT_TRUE(standin::AudioHardware::notifiesOnMainQueue());
    EXPECT_EQ(AudioObjectSetPropertyData(kAudioObjectSystemObject, &kRunLoop, 0, nullptr,
                                         sizeof none, &none),
              noErr);
    EXPECT_FALSE(standin::AudioHardware::notifiesOnMainQueue());
}

// reset drops a notification that waits on the main queue. Afterwards nothing is pending, drain
// runs nothing, and the listener is never called.
TEST(PropertyListener, ResetDropsNotificationsWaitingForTheMainQueue) {
    standin::Mac::reset();
    Calls calls;
    ASSERT_EQ(AudioObjectAddPropertyListener(kAudioObjectSystemObject, &kDevices, record, &calls),
              noErr);
    standin::AudioHardware::notify(kAudioHardwarePropertyDevices);
    ASSERT_TRUE(eventually([] { return standin::MainQueue::pending() == 1; }));
    standin::Mac::reset();
    EXPECT_TRUE(standin::AudioHardware::quiet());
    EXPECT_EQ(standin::MainQueue::pending(), 0u);
    EXPECT_EQ(standin::MainQueue::drain(), 0u);
    EXPECT_EQ(calls.count(), 0u);
}

}  // namespace
