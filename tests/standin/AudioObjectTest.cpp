#include <CoreAudio/CoreAudio.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "standin/AudioHardware.h"
#include "standin/Mac.h"
#include "standin/Scenario.h"
#include "standin/Strings.h"
#include "tests/support/Hex.h"

namespace {

using mic::test::bytes;
using mic::test::hex;

// Every address built here uses the main element, and only the selector and scope vary; the
// refusal test builds its element-1 address by hand.
constexpr AudioObjectPropertyAddress address(
    AudioObjectPropertySelector selector,
    AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal) {
    return {selector, scope, kAudioObjectPropertyElementMain};
}

/// The whole property as bytes, read with a buffer of its announced size.
std::vector<std::uint8_t> readAll(AudioObjectID object, const AudioObjectPropertyAddress& where) {
    // Asks for the size first, then reads into a buffer of exactly that size. The read may lower
    // size, so the vector is trimmed to what was written. A failing call is recorded by EXPECT_EQ,
    // but the function still returns whatever the buffer holds.
    UInt32 size = 0;
    EXPECT_EQ(AudioObjectGetPropertyDataSize(object, &where, 0, nullptr, &size), noErr);
    std::vector<std::uint8_t> data(size);
    EXPECT_EQ(AudioObjectGetPropertyData(object, &where, 0, nullptr, &size, data.data()), noErr);
    data.resize(size);
    return data;
}

/// The text of a string property, or what went wrong reading it.
struct StringRead {
    // status is set first; null, converted, length and text keep these defaults when the read
    // fails.
    OSStatus status = noErr;
    bool null = false;
    bool converted = false;
    CFIndex length = 0;  // In UTF-16 units.
    std::string text;
};

StringRead readString(AudioObjectID object, AudioObjectPropertySelector selector) {
    StringRead result;
    const AudioObjectPropertyAddress where = address(selector);
    CFStringRef string = nullptr;
    // A string property comes out as one CFStringRef, so the room offered is the size of a pointer
    // (8 bytes on a 64-bit build).
    UInt32 size = sizeof string;
    result.status = AudioObjectGetPropertyData(object, &where, 0, nullptr, &size, &string);
    if (result.status != noErr) {
        return result;
    }
    // A successful read must report exactly one pointer written, not a text length.
    EXPECT_EQ(size, sizeof string);
    result.null = string == nullptr;
    if (string != nullptr) {
        result.length = CFStringGetLength(string);
        // The worst-case UTF-8 size for the string's UTF-16 length, plus one byte for the
        // terminating NUL that CFStringGetCString writes.
        std::vector<char> buffer(static_cast<std::size_t>(CFStringGetMaximumSizeForEncoding(
                                     CFStringGetLength(string), kCFStringEncodingUTF8)) +
                                 1);
        result.converted = CFStringGetCString(
            string, buffer.data(), static_cast<CFIndex>(buffer.size()), kCFStringEncodingUTF8);
        // Copying from the C string stops at the first NUL, so anything after an embedded NUL is
        // dropped; the embedded-NUL case below relies on this.
        result.text = buffer.data();
        // The read handed out a retained string, and releasing it here is what keeps Strings::live
        // unchanged in the tests that read through this helper.
        CFRelease(string);
    }
    return result;
}

// Each selector, scope and format constant is a four-character code packed with its first
// character in the most significant byte; the encoding constant is compared as a plain number.
TEST(AudioObject, FourCharacterCodesHaveTheirBigEndianValues) {
    EXPECT_EQ(kAudioHardwarePropertyDevices, 0x64657623u);
    EXPECT_EQ(kAudioHardwarePropertyDefaultInputDevice, 0x64496e20u);
    EXPECT_EQ(kAudioDevicePropertyStreamConfiguration, 0x736c6179u);
    EXPECT_EQ(kAudioDevicePropertyDeviceUID, 0x75696420u);
    EXPECT_EQ(kAudioObjectPropertyName, 0x6c6e616du);
    EXPECT_EQ(kAudioObjectPropertyScopeGlobal, 0x676c6f62u);
    EXPECT_EQ(kAudioObjectPropertyScopeInput, 0x696e7074u);
    EXPECT_EQ(kAudioFormatLinearPCM, 0x6c70636du);
    EXPECT_EQ(kCFStringEncodingUTF8, 0x08000100u);
}

TEST(AudioObject, DeviceListHoldsEveryDeviceInTheSystemsOrder) {
    standin::Mac::reset();
    // The built-in scenario's devices 40, 41 and 42 come out as little-endian 32-bit ids in that
    // order, 12 bytes in all.
    EXPECT_EQ(hex(readAll(kAudioObjectSystemObject, address(kAudioHardwarePropertyDevices))),
              "28 00 00 00 29 00 00 00 2a 00 00 00");
}

TEST(AudioObject, DeviceListReadIsCutToTheWholeIdsThatFit) {
    standin::Mac::reset();
    const AudioObjectPropertyAddress where = address(kAudioHardwarePropertyDevices);
    struct Case {
        UInt32 room;
        UInt32 written;
    };
    // Room is rounded down to whole 4-byte ids. 9 bytes gives two ids (8), 3 bytes gives none (0),
    // and 64 bytes is more than the three ids need, so 12 are written.
    for (const Case c : {Case{9, 8}, Case{3, 0}, Case{64, 12}}) {
        SCOPED_TRACE(c.room);
        // Zero-filled, so the slot just past the written ids can show that it was left alone.
        std::vector<AudioObjectID> ids(16, 0);
        UInt32 size = c.room;
        ASSERT_EQ(AudioObjectGetPropertyData(kAudioObjectSystemObject, &where, 0, nullptr, &size,
                                             ids.data()),
                  noErr);
        // size comes back as the bytes actually written, not the room offered.
        EXPECT_EQ(size, c.written);
        EXPECT_EQ(ids[c.written / 4], 0u);  // nothing beyond what was written
    }
}

// The built-in scenario's default input is device 40. After setDefaultInput(nullopt) the read
// still succeeds and writes kAudioObjectUnknown rather than failing.
TEST(AudioObject, DefaultInputDeviceReadsAsAnIdOrUnknown) {
    standin::Mac::reset();
    const AudioObjectPropertyAddress where = address(kAudioHardwarePropertyDefaultInputDevice);
    AudioObjectID device = 0;
    UInt32 size = sizeof device;
    ASSERT_EQ(
        AudioObjectGetPropertyData(kAudioObjectSystemObject, &where, 0, nullptr, &size, &device),
        noErr);
    EXPECT_EQ(device, 40u);

    standin::AudioHardware::setDefaultInput(std::nullopt);
    // Pre-filled with 99, so a read that left the value untouched would show.
    device = 99;
    ASSERT_EQ(
        AudioObjectGetPropertyData(kAudioObjectSystemObject, &where, 0, nullptr, &size, &device),
        noErr);
    EXPECT_EQ(device, kAudioObjectUnknown);
}

TEST(AudioObject, StreamConfigurationIsABufferListOfTheInputStreams) {
    standin::Scenario scenario = standin::Scenario::builtin();
    // The channel list {0, 1} appears in the expected bytes as two buffers, of 0 and 1 channels.
    scenario.devices.push_back(standin::Device::make(43, "interface", "Interface", {0, 1}));
    standin::Mac::reset(scenario);
    struct Case {
        AudioObjectID device;
        const char* list;
    };
    // Each expected list is an AudioBufferList: a 4-byte buffer count padded to 8 bytes, then one
    // 16-byte AudioBuffer per stream (4-byte channel count, 4-byte data size, 8-byte null data
    // pointer). Device 40 gives 8 + 16 = 24 bytes. Device 42 has no input stream, so it gives only
    // the header with count 0. Device 43 gives 8 + 2 × 16 = 40 bytes.
    const Case cases[] = {
        {40, "01 00 00 00 00 00 00 00  01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {41, "01 00 00 00 00 00 00 00  02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {42, "00 00 00 00 00 00 00 00"},
        {43,
         "02 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
         "  01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        EXPECT_EQ(hex(readAll(c.device, address(kAudioDevicePropertyStreamConfiguration,
                                                kAudioObjectPropertyScopeInput))),
                  hex(bytes(c.list)));
    }
    // Output streams are not simulated.
    EXPECT_EQ(hex(readAll(42, address(kAudioDevicePropertyStreamConfiguration,
                                      kAudioObjectPropertyScopeOutput))),
              "00 00 00 00 00 00 00 00");
}

TEST(AudioObject, RawStreamConfigurationIsHandedOutAsGivenAndCutToTheRoom) {
    // rawInputConfiguration replaces the built list. Its 10 bytes need not form a valid
    // AudioBufferList, and a short read copies a plain byte prefix rather than whole structures.
    standin::Device device = standin::Device::make(50, "raw", "Raw", {1});
    device.rawInputConfiguration = bytes("02 00 00 00 00 00 00 00 01 00");
    standin::Scenario scenario;
    scenario.devices = {device};
    standin::Mac::reset(scenario);
    const AudioObjectPropertyAddress where =
        address(kAudioDevicePropertyStreamConfiguration, kAudioObjectPropertyScopeInput);
    EXPECT_EQ(hex(readAll(50, where)), "02 00 00 00 00 00 00 00 01 00");

    // Filled with 0xee, so the bytes past the 3 copied show as untouched.
    std::vector<std::uint8_t> room(8, 0xee);
    UInt32 size = 3;
    ASSERT_EQ(AudioObjectGetPropertyData(50, &where, 0, nullptr, &size, room.data()), noErr);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(hex(room), "02 00 00 ee ee ee ee ee");
}

TEST(AudioObject, StringPropertiesAreHandedOutRetainedForTheCaller) {
    standin::Mac::reset();
    // Two reads of the same UID yield two retained references, raising the live count by two, and
    // each CFRelease brings it down by one.
    const std::size_t before = standin::Strings::live();
    const AudioObjectPropertyAddress where = address(kAudioDevicePropertyDeviceUID);
    CFStringRef first = nullptr;
    CFStringRef second = nullptr;
    UInt32 size = sizeof first;
    ASSERT_EQ(AudioObjectGetPropertyData(41, &where, 0, nullptr, &size, &first), noErr);
    ASSERT_EQ(AudioObjectGetPropertyData(41, &where, 0, nullptr, &size, &second), noErr);
    EXPECT_EQ(standin::Strings::live(), before + 2);
    CFRelease(first);
    CFRelease(second);
    EXPECT_EQ(standin::Strings::live(), before);

    struct Case {
        AudioObjectID device;
        AudioObjectPropertySelector selector;
        const char* text;
    };
    // Expected UID and name texts of the built-in devices; 42 has no input but still answers
    // string properties.
    const Case cases[] = {
        {40, kAudioDevicePropertyDeviceUID, "builtin-mic"},
        {40, kAudioObjectPropertyName, "Built-in Microphone"},
        {41, kAudioObjectPropertyName, "USB Microphone"},
        {42, kAudioDevicePropertyDeviceUID, "builtin-speakers"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const StringRead read = readString(c.device, c.selector);
        EXPECT_EQ(read.status, noErr);
        EXPECT_TRUE(read.converted);
        EXPECT_EQ(read.text, c.text);
    }
    // readString releases each string it reads, so the count is back where it started.
    EXPECT_EQ(standin::Strings::live(), before);
}

TEST(AudioObject, UidAndNameCanFailBeNullOrRefuseConversion) {
    using Read = standin::Device::Read;
    struct Case {
        const char* name;
        Read read;
        std::string text;
        OSStatus status;
        bool null;
        bool converted;
        CFIndex length;  // Every byte that is not part of a UTF-8 character counts as one unit.
    };
    const Case cases[] = {
        {"normal", Read::Normal, "Mic", noErr, false, true, 3},
        {"read fails", Read::Fails, "Mic", kAudioHardwareUnspecifiedError, false, false, 0},
        {"null string", Read::Null, "Mic", noErr, true, false, 0},
        {"not convertible", Read::Unconvertible, "Mic", noErr, false, false, 3},
        {"not UTF-8", Read::Normal, "M\xff", noErr, false, false, 2},
        {"a surrogate amid characters", Read::Normal, "\xC3\xA9\xED\xA0\x80\xF0\x9F\x98\x80", noErr,
         false, false, 6},
        {"embedded NUL", Read::Normal, std::string("ab\0cd", 5), noErr, false, true, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same text serves as UID and name, and both properties get the same read behaviour,
        // so each case is checked through both selectors.
        standin::Device device = standin::Device::make(50, c.text, c.text, {1});
        device.uidRead = c.read;
        device.nameRead = c.read;
        standin::Scenario scenario;
        scenario.devices = {device};
        standin::Mac::reset(scenario);
        const std::size_t before = standin::Strings::live();
        for (const AudioObjectPropertySelector selector :
             {kAudioDevicePropertyDeviceUID, kAudioObjectPropertyName}) {
            const StringRead read = readString(50, selector);
            EXPECT_EQ(read.status, c.status);
            EXPECT_EQ(read.null, c.null);
            EXPECT_EQ(read.converted, c.converted);
            EXPECT_EQ(read.length, c.length);
            if (read.converted) {
                EXPECT_EQ(read.text, std::string(c.text.c_str()));  // cut at the first NUL
            }
        }
        // Failing, NULL and unconvertible reads must also leave no string alive.
        EXPECT_EQ(standin::Strings::live(), before);
    }
}

TEST(AudioObject, UnknownObjectsAndPropertiesAreRefused) {
    standin::Mac::reset();
    struct Case {
        const char* name;
        AudioObjectID object;
        AudioObjectPropertyAddress where;
        OSStatus status;
    };
    // A device selector on the system object, a system selector on a device, the wrong scope or a
    // non-main element are refused as unknown properties. Ids that name no object are refused as
    // bad objects.
    const Case cases[] = {
        {"no such device", 99, address(kAudioDevicePropertyDeviceUID),
         kAudioHardwareBadObjectError},
        {"no object", kAudioObjectUnknown, address(kAudioObjectPropertyName),
         kAudioHardwareBadObjectError},
        {"name of the system", kAudioObjectSystemObject, address(kAudioObjectPropertyName),
         kAudioHardwareUnknownPropertyError},
        {"device list of a device", 40, address(kAudioHardwarePropertyDevices),
         kAudioHardwareUnknownPropertyError},
        {"devices in input scope", kAudioObjectSystemObject,
         address(kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeInput),
         kAudioHardwareUnknownPropertyError},
        {"uid in input scope", 40,
         address(kAudioDevicePropertyDeviceUID, kAudioObjectPropertyScopeInput),
         kAudioHardwareUnknownPropertyError},
        {"streams in global scope", 40, address(kAudioDevicePropertyStreamConfiguration),
         kAudioHardwareUnknownPropertyError},
        {"element 1",
         40,
         {kAudioDevicePropertyDeviceUID, kAudioObjectPropertyScopeGlobal, 1},
         kAudioHardwareUnknownPropertyError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Pre-set to 99, so the check after the call shows that a refused size query leaves size
        // unwritten.
        UInt32 size = 99;
        EXPECT_EQ(AudioObjectGetPropertyDataSize(c.object, &c.where, 0, nullptr, &size), c.status);
        EXPECT_EQ(size, 99u);
        std::uint8_t data[64] = {};
        size = sizeof data;
        EXPECT_EQ(AudioObjectGetPropertyData(c.object, &c.where, 0, nullptr, &size, data),
                  c.status);
    }
}

TEST(AudioObject, SingleValuesThatDoNotFitAreRefused) {
    standin::Mac::reset();
    const std::size_t before = standin::Strings::live();
    const AudioObjectPropertyAddress defaultInput =
        address(kAudioHardwarePropertyDefaultInputDevice);
    const AudioObjectPropertyAddress uid = address(kAudioDevicePropertyDeviceUID);
    std::uint8_t data[8] = {};
    // A single value is not cut the way the device list is. 2 bytes cannot hold a 4-byte device
    // id, and 4 bytes cannot hold an 8-byte string pointer, so both reads are refused outright.
    UInt32 size = 2;
    EXPECT_EQ(AudioObjectGetPropertyData(kAudioObjectSystemObject, &defaultInput, 0, nullptr, &size,
                                         data),
              kAudioHardwareBadPropertySizeError);
    size = 4;
    EXPECT_EQ(AudioObjectGetPropertyData(40, &uid, 0, nullptr, &size, data),
              kAudioHardwareBadPropertySizeError);
    // The refused UID read must not have created a string.
    EXPECT_EQ(standin::Strings::live(), before);

    // A null size pointer or a null address is refused as a parameter error by both calls.
    EXPECT_EQ(AudioObjectGetPropertyDataSize(40, &uid, 0, nullptr, nullptr), kAudio_ParamError);
    EXPECT_EQ(AudioObjectGetPropertyData(40, &uid, 0, nullptr, nullptr, data), kAudio_ParamError);
    EXPECT_EQ(AudioObjectGetPropertyData(40, nullptr, 0, nullptr, &size, data), kAudio_ParamError);
}

TEST(AudioObject, SizesAnnounceWhatTheReadsHandOut) {
    standin::Mac::reset();
    struct Case {
        AudioObjectID object;
        AudioObjectPropertyAddress where;
        UInt32 size;
    };
    // The device list is 3 ids × 4 = 12 bytes, and the default input is one 4-byte id. Device 40's
    // input configuration is one buffer, 8 + 16 = 24. UID and name are one 8-byte CFStringRef
    // each.
    const Case cases[] = {
        {kAudioObjectSystemObject, address(kAudioHardwarePropertyDevices), 12},
        {kAudioObjectSystemObject, address(kAudioHardwarePropertyDefaultInputDevice), 4},
        {40, address(kAudioDevicePropertyStreamConfiguration, kAudioObjectPropertyScopeInput), 24},
        {40, address(kAudioDevicePropertyDeviceUID), 8},
        {40, address(kAudioObjectPropertyName), 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where.mSelector);
        UInt32 size = 0;
        EXPECT_EQ(AudioObjectGetPropertyDataSize(c.object, &c.where, 0, nullptr, &size), noErr);
        EXPECT_EQ(size, c.size);
    }
}

}  // namespace
