#include <CoreAudio/CoreAudio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "standin/AudioHardware.h"
#include "standin/Mac.h"
#include "tests/support/Eventually.h"

namespace {

using namespace std::chrono_literals;
using mic::test::eventually;

constexpr AudioObjectPropertyAddress kDevices{kAudioHardwarePropertyDevices,
                                              kAudioObjectPropertyScopeGlobal,
                                              kAudioObjectPropertyElementMain};
constexpr AudioObjectPropertyAddress kDefaultInput{kAudioHardwarePropertyDefaultInputDevice,
                                                   kAudioObjectPropertyScopeGlobal,
                                                   kAudioObjectPropertyElementMain};
constexpr AudioObjectPropertyAddress kAnything{kAudioObjectPropertySelectorWildcard,
                                               kAudioObjectPropertyScopeWildcard,
                                               kAudioObjectPropertyElementWildcard};

/// The calls one registration received.
struct Calls {
    struct Call {
        AudioObjectID object;
        std::vector<AudioObjectPropertySelector> selectors;
        std::thread::id thread;
    };
    mutable std::mutex mutex;
    std::vector<Call> calls;

    std::size_t count() const {
        std::lock_guard lock(mutex);
        return calls.size();
    }
    std::vector<AudioObjectPropertySelector> selectors() const {
        std::lock_guard lock(mutex);
        std::vector<AudioObjectPropertySelector> all;
        for (const Call& call : calls) {
            all.insert(all.end(), call.selectors.begin(), call.selectors.end());
        }
        return all;
    }
};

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

TEST(PropertyListener, IsCalledOnTheNotificationThreadAfterAChange) {
    standin::Mac::reset();
    Calls calls;
    ASSERT_EQ(AudioObjectAddPropertyListener(kAudioObjectSystemObject, &kDevices, record, &calls),
              noErr);
    standin::AudioHardware::setDevice(standin::Device::make(50, "new", "New", {1}));
    standin::AudioHardware::notify(kAudioHardwarePropertyDevices);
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

TEST(PropertyListener, OnlyMatchingRegistrationsAreCalled) {
    standin::Mac::reset();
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
    EXPECT_EQ(
        AudioObjectRemovePropertyListener(kAudioObjectSystemObject, &kDevices, record, &second),
        kAudioHardwareIllegalOperationError);
    EXPECT_EQ(AudioObjectRemovePropertyListener(40, &kDevices, record, &first),
              kAudioHardwareIllegalOperationError);
    EXPECT_EQ(standin::AudioHardware::listenerCount(), 2u);

    EXPECT_EQ(AudioObjectAddPropertyListener(99, &kDevices, record, &first),
              kAudioHardwareBadObjectError);
    EXPECT_EQ(AudioObjectAddPropertyListener(kAudioObjectSystemObject, &kDevices, nullptr, &first),
              kAudio_ParamError);

    standin::Mac::reset();
    EXPECT_EQ(standin::AudioHardware::listenerCount(), 0u);
}

/// A listener that announces it has begun and then waits for the test to let it go.
struct Holder {
    std::latch entered{1};
    std::latch release{1};
    std::atomic<int> calls{0};
};

OSStatus hold(AudioObjectID, UInt32, const AudioObjectPropertyAddress*, void* clientData) {
    auto* holder = static_cast<Holder*>(clientData);
    if (holder->calls.fetch_add(1) == 0) {
        holder->entered.count_down();
        holder->release.wait();
    }
    return noErr;
}

TEST(PropertyListener, RemovalDoesNotWaitForARunningCallAndNoCallBeginsAfterIt) {
    standin::Mac::reset();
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
    ASSERT_EQ(removals.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(removals.get());
    EXPECT_EQ(held.calls.load(), 1);

    held.release.count_down();
    ASSERT_TRUE(eventually([] { return standin::AudioHardware::quiet(); }));
    // The second registration's call would have begun after the first returned: it never does.
    EXPECT_EQ(later.count(), 0u);
    EXPECT_EQ(held.calls.load(), 1);
}

TEST(PropertyListener, ResetWaitsForARunningCallAndDropsWaitingNotifications) {
    standin::Mac::reset();
    Holder held;
    ASSERT_EQ(AudioObjectAddPropertyListener(kAudioObjectSystemObject, &kDevices, hold, &held),
              noErr);
    standin::AudioHardware::notify(kAudioHardwarePropertyDevices);
    standin::AudioHardware::notify(kAudioHardwarePropertyDevices);
    ASSERT_TRUE(eventually([&] { return held.entered.try_wait(); }));

    auto reset = std::async(std::launch::async, [] { standin::Mac::reset(); });
    EXPECT_EQ(reset.wait_for(20ms), std::future_status::timeout);
    held.release.count_down();
    ASSERT_EQ(reset.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(standin::AudioHardware::quiet());
    EXPECT_EQ(held.calls.load(), 1);
}

}  // namespace
