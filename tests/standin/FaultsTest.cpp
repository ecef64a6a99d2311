/*
 * Tests fault rules, which make a named Core Audio or Core Foundation function return a chosen
 * status in place of doing its work. Each test begins with standin::Mac::reset, and
 * ResetClearsTheRules shows that reset removes every rule, so rules from one test do not reach the
 * next. A rule with a count fails that many matching calls and then lets calls through. A rule
 * without a count fails every matching call until Faults::clear. newInput gives the queue tests
 * one call whose status they can check.
 */
#include <AudioToolbox/AudioToolbox.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "standin/AudioQueues.h"
#include "standin/Faults.h"
#include "standin/Mac.h"
#include "standin/Strings.h"
#include "tests/support/Pcm16.h"

namespace {

// Input callback that does nothing: these tests only need a queue to exist, not to record into it.
void ignoreInput(void*, AudioQueueRef, AudioQueueBufferRef, const AudioTimeStamp*, UInt32,
                 const AudioStreamPacketDescription*) {}

// Returns AudioQueueNewInput's status and leaves any queue created in *queue; the caller disposes
// it.
OSStatus newInput(AudioQueueRef* queue) {
    const AudioStreamBasicDescription format = mic::test::pcm16(48000, 1);
    return AudioQueueNewInput(&format, ignoreInput, nullptr, nullptr, nullptr, 0, queue);
}

// With a count of 2 the first two calls return -108 and the third passes, so the statuses
// collected are {-108, -108, noErr}.
TEST(Faults, CountedFaultFailsTheNextCallsThenLetsThemThrough) {
    standin::Mac::reset();
    standin::Faults::fail("AudioQueueNewInput", -108, 2);
    std::vector<OSStatus> statuses;
    for (int i = 0; i < 3; ++i) {
        AudioQueueRef queue = nullptr;
        statuses.push_back(newInput(&queue));
        // A failed call leaves queue null, so only the third, successful call has a queue to
        // dispose.
        if (queue != nullptr) {
            AudioQueueDispose(queue, true);
        }
    }
    EXPECT_EQ(statuses, (std::vector<OSStatus>{-108, -108, noErr}));
}

// The rule names only AudioQueueStart, so the queue itself is created normally. With no count all
// five starts fail, and only after Faults::clear does a start succeed.
TEST(Faults, UncountedFaultFailsEveryCallUntilCleared) {
    standin::Mac::reset();
    standin::Faults::fail("AudioQueueStart", kAudioQueueErr_InvalidDevice);
    AudioQueueRef queue = nullptr;
    ASSERT_EQ(newInput(&queue), noErr);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(AudioQueueStart(queue, nullptr), kAudioQueueErr_InvalidDevice);
    }
    standin::Faults::clear();
    EXPECT_EQ(AudioQueueStart(queue, nullptr), noErr);
    EXPECT_EQ(AudioQueueDispose(queue, true), noErr);
}

// A faulted call returns its status and has no other effect: the caller's buffer and size keep
// what the caller put there, and no queue is created or counted as live.
TEST(Faults, AFailingCallDoesNothingElse) {
    standin::Mac::reset();
    standin::Faults::fail("AudioObjectGetPropertyData", kAudioHardwareUnspecifiedError);
    standin::Faults::fail("AudioQueueNewInput", -1);
    const AudioObjectPropertyAddress devices{kAudioHardwarePropertyDevices,
                                             kAudioObjectPropertyScopeGlobal,
                                             kAudioObjectPropertyElementMain};
    // The 7s are markers that show whether the failing call wrote into the array.
    AudioObjectID ids[3] = {7, 7, 7};
    UInt32 size = sizeof ids;
    EXPECT_EQ(
        AudioObjectGetPropertyData(kAudioObjectSystemObject, &devices, 0, nullptr, &size, ids),
        kAudioHardwareUnspecifiedError);
    EXPECT_EQ(size, sizeof ids);
    EXPECT_EQ(ids[0], 7u);

    AudioQueueRef queue = nullptr;
    EXPECT_EQ(newInput(&queue), -1);
    EXPECT_EQ(queue, nullptr);
    EXPECT_EQ(standin::AudioQueues::liveQueues(), 0u);
}

// A rule narrowed to an object and a selector fires only when both match. Object 40 with the
// stream selector and object 41 with the UID selector both pass. The first 41/stream call fails,
// and the count of 1 lets the next one through.
TEST(Faults, RulesMayMatchOneObjectAndOneSelector) {
    standin::Mac::reset();
    standin::Faults::add({.function = "AudioObjectGetPropertyDataSize",
                          .status = kAudioHardwareUnknownPropertyError,
                          .count = 1,
                          .object = 41,
                          .selector = kAudioDevicePropertyStreamConfiguration});
    const AudioObjectPropertyAddress streams{kAudioDevicePropertyStreamConfiguration,
                                             kAudioObjectPropertyScopeInput,
                                             kAudioObjectPropertyElementMain};
    const AudioObjectPropertyAddress uid{kAudioDevicePropertyDeviceUID,
                                         kAudioObjectPropertyScopeGlobal,
                                         kAudioObjectPropertyElementMain};
    UInt32 size = 0;
    EXPECT_EQ(AudioObjectGetPropertyDataSize(40, &streams, 0, nullptr, &size), noErr);
    EXPECT_EQ(AudioObjectGetPropertyDataSize(41, &uid, 0, nullptr, &size), noErr);
    EXPECT_EQ(AudioObjectGetPropertyDataSize(41, &streams, 0, nullptr, &size),
              kAudioHardwareUnknownPropertyError);
    EXPECT_EQ(AudioObjectGetPropertyDataSize(41, &streams, 0, nullptr, &size), noErr);
}

// A failed creation returns null and must not leave a string counted as live. The second,
// successful string is released, so the live count returns to where it started.
TEST(Faults, FailedStringCreationGivesNoString) {
    standin::Mac::reset();
    const std::size_t before = standin::Strings::live();
    standin::Faults::fail("CFStringCreateWithCString", 1, 1);
    EXPECT_EQ(CFStringCreateWithCString(nullptr, "usb-mic", kCFStringEncodingUTF8), nullptr);
    CFStringRef string = CFStringCreateWithCString(nullptr, "usb-mic", kCFStringEncodingUTF8);
    ASSERT_NE(string, nullptr);
    CFRelease(string);
    EXPECT_EQ(standin::Strings::live(), before);
}

TEST(Faults, ResetClearsTheRules) {
    standin::Mac::reset();
    standin::Faults::fail("AudioQueueNewInput", -1);
    standin::Mac::reset();
    AudioQueueRef queue = nullptr;
    EXPECT_EQ(newInput(&queue), noErr);
    EXPECT_EQ(AudioQueueDispose(queue, true), noErr);
}

TEST(Faults, RefusesRulesThatCannotApply) {
    struct Case {
        const char* name;
        standin::Fault fault;
    };
    const Case cases[] = {
        {"unknown function", {"AudioQueueFlush", -1, std::nullopt, std::nullopt, std::nullopt}},
        {"status 0", {"AudioQueueStart", 0, std::nullopt, std::nullopt, std::nullopt}},
        {"count 0", {"AudioQueueStart", -1, 0u, std::nullopt, std::nullopt}},
        {"object of a queue call", {"AudioQueueStart", -1, std::nullopt, 40u, std::nullopt}},
        {"selector of a string call",
         {"CFStringCreateWithCString", -1, std::nullopt, std::nullopt, 1u}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(standin::Faults::add(c.fault), std::invalid_argument);
    }
    EXPECT_TRUE(standin::Faults::canFail("AudioObjectRemovePropertyListener"));
    EXPECT_FALSE(standin::Faults::canFail("dispatch_async_f"));
}

}  // namespace
