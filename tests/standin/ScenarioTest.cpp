/*
 * Checks the text format of Scenario and how Mac::reset applies a scenario to the simulated audio
 * system. The parsing tests compare Scenario::parse output with Scenario values built by hand, and
 * they check that errors read "name:line: message". The load tests go through real files in a
 * temporary directory. The later tests reset the Mac with a scenario and register `remember` for
 * every system-object property. They then wait with MainQueue::runUntil or eventually until the
 * timed changes have applied, and compare the selectors that were recorded. Each of these tests
 * resets the Mac first, so none depends on state left by another.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "standin/AudioHardware.h"
#include "standin/Faults.h"
#include "standin/Mac.h"
#include "standin/MainQueue.h"
#include "standin/Permission.h"
#include "standin/Scenario.h"
#include "standin/ScenarioError.h"
#include "tests/standin/NotificationThread.h"
#include "tests/support/Eventually.h"
#include "tests/support/Hex.h"
#include "tests/support/TemporaryDirectory.h"

namespace {

using namespace std::chrono_literals;
using mic::test::bytes;
using mic::test::eventually;
using standin::Device;
using standin::Scenario;
using standin::TimedChange;

// The speakers device has an empty input list, which sets it apart from the two microphones.
// Default input 40 is the built-in microphone.
TEST(Scenario, BuiltinIsTheMacTheHelperFindsWithoutAFile) {
    const Scenario builtin = Scenario::builtin();
    ASSERT_EQ(builtin.devices.size(), 3u);
    EXPECT_EQ(builtin.devices[0], Device::make(40, "builtin-mic", "Built-in Microphone", {1}));
    EXPECT_EQ(builtin.devices[1], Device::make(41, "usb-mic", "USB Microphone", {2}));
    EXPECT_EQ(builtin.devices[2], Device::make(42, "builtin-speakers", "Built-in Speakers", {}));
    EXPECT_EQ(builtin.defaultInput, 40u);
    EXPECT_EQ(builtin.permission, 3);
    EXPECT_EQ(builtin.signal, standin::Signal::sine(440));
    EXPECT_EQ(builtin.pace, standin::Pace::Realtime);
    EXPECT_TRUE(builtin.faults.empty());
    EXPECT_TRUE(builtin.timeline.empty());
}

// One text uses every directive, every key and every special value. The expected Scenario below is
// built in the same order as the file.
TEST(Scenario, ParsesEveryDirective) {
    const Scenario parsed = Scenario::parse(R"(# A USB interface arrives later; the user says no.
device 7 uid=mic-7 name="Studio Mic" input=1,0   # trailing comment
device 8 uid=! name=!unconvertible input=
device 9 uid="!literal" name=!null input=2 stream="01 00 00 00"
default 7
permission 0
prompt deny after=250
signal ramp
pace fast
fail AudioQueueStart -66680 2
fail AudioObjectGetPropertyData 'who?' object=8 selector=slay
fail AudioObjectGetPropertyDataSize 0x77686174 selector="dIn "
at 100 device 10 uid=usb name="USB \"Pro\"" input=2
at 100 default 10
at 150 device 7 name=Renamed
at 200 remove 9
at 250 notify
at 260 notify default
at 300 permission 3
at listening+50 device 7 input=2
at listening+0 notify
)",
                                            "test.scenario");

    Scenario expected;
    Device seven = Device::make(7, "mic-7", "Studio Mic", {1, 0});
    // An unquoted `uid=!` makes the uid read fail, and `name=!unconvertible` marks the name as
    // unconvertible. Both strings stay empty, and an empty `input=` gives no channel counts.
    Device eight = Device::make(8, "", "", {});
    eight.uidRead = Device::Read::Fails;
    eight.nameRead = Device::Read::Unconvertible;
    // A quoted value that starts with ! is kept as literal text, while the unquoted `!null` marks
    // the name read as Null.
    Device nine = Device::make(9, "!literal", "", {2});
    nine.nameRead = Device::Read::Null;
    nine.rawInputConfiguration = bytes("01 00 00 00");
    expected.devices = {seven, eight, nine};
    expected.defaultInput = 7;
    expected.permission = 0;
    expected.prompt = {standin::PromptAnswer::Kind::Deny, 250ms};
    expected.signal = standin::Signal::ramp();
    expected.pace = standin::Pace::Fast;
    // The fields are function, status, count, object and selector. The code 'who?' becomes
    // 0x77686f3f, its four characters packed high byte first. The 0x form is kept as written. "dIn
    // " needs quotes because its last character is a blank.
    expected.faults = {
        {"AudioQueueStart", -66680, 2u, std::nullopt, std::nullopt},
        {"AudioObjectGetPropertyData", 0x77686f3f, std::nullopt, 8u,
         kAudioDevicePropertyStreamConfiguration},
        {"AudioObjectGetPropertyDataSize", 0x77686174, std::nullopt, std::nullopt,
         kAudioHardwarePropertyDefaultInputDevice},
    };
    // `at 150 device 7 name=Renamed` gives only a name, so the timed device keeps every other
    // field of the declared device 7.
    Device renamed = seven;
    renamed.name = "Renamed";
    // Entries keep file order, including the two at 100ms. A bare `notify` names
    // kAudioHardwarePropertyDevices, and `notify default` names the default input selector.
    expected.timeline = {
        {100ms, Device::make(10, "usb", "USB \"Pro\"", {2})},
        {100ms, TimedChange::SetDefault{10}},
        {150ms, renamed},
        {200ms, TimedChange::RemoveDevice{9}},
        {250ms, TimedChange::Notify{kAudioHardwarePropertyDevices}},
        {260ms, TimedChange::Notify{kAudioHardwarePropertyDefaultInputDevice}},
        {300ms, TimedChange::SetPermission{3}},
    };
    // The listening+50 change starts from `renamed`, not from `seven`. Partial device changes
    // therefore build on earlier timeline entries for the same id, not only on the declared
    // device.
    Device twoChannels = renamed;
    twoChannels.inputChannels = {2};
    // The `listening+` prefix is kept as From::Listening together with the offset; the offset
    // alone does not say which clock it counts on.
    expected.timeline.push_back({50ms, twoChannels, TimedChange::From::Listening});
    expected.timeline.push_back(
        {0ms, TimedChange::Notify{kAudioHardwarePropertyDevices}, TimedChange::From::Listening});
    EXPECT_EQ(parsed, expected);
}

TEST(Scenario, EmptyTextIsAnEmptyMacAndBuiltinDevicesCanBeAskedFor) {
    const Scenario empty = Scenario::parse("", "empty");
    EXPECT_EQ(empty, Scenario{});
    EXPECT_TRUE(empty.devices.empty());
    EXPECT_EQ(empty.defaultInput, std::nullopt);

    // CRLF line ends parse the same as LF. These two lines are enough to equal builtin(), so every
    // other builtin field matches what `devices builtin` sets or what an empty scenario already
    // holds.
    const Scenario builtin = Scenario::parse("devices builtin\r\npermission 3\r\n", "crlf");
    EXPECT_EQ(builtin, Scenario::builtin());
}

// A later pace line replaces an earlier one whole. "pace 40x" followed by "pace realtime" brings
// the speed back to 1.0. A speed in x form keeps Pace::Realtime and only sets the speed.
TEST(Scenario, PaceTakesASpeedAndSignalAClock) {
    struct Case {
        const char* text;
        standin::Pace pace;
        double speed;
        standin::Signal signal;
    };
    const Case cases[] = {
        {"pace 40x", standin::Pace::Realtime, 40.0, standin::Signal{}},
        {"pace 0.5x\nsignal clock", standin::Pace::Realtime, 0.5, standin::Signal::clock()},
        {"pace 40x\npace realtime", standin::Pace::Realtime, 1.0, standin::Signal{}},
        {"pace fast\nsignal clock", standin::Pace::Fast, 1.0, standin::Signal::clock()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Scenario parsed = Scenario::parse(c.text, "s");
        EXPECT_EQ(parsed.pace, c.pace);
        EXPECT_EQ(parsed.speed, c.speed);
        EXPECT_EQ(parsed.signal, c.signal);
    }
}

// The last buffers line wins, and Varied holds when no buffers line is given.
TEST(Scenario, BuffersAreVariedUnlessMadeWhole) {
    struct Case {
        const char* text;
        standin::BufferFill fill;
    };
    const Case cases[] = {
        {"", standin::BufferFill::Varied},
        {"buffers whole", standin::BufferFill::Whole},
        {"buffers whole\nbuffers varied", standin::BufferFill::Varied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Scenario::parse(c.text, "s").fill, c.fill);
    }
    EXPECT_EQ(Scenario::builtin().fill, standin::BufferFill::Varied);
}

TEST(Scenario, ReportsTheFileAndLineOfTheFirstProblem) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"frobnicate", "s:1: unknown directive 'frobnicate'"},
        {"\n\npace slow", "s:3: expected: pace realtime, pace fast or pace SPEEDx"},
        {"pace 0x", "s:1: a speed must be above 0 and at most 100000 times real time, not '0x'"},
        {"pace 2.5xx",
         "s:1: a speed must be above 0 and at most 100000 times real time, not '2.5xx'"},
        {"device 1 uid=a name=b input=1",
         "s:1: a device id must be 2 or above (0 is no object, "
         "1 the system object), not '1'"},
        {"device x uid=a name=b input=1",
         "s:1: a device id must be a whole number from 0 to 4294967295, not 'x'"},
        {"device 5 uid=a input=1", "s:1: device 5 is new: it needs uid=, name= and input="},
        {"device 5 uid=a uid=b name=c input=1", "s:1: uid= is given twice"},
        {"device 5 uid=a name=b input=1 colour=red",
         "s:1: a device has no key 'colour' (uid, name, input, stream)"},
        {"device 5 uid=a name=\"b input=1", "s:1: a quote is not closed"},
        {"device 5 uid=a name=b input=1,x",
         "s:1: input= takes channel counts from 0 to 64 "
         "separated by commas, not '1,x'"},
        {"device 5 uid=a name=b input=1 stream=123",
         "s:1: stream= takes whole bytes as pairs of hex digits, not '123'"},
        {"device 5 uid=!oops name=b input=1",
         "s:1: uid= takes text, !, !null or !unconvertible "
         "(quote text that starts with !), not '!oops'"},
        {"device 5 uid a", "s:1: expected KEY=VALUE, found 'uid'"},
        {"remove 5", "s:1: 'remove' is only allowed after 'at MS'"},
        {"notify", "s:1: 'notify' is only allowed after 'at MS'"},
        {"at 5 pace fast", "s:1: 'pace' cannot follow 'at MS'"},
        {"buffers half", "s:1: expected: buffers varied or buffers whole"},
        {"buffers", "s:1: expected: buffers varied or buffers whole"},
        {"at 5 buffers whole", "s:1: 'buffers' cannot follow 'at MS'"},
        {"at -5 notify", "s:1: a time must be a whole number of milliseconds, 0 or more, not '-5'"},
        {"at 5", "s:1: expected: at [listening+]MS DIRECTIVE"},
        {"at listening+ notify",
         "s:1: a time must be a whole number of milliseconds, 0 or more, not ''"},
        {"at 5 at 6 notify", "s:1: 'at' cannot follow 'at MS'"},
        {"permission yes", "s:1: a permission status must be an integer, not 'yes'"},
        {"prompt maybe", "s:1: expected: prompt grant|deny|never [after=MS]"},
        {"signal sine", "s:1: expected: signal ramp, signal clock or signal sine HZ"},
        {"signal sine 0", "s:1: a tone must be above 0 and at most 192000 Hz, not '0'"},
        {"default", "s:1: expected: default ID or default none"},
        {"fail AudioQueueFlush 1",
         "s:1: no platform function 'AudioQueueFlush' can be made to fail"},
        {"fail AudioQueueStart 0",
         "s:1: a status must be a nonzero integer, 0x and hex digits or a code like 'who?', not "
         "'0'"},
        {"fail AudioQueueStart 1 0", "s:1: a count must be 1 or more"},
        {"fail AudioQueueStart 1 object=40", "s:1: AudioQueueStart takes no audio object"},
        {"fail AudioObjectGetPropertyData 1 selector=abc",
         "s:1: a selector must be four characters (in quotes when one is a blank) or 0x and hex "
         "digits, not 'abc'"},
        {"permission 1\nname \xff", "s:2: the line is not valid UTF-8"},
    };
    // The last case shows that the UTF-8 check comes before the directive is looked up: `name` is
    // an unknown directive, yet the error is about the encoding.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // ADD_FAILURE marks a case that parsed. An exception of any type other than ScenarioError
        // would escape the loop and fail the whole test.
        try {
            Scenario::parse(c.text, "s");
            ADD_FAILURE() << "parsed";
        } catch (const standin::ScenarioError& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

// A file that parses equals builtin() with the fast pace. A bad file names its path, exactly as
// passed, in place of the name given to parse.
TEST(Scenario, LoadReadsAFileAndNamesItInErrors) {
    const mic::test::TemporaryDirectory directory;
    const std::string good = directory.write("good.scenario", "devices builtin\npace fast\n");
    const std::string bad = directory.write("bad.scenario", "pace fast\n\nsignal square\n");

    Scenario expected = Scenario::builtin();
    expected.pace = standin::Pace::Fast;
    EXPECT_EQ(Scenario::load(good), expected);
    try {
        Scenario::load(bad);
        ADD_FAILURE() << "loaded";
    } catch (const standin::ScenarioError& error) {
        EXPECT_EQ(error.what(), bad + ":3: expected: signal ramp, signal clock or signal sine HZ");
        EXPECT_EQ(error.line(), 3);
    }
    for (const std::string& unreadable : {directory / "missing", directory.path().string()}) {
        SCOPED_TRACE(unreadable);
        try {
            Scenario::load(unreadable);
            ADD_FAILURE() << "loaded";
        } catch (const standin::ScenarioError& error) {
            // rfind with position 0 matches only at the start, so this checks a prefix; the reason
            // after "cannot " is not fixed by the test.
            EXPECT_EQ(std::string(error.what()).rfind(unreadable + ": cannot ", 0), 0u)
                << error.what();
            EXPECT_EQ(error.line(), 0);
        }
    }
}

/// The system-object notifications, in order.
struct Seen {
    // `remember` may run on a thread other than the test's, so both the listener and the final
    // checks lock this mutex.
    std::mutex mutex;
    std::vector<AudioObjectPropertySelector> selectors;
};

// Appends the selector of each address in the order the call delivers them, so several properties
// in one call keep their order.
OSStatus remember(AudioObjectID, UInt32 count, const AudioObjectPropertyAddress* addresses,
                  void* clientData) {
    auto* seen = static_cast<Seen*>(clientData);
    std::lock_guard lock(seen->mutex);
    for (UInt32 i = 0; i < count; ++i) {
        seen->selectors.push_back(addresses[i].mSelector);
    }
    return noErr;
}

/// Registers `remember` for every property of the system object.
void rememberEveryNotification(Seen& seen) {
    // Wildcards for selector, scope and element let every notification of the system object reach
    // the listener.
    const AudioObjectPropertyAddress anything{kAudioObjectPropertySelectorWildcard,
                                              kAudioObjectPropertyScopeWildcard,
                                              kAudioObjectPropertyElementWildcard};
    // An ASSERT inside a void helper returns only from the helper, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    ASSERT_EQ(AudioObjectAddPropertyListener(kAudioObjectSystemObject, &anything, remember, &seen),
              noErr);
}

TEST(Scenario, TimedChangesApplyInTimeOrderWithTheirNotifications) {
    // The changes are listed out of time order and apply sorted by time: notify at 200, then the
    // default and the device at 250, then the permission at 300.
    standin::Mac::reset(Scenario::parse(R"(devices builtin
permission 0
at 300 permission 2
at 250 default 50
at 250 device 50 uid=late name=Late input=1
at 200 notify
)",
                                        "timed"));
    // The clock of the changes runs from the reset, so the listener may come after the first of
    // them: the notifications wait on the main queue, which only this thread serves, below.
    Seen seen;
    ASSERT_NO_FATAL_FAILURE(rememberEveryNotification(seen));
    // Permission 2 is the last change, at 300ms, so once it shows and quiet() holds, every earlier
    // change and its notification has gone through. runUntil serves the main queue meanwhile, for
    // up to 10 seconds.
    ASSERT_TRUE(standin::MainQueue::runUntil(
        [] { return standin::Permission::status() == 2 && standin::AudioHardware::quiet(); }, 10s));
    EXPECT_EQ(standin::AudioHardware::defaultInput(), 50u);
    EXPECT_EQ(standin::AudioHardware::devices().back(), Device::make(50, "late", "Late", {1}));
    std::lock_guard lock(seen.mutex);
    // The default is set before the device exists, as the file orders them.
    EXPECT_EQ(seen.selectors,
              (std::vector<AudioObjectPropertySelector>{kAudioHardwarePropertyDevices,
                                                        kAudioHardwarePropertyDefaultInputDevice,
                                                        kAudioHardwarePropertyDevices}));
}

TEST(Scenario, ChangesTimedFromListeningWaitForTheFirstListener) {
    // The device is timed from the first listener, while the permission counts from the reset.
    standin::Mac::reset(Scenario::parse(R"(devices builtin
at listening+0 device 50 uid=late name=Late input=1
at 100 permission 2
)",
                                        "listening"));
    // Counted from the start, the device would have come before the permission.
    ASSERT_TRUE(eventually([] { return standin::Permission::status() == 2; }));
    // Permission has reached 2, yet no device was added, because no listener is registered yet.
    EXPECT_EQ(standin::AudioHardware::devices().size(), 3u) << "a change before any listener";

    // This is set before the registration, because the registration is what releases the
    // listening-timed change.
    mic::test::callListenersOnNotificationThread();
    Seen seen;
    ASSERT_NO_FATAL_FAILURE(rememberEveryNotification(seen));
    // The first listener to be registered hears of the change.
    ASSERT_TRUE(eventually([] {
        return standin::AudioHardware::devices().size() == 4 && standin::AudioHardware::quiet();
    }));
    EXPECT_EQ(standin::AudioHardware::devices().back(), Device::make(50, "late", "Late", {1}));
    std::lock_guard lock(seen.mutex);
    // The permission change happened before the listener existed, so only the Devices selector of
    // the arriving device is seen.
    EXPECT_EQ(seen.selectors,
              std::vector<AudioObjectPropertySelector>{kAudioHardwarePropertyDevices});
}

// Each case spoils a scenario that is otherwise valid. The reset must throw std::invalid_argument
// and leave the devices, the permission and the injected fault exactly as they were.
TEST(Scenario, ResetRefusesABadScenarioBeforeChangingAnything) {
    struct Case {
        const char* name;
        std::function<void(Scenario&)> spoil;
    };
    const Case cases[] = {
        {"device id of the system object",
         [](Scenario& scenario) {
             scenario.devices.push_back(Device::make(1, "x", "X", {1}));
         }},
        {"fault with no status",
         [](Scenario& scenario) {
             standin::Fault fault;
             fault.function = "AudioQueueStart";
             scenario.faults.push_back(fault);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sets up a known state: the builtin devices, permission 2 and a fault. A reset with the
        // bad scenario would change each of these if it applied anything.
        standin::Mac::reset();
        standin::Permission::setStatus(2);
        standin::Faults::fail("AudioObjectGetPropertyDataSize", kAudioHardwareUnspecifiedError);
        Scenario bad;
        // Permission 0 differs from the 2 set above, so a reset that applied part of the scenario
        // would show here.
        bad.permission = 0;
        c.spoil(bad);
        EXPECT_THROW(standin::Mac::reset(bad), std::invalid_argument);
        EXPECT_EQ(standin::AudioHardware::devices(), Scenario::builtin().devices);
        EXPECT_EQ(standin::Permission::status(), 2);
        // The faults are the first thing a reset replaces.
        const AudioObjectPropertyAddress devices{kAudioHardwarePropertyDevices,
                                                 kAudioObjectPropertyScopeGlobal,
                                                 kAudioObjectPropertyElementMain};
        UInt32 size = 0;
        // The injected status still comes back, so even the faults outlived the refused reset.
        EXPECT_EQ(
            AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, &devices, 0, nullptr, &size),
            kAudioHardwareUnspecifiedError);
    }
    // Clears the injected fault and permission for the tests that follow.
    standin::Mac::reset();
}

TEST(Scenario, ResetCancelsTimedChangesNotYetDue) {
    // The second reset comes well before 50ms have passed, so the removal of device 40 is still
    // pending when it is replaced.
    standin::Mac::reset(Scenario::parse("devices builtin\nat 50 remove 40\n", "cancelled"));
    standin::Mac::reset(Scenario::parse("devices builtin\nat 100 permission 1\n", "kept"));
    // Once the later change has applied, the cancelled one would have too.
    ASSERT_TRUE(eventually([] { return standin::Permission::status() == 1; }));
    // Three devices remain: the cancelled removal never ran, although its time came before the
    // permission change that did.
    EXPECT_EQ(standin::AudioHardware::devices().size(), 3u);
}

}  // namespace
