// The device listing, DeviceRegistry::devices, against simulated systems.

#include <CoreAudio/CoreAudio.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mac/helper/capture/DeviceRegistry.h"
#include "standin/AudioHardware.h"
#include "standin/Mac.h"
#include "standin/Strings.h"

namespace mic::helper {
namespace {

using protocol::DeviceInfo;
using protocol::Devices;
using standin::Device;
using standin::Fault;
using Read = standin::Device::Read;

// A device with one mono input stream unless `inputChannels` says otherwise.
Device device(AudioObjectID id, std::string uid, std::string name,
              std::vector<std::uint32_t> inputChannels = {1}) {
    // The default {1} gives the device one input buffer with one channel, so it counts as an
    // input; tests pass {} for an output-only device or several counts for several buffers.
    return Device::make(id, std::move(uid), std::move(name), std::move(inputChannels));
}

// Calls of `function` on `object` for `selector` fail with `status`.
Fault fault(std::string function, OSStatus status, AudioObjectID object,
            AudioObjectPropertySelector selector) {
    // Limiting the fault to one object and one selector lets a case break, for example, only
    // device 40's stream configuration while the device list and every other device still read
    // normally.
    Fault made;
    made.function = std::move(function);
    made.status = status;
    made.object = object;
    made.selector = selector;
    return made;
}

// Sets how the UID and name reads behave (Normal, Fails, Null or Unconvertible) on a copy of
// `base`, keeping its id, strings and channels.
Device withReads(Device base, Read uidRead, Read nameRead) {
    base.uidRead = uidRead;
    base.nameRead = nameRead;
    return base;
}

// Overrides the stream configuration bytes the system reports, so a case can hand the listing
// buffer lists that are cut short or declare more buffers than they hold.
Device withConfiguration(Device base, std::vector<std::uint8_t> bytes) {
    base.rawInputConfiguration = std::move(bytes);
    return base;
}

// A stream configuration as the system lays it out: the buffer count, padding to the buffers'
// alignment, then per buffer its channel count, byte size and data pointer.
std::vector<std::uint8_t> configuration(std::uint32_t declared,
                                        const std::vector<std::uint32_t>& channels) {
    // The size follows `channels`, not `declared`: configuration(2, {1}) declares two buffers but
    // carries the bytes of one, which is what the "one-of-two" device relies on.
    std::vector<std::uint8_t> bytes(offsetof(AudioBufferList, mBuffers) +
                                    channels.size() * sizeof(AudioBuffer));
    // The count fills the first four bytes, where mNumberBuffers sits; any padding before mBuffers
    // stays zero.
    std::memcpy(bytes.data(), &declared, sizeof declared);
    for (std::size_t i = 0; i < channels.size(); ++i) {
        // Byte size 0 and a null data pointer, so only the channel count differs between buffers.
        AudioBuffer buffer{channels[i], 0, nullptr};
        std::memcpy(bytes.data() + offsetof(AudioBufferList, mBuffers) + i * sizeof buffer, &buffer,
                    sizeof buffer);
    }
    return bytes;
}

// One simulated system: its devices, the default input's id (none if empty), the faults to inject,
// and the Devices the listing must return, which pairs the listed inputs with the default's UID.
struct System {
    const char* name;
    std::vector<Device> devices;
    std::optional<AudioObjectID> defaultInput;
    std::vector<Fault> faults;
    Devices expected;
};

TEST(DeviceListing, ListsInputDevicesOfEachSystem) {
    const Device builtin = device(40, "builtin-mic", "Built-in Microphone", {1});
    const Device usb = device(41, "usb-mic", "USB Microphone", {2});
    const Device speakers = device(42, "builtin-speakers", "Built-in Speakers", {});
    const DeviceInfo builtinInfo{"builtin-mic", "Built-in Microphone"};
    const DeviceInfo usbInfo{"usb-mic", "USB Microphone"};

    // The expectations fix the rules: a device is listed when any buffer has a channel; a failed
    // configuration read drops only that device; a failed or null UID drops the device, a failed
    // or null name falls back to the UID, unconvertible text becomes ""; the default's UID is
    // reported even without input, but not when the default is absent, unreadable, id 0 or has no
    // readable UID.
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
                                // Removes the last byte of the only buffer, so the list declares
                                // one buffer whose bytes end short of it.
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
    // Each system starts from a freshly reset simulated Mac, so devices and faults of one case
    // never carry into the next.
    for (const System& system : systems) {
        SCOPED_TRACE(system.name);
        standin::Scenario scenario;
        scenario.devices = system.devices;
        scenario.defaultInput = system.defaultInput;
        scenario.faults = system.faults;
        standin::Mac::reset(scenario);
        // Taken before the call so the check below counts only strings the listing itself left
        // unreleased.
        const std::size_t strings = standin::Strings::live();

        const Devices listed = DeviceRegistry::instance().devices();

        // toString() puts the actual list in the failure message, since the Devices comparison
        // alone would not show it.
        EXPECT_EQ(listed, system.expected) << listed.toString();
        // Every string the system handed over was released once.
        EXPECT_EQ(standin::Strings::live(), strings);
    }
}

TEST(DeviceListing, ListsAfreshOnEveryCall) {
    standin::Scenario scenario = standin::Scenario::builtin();
    standin::Mac::reset(scenario);
    // Reading once before the change and once after shows whether devices() asks the system each
    // time or returns an earlier result.
    const Devices before = DeviceRegistry::instance().devices();
    // Renames device 41 and makes it the default; the two expected lists differ only in that name
    // and in the default's UID.
    standin::AudioHardware::setDevice(device(41, "usb-mic", "Renamed", {2}));
    standin::AudioHardware::setDefaultInput(41);
    const Devices after = DeviceRegistry::instance().devices();
    EXPECT_EQ(before,
              (Devices{{{"builtin-mic", "Built-in Microphone"}, {"usb-mic", "USB Microphone"}},
                       "builtin-mic"}));
    EXPECT_EQ(after, (Devices{{{"builtin-mic", "Built-in Microphone"}, {"usb-mic", "Renamed"}},
                              "usb-mic"}));
    // Puts the simulated Mac back to the built-in scenario once the changed device is no longer
    // needed.
    standin::Mac::reset(scenario);
}

TEST(DeviceListing, RunsOnSeveralThreadsAtOnce) {
    // As when a device-list request and a change notification meet: the calls share nothing.
    standin::Mac::reset(standin::Scenario::builtin());
    const Devices expected{{{"builtin-mic", "Built-in Microphone"}, {"usb-mic", "USB Microphone"}},
                           "builtin-mic"};
    std::vector<std::thread> threads;
    // One counter per thread, each written only by its own thread and read only after every join,
    // so no lock is needed.
    std::vector<int> mismatches(4, 0);
    for (std::size_t t = 0; t < mismatches.size(); ++t) {
        threads.emplace_back([&expected, &mismatches, t] {
            for (int i = 0; i < 50; ++i) {
                // Four threads list 50 times each; every result that differs from `expected` adds
                // one to that thread's counter.
                mismatches[t] += DeviceRegistry::instance().devices() == expected ? 0 : 1;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // All zeros means every one of the 200 concurrent listings matched the single-threaded result.
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
    // Compared with 0 rather than a count taken beforehand, so this also requires the built-in
    // scenario to hold no live strings after its reset.
    EXPECT_EQ(standin::Strings::live(), 0u);
}

}  // namespace
}  // namespace mic::helper
