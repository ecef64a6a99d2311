/*
 * Tests RecordSerializer on the CaptureFormat, DeviceInfo and Devices records. Each record is
 * written as a MessagePack map with string keys and checked against exact bytes, and maps are read
 * back into a record or a failure Reason. encoded() runs a writer over a fresh vector and also
 * checks that the byte count stays within the serializer's maxSize for that record. decoded()
 * hands the wire text to mic::test::decoded, which reads it with RecordSerializer::read. Wire text
 * mixes hex bytes with quoted text, which bytes() turns into the characters' own bytes.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "mac/protocol/audio/CaptureFormat.h"
#include "mac/protocol/message/Devices.h"
#include "mac/protocol/message/wire/DecodingException.h"
#include "mac/protocol/message/wire/RecordSerializer.h"
#include "tests/support/Decoded.h"
#include "tests/support/Hex.h"

namespace {

using mic::protocol::CaptureFormat;
using mic::protocol::DecodingException;
using mic::protocol::DeviceInfo;
using mic::protocol::Devices;
using mic::protocol::wire::MsgPackReader;
using mic::protocol::wire::MsgPackWriter;
using mic::protocol::wire::RecordSerializer;
using mic::test::bytes;
using mic::test::hex;

template <typename Record>
std::string encoded(const Record& record) {
    std::vector<std::uint8_t> out;
    {
        MsgPackWriter writer(out);
        // The writer lives only inside this block, so it is gone before out is measured.
        RecordSerializer<Record>::write(writer, record);
    }
    // maxSize only bounds the output, so this is a less-or-equal check, not an equality.
    EXPECT_LE(out.size(), RecordSerializer<Record>::maxSize(record));
    return hex(out);
}

using mic::test::Decoded;
using mic::test::Reason;

template <typename Record>
Decoded<Record> decoded(const std::string& wire) {
    return mic::test::decoded(
        [](std::span<const std::uint8_t> payload) {
            MsgPackReader reader(payload);
            return RecordSerializer<Record>::read(reader, "test");
        },
        wire);
}

// Fields come out in a fixed order, sampleRate then channels, under the two-entry header 82.
// Values take their smallest form: 44100 is 0xac44, giving cd ac 44, and -1 is the negative fixint
// ff.
TEST(RecordSerializer, WritesCaptureFormatFieldsInOrder) {
    EXPECT_EQ(encoded(CaptureFormat{48000, 1}),
              "82 aa 73 61 6d 70 6c 65 52 61 74 65 cd bb 80 a8 63 68 61 6e 6e 65 6c 73 01");
    EXPECT_EQ(encoded(CaptureFormat{44100, 2}), hex(bytes(R"(82 aa "sampleRate" cd ac 44
                                                                 a8 "channels" 02)")));
    EXPECT_EQ(encoded(CaptureFormat{0, -1}),
              hex(bytes(R"(82 aa "sampleRate" 00 a8 "channels" ff)")));
}

// The cases show the reading rules. Keys may come in either order. An unknown key is skipped
// together with its whole nested value. Keys match only with exact case, so "SampleRate" leaves
// sampleRate missing. A nil field value is WRONG_FORM, and so is a top-level nil or array where a
// map is needed.
TEST(RecordSerializer, ReadsCaptureFormatMaps) {
    struct Case {
        const char* wire;
        Decoded<CaptureFormat> outcome;
    };
    const Case cases[] = {
        {R"(82 aa "sampleRate" cd bb 80 a8 "channels" 01)", CaptureFormat{48000, 1}},
        {R"(82 a8 "channels" 01 aa "sampleRate" cd bb 80)", CaptureFormat{48000, 1}},
        {R"(83 a5 "extra" 92 01 81 a1 "k" c0 aa "sampleRate" 00 a8 "channels" d0 80)",
         CaptureFormat{0, -128}},
        {R"(81 aa "sampleRate" cd bb 80)", Reason::MISSING_FIELD},
        {R"(82 aa "sampleRate" cd bb 80 a8 "channels" c0)", Reason::WRONG_FORM},
        {R"(82 aa "SampleRate" cd bb 80 a8 "channels" 01)", Reason::MISSING_FIELD},
        {"c0", Reason::WRONG_FORM},
        {"90", Reason::WRONG_FORM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wire);
        EXPECT_EQ(decoded<CaptureFormat>(c.wire), c.outcome);
    }
}

// A missing default is written as nil (c0) under defaultId rather than left out, and an empty
// device list is the empty array 90.
TEST(RecordSerializer, WritesDevicesWithNilForNoDefault) {
    EXPECT_EQ(encoded(Devices{{}, std::nullopt}),
              "82 a7 64 65 76 69 63 65 73 90 a9 64 65 66 61 75 6c 74 49 64 c0");
    EXPECT_EQ(encoded(Devices{{{"A", "B"}}, "A"}),
              "82 a7 64 65 76 69 63 65 73 91 82 a2 69 64 a1 41 a4 6e 61 6d 65 a1 42 a9 64 65 66 "
              "61 75 6c 74 49 64 a1 41");
}

// A 32-byte name is one byte past the fixstr limit, so it takes the d9 20 header.
TEST(RecordSerializer, LongDeviceNamesTakeALongerStringHeader) {
    const std::string name(32, 'n');
    EXPECT_EQ(encoded(DeviceInfo{"A", name}),
              hex(bytes(R"(82 a2 "id" a1 "A" a4 "name" d9 20 ")" + name + "\"")));
}

// Nested DeviceInfo maps follow the same rules. A nil defaultId counts as present, but a missing
// defaultId key is MISSING_FIELD. A nil list or nil id is WRONG_FORM. In the last case the first
// element is the empty map 80, which has no id, so reading fails before the second element is
// reached.
TEST(RecordSerializer, ReadsDevicesMaps) {
    struct Case {
        const char* wire;
        Decoded<Devices> outcome;
    };
    const Case cases[] = {
        {R"(82 a7 "devices" 90 a9 "defaultId" c0)", Devices{{}, std::nullopt}},
        {R"(82 a9 "defaultId" a1 "A" a7 "devices" 91 82 a4 "name" a1 "B" a2 "id" a1 "A")",
         Devices{{{"A", "B"}}, "A"}},
        // A second list replaces the first.
        {R"(83 a7 "devices" 91 82 a2 "id" a1 "A" a4 "name" a1 "B"
                a7 "devices" 90 a9 "defaultId" a1 "Z")",
         Devices{{}, "Z"}},
        {R"(81 a7 "devices" 90)", Reason::MISSING_FIELD},
        {R"(81 a9 "defaultId" c0)", Reason::MISSING_FIELD},
        {R"(82 a7 "devices" c0 a9 "defaultId" c0)", Reason::WRONG_FORM},
        {R"(82 a7 "devices" 91 82 a2 "id" c0 a4 "name" a1 "B" a9 "defaultId" c0)",
         Reason::WRONG_FORM},
        {R"(82 a7 "devices" 91 81 a2 "id" a1 "A" a9 "defaultId" c0)", Reason::MISSING_FIELD},
        {R"(82 a7 "devices" 92 80 a9 "defaultId" c0)", Reason::MISSING_FIELD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wire);
        EXPECT_EQ(decoded<Devices>(c.wire), c.outcome);
    }
}

}  // namespace
