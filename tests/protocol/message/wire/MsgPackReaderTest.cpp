#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "mac/protocol/message/wire/DecodingException.h"
#include "mac/protocol/message/wire/MsgPackReader.h"
#include "tests/support/Hex.h"

namespace {

using mic::protocol::DecodingException;
using mic::protocol::wire::MsgPackReader;
using mic::test::bytes;

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

TEST(MsgPackReader, ReadsEveryIntegerAndFloatFormNarrowedTo32Bits) {
    struct Case {
        const char* wire;
        std::optional<std::int32_t> value;  // none: refused
    };
    const Case cases[] = {
        {"00", 0},
        {"7f", 127},
        {"e0", -32},
        {"ff", -1},
        {"cc 80", 128},
        {"cc ff", 255},
        {"cd bb 80", 48000},
        {"cd ff ff", 65535},
        {"ce 00 01 00 00", 65536},
        {"ce 7f ff ff ff", kMax},
        {"ce 80 00 00 00", std::nullopt},
        {"ce ff ff ff ff", std::nullopt},
        {"cf 00 00 00 00 00 00 00 05", 5},
        {"cf 00 00 00 01 00 00 00 05", 5},  // low 32 bits
        {"cf 00 00 00 00 80 00 00 00", kMin},
        {"cf 7f ff ff ff ff ff ff ff", -1},
        {"cf 80 00 00 00 00 00 00 00", std::nullopt},
        {"cf ff ff ff ff ff ff ff ff", std::nullopt},
        {"d0 80", -128},
        {"d0 df", -33},
        {"d1 ff 7f", -129},
        {"d1 80 00", -32768},
        {"d2 ff ff 7f ff", -32769},
        {"d2 80 00 00 00", kMin},
        {"d3 00 00 00 01 00 00 00 05", 5},
        {"d3 ff ff ff ff ff ff ff ff", -1},
        {"d3 80 00 00 00 00 00 00 00", 0},
        {"ca 47 3b 80 00", 48000},              // 48000.0f
        {"ca 40 39 99 9a", 2},                  // 2.9f
        {"cb 40 e7 70 00 00 00 00 00", 48000},  // 48000.0
        {"cb bf f8 00 00 00 00 00 00", -1},     // -1.5: toward zero
        {"cb 42 02 a0 5f 20 00 00 00", kMax},   // 1e10
        {"cb c2 02 a0 5f 20 00 00 00", kMin},   // -1e10
        {"cb 7f f0 00 00 00 00 00 00", kMax},   // infinity
        {"cb 7f f8 00 00 00 00 00 00", 0},      // not a number
        {"ca 7f c0 00 00", 0},                  // not a number
        {"c0", std::nullopt},
        {"c2", std::nullopt},
        {"c3", std::nullopt},
        {"a1 35", std::nullopt},
        {"90", std::nullopt},
        {"c1", std::nullopt},
        {"", std::nullopt},
        {"cd bb", std::nullopt},
        {"d2 00 00 00", std::nullopt},
        {"cb 40 e7 70", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wire);
        const std::vector<std::uint8_t> wire = bytes(c.wire);
        MsgPackReader reader(wire);
        if (c.value) {
            EXPECT_EQ(reader.readInt32(), *c.value);
            EXPECT_TRUE(reader.atEnd());
        } else {
            EXPECT_THROW(reader.readInt32(), DecodingException);
        }
    }
}

TEST(MsgPackReader, ReadsEveryStringHeaderForm) {
    struct Case {
        std::string wire;
        std::optional<std::string> text;
    };
    const std::string long255(255, 'y');
    const std::string long256(256, 'z');
    const Case cases[] = {
        {"a0", ""},
        {R"(a5 "abcde")", "abcde"},
        {R"(bf "0123456789012345678901234567890")", "0123456789012345678901234567890"},
        {R"(d9 05 "abcde")", "abcde"},  // a longer header than needed still reads
        {R"(d9 20 "01234567890123456789012345678901")", "01234567890123456789012345678901"},
        {"d9 ff \"" + long255 + "\"", long255},
        {"da 01 00 \"" + long256 + "\"", long256},
        {R"(da 00 01 "a")", "a"},
        {R"(db 00 00 00 02 "ab")", "ab"},
        {R"(c4 01 "a")", std::nullopt},  // bin 8 is not a string
        {R"(c5 00 01 "a")", std::nullopt},
        {"c0", std::nullopt},
        {"01", std::nullopt},
        {R"(a5 "abcd")", std::nullopt},
        {"d9", std::nullopt},
        {R"(db 00 00 00)", std::nullopt},
        {R"(db ff ff ff ff "a")", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wire.substr(0, 40));
        const std::vector<std::uint8_t> wire = bytes(c.wire);
        MsgPackReader reader(wire);
        EXPECT_EQ(reader.nextIsString(), c.wire[0] == 'a' || c.wire[0] == 'b' || c.wire[0] == 'd');
        if (c.text) {
            EXPECT_EQ(reader.readText(), *c.text);
            EXPECT_TRUE(reader.atEnd());
        } else {
            EXPECT_THROW(reader.readText(), DecodingException);
        }
    }
}

TEST(MsgPackReader, TextReplacesIllFormedUtf8) {
    struct Case {
        const char* wire;
        std::string text;
    };
    const Case cases[] = {
        {"a3 ed a0 80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"a3 e2 82 41",
         "\xEF\xBF\xBD"
         "A"},
        {"a2 c3 a9", "\xC3\xA9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wire);
        const std::vector<std::uint8_t> wire = bytes(c.wire);
        MsgPackReader reader(wire);
        EXPECT_EQ(reader.readText(), c.text);
    }
}

TEST(MsgPackReader, ReadsHeadersNilAndBooleans) {
    const std::vector<std::uint8_t> wire =
        bytes("8f de 00 10 df 00 01 00 00 92 c0 c3 c2 dc 00 01 01 dd 00 00 00 00");
    MsgPackReader reader(wire);
    EXPECT_EQ(reader.readMapHeader(), 15u);
    EXPECT_EQ(reader.readMapHeader(), 16u);
    EXPECT_EQ(reader.readMapHeader(), 65536u);  // A map may announce more than is left.
    EXPECT_EQ(reader.readArrayHeader(), 2u);
    EXPECT_TRUE(reader.nextIsNil());
    reader.readNil();
    EXPECT_TRUE(reader.readBool());
    EXPECT_FALSE(reader.readBool());
    EXPECT_EQ(reader.readArrayHeader(), 1u);
    EXPECT_EQ(reader.readInt32(), 1);
    EXPECT_EQ(reader.readArrayHeader(), 0u);
    EXPECT_TRUE(reader.atEnd());
    EXPECT_FALSE(reader.nextIsNil());
    EXPECT_FALSE(reader.nextIsString());
}

TEST(MsgPackReader, RefusesWrongFormsForHeadersNilAndBooleans) {
    struct Case {
        const char* wire;
        void (*read)(MsgPackReader&);
    };
    const Case cases[] = {
        {"90",
         [](MsgPackReader& r) {
             r.readMapHeader();
         }},
        {"de 00",
         [](MsgPackReader& r) {
             r.readMapHeader();
         }},
        {"",
         [](MsgPackReader& r) {
             r.readMapHeader();
         }},
        {"80",
         [](MsgPackReader& r) {
             r.readArrayHeader();
         }},
        {"92 01",
         [](MsgPackReader& r) {
             r.readArrayHeader();
         }},  // two announced, one byte left
        {"dd ff ff ff ff 01",
         [](MsgPackReader& r) {
             r.readArrayHeader();
         }},
        {"01",
         [](MsgPackReader& r) {
             r.readBool();
         }},
        {"c0",
         [](MsgPackReader& r) {
             r.readBool();
         }},
        {"",
         [](MsgPackReader& r) {
             r.readBool();
         }},
        {"c2",
         [](MsgPackReader& r) {
             r.readNil();
         }},
        {"",
         [](MsgPackReader& r) {
             r.readNil();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wire);
        const std::vector<std::uint8_t> wire = bytes(c.wire);
        MsgPackReader reader(wire);
        EXPECT_THROW(c.read(reader), DecodingException);
    }
}

// Each value is skipped whole: the marker c3 that follows it is what is read next.
TEST(MsgPackReader, SkipsOneWholeValueOfAnyForm) {
    const char* values[] = {
        "00",
        "ff",
        "c0",
        "c2",
        "cc ff",
        "cd 01 00",
        "ce 00 01 00 00",
        "cf 00 00 00 00 00 00 00 01",
        "d0 80",
        "d1 80 00",
        "d2 80 00 00 00",
        "d3 00 00 00 00 00 00 00 01",
        "ca 47 3b 80 00",
        "cb 40 e7 70 00 00 00 00 00",
        R"(a3 "abc")",
        R"(d9 03 "abc")",
        R"(da 00 03 "abc")",
        R"(db 00 00 00 03 "abc")",
        "c4 02 01 02",
        "c5 00 02 01 02",
        "c6 00 00 00 02 01 02",
        "c7 02 05 01 02",
        "c8 00 02 05 01 02",
        "c9 00 00 00 02 05 01 02",
        "d4 05 01",
        "d5 05 01 02",
        "d6 05 01 02 03 04",
        "d7 05 01 02 03 04 05 06 07 08",
        "d8 05 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10",
        "90",
        "80",
        R"(93 01 a1 "x" 92 c0 81 a1 "k" 91 c2)",
        R"(82 a1 "a" 81 a1 "b" 90 01 de 00 01 02 dc 00 01 03)",
        "dc 00 02 01 02",
        "dd 00 00 00 01 c0",
        R"(df 00 00 00 01 a1 "k" c0)",
        "91 91 91 91 91 91 91 91 91 91 c0",
    };
    for (const char* value : values) {
        SCOPED_TRACE(value);
        const std::vector<std::uint8_t> wire = bytes(std::string(value) + " c3");
        MsgPackReader reader(wire);
        reader.skip();
        EXPECT_TRUE(reader.readBool());
        EXPECT_TRUE(reader.atEnd());
    }
}

TEST(MsgPackReader, SkipRefusesWhatIsNoWholeValue) {
    const char* values[] = {
        "",
        "c1",
        "92 01 c1",
        "cd 01",
        R"(a3 "ab")",
        "c6 ff ff ff ff 00",
        "c9 00 00 00 05 01",
        "d8 05 01",
        "92 01",
        R"(81 a1 "k")",
        "dd ff ff ff ff 00 00",
        "df ff ff ff ff 00 00",
        "de ff ff",
    };
    for (const char* value : values) {
        SCOPED_TRACE(value);
        const std::vector<std::uint8_t> wire = bytes(value);
        MsgPackReader reader(wire);
        EXPECT_THROW(reader.skip(), DecodingException);
    }
}

// Nesting costs neither stack nor time: a million levels skip in one loop, and a header that
// announces four billion pairs fails as soon as it is read.
TEST(MsgPackReader, SkipHandlesDeepNestingAndHugeCountsWithoutRecursion) {
    std::vector<std::uint8_t> deep(1'000'000, 0x91);
    deep.push_back(0xc0);
    MsgPackReader complete(deep);
    complete.skip();
    EXPECT_TRUE(complete.atEnd());

    deep.pop_back();
    MsgPackReader cut(deep);
    EXPECT_THROW(cut.skip(), DecodingException);

    std::vector<std::uint8_t> huge = bytes("91 df ff ff ff ff");
    huge.resize(1'000'000, 0x00);
    MsgPackReader announced(huge);
    EXPECT_THROW(announced.skip(), DecodingException);
}

}  // namespace
