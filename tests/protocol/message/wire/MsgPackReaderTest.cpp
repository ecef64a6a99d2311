/*
 * Exercises MsgPackReader, a cursor over a byte buffer. Each read consumes one value of the
 * expected form from the front. A wrong marker or too few bytes throws a DecodingException whose
 * reason expectDecodingFailure checks. The tests cover integers narrowed to 32 bits, every string
 * header, UTF-8 repair, map and array headers, nil and booleans. They also cover skip, which steps
 * over one whole value of any form without recursion.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "mac/protocol/message/wire/DecodingException.h"
#include "mac/protocol/message/wire/MsgPackReader.h"
#include "tests/support/Decoded.h"
#include "tests/support/Hex.h"

namespace {

using mic::protocol::DecodingException;
using mic::protocol::wire::MsgPackReader;
using mic::test::bytes;
using mic::test::expectDecodingFailure;
using mic::test::Reason;

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

// Unsigned 64-bit values up to the signed 64-bit maximum, and all signed 64-bit values, keep only
// their low 32 bits, so cf 00 00 00 00 80 00 00 00 reads as kMin. A uint32 or uint64 with its top
// bit set is OUT_OF_RANGE. Floats are cut toward zero and clamped to the int32 range, infinity
// gives kMax and NaN gives 0.
TEST(MsgPackReader, ReadsEveryIntegerAndFloatFormNarrowedTo32Bits) {
    struct Case {
        const char* wire;
        std::variant<std::int32_t, Reason> value;
    };
    // Anything that is not a number is WRONG_FORM, including nil, booleans, a string of digits, an
    // array and the unused marker c1. Too few bytes after the marker is TRUNCATED.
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
        {"ce 80 00 00 00", Reason::OUT_OF_RANGE},
        {"ce ff ff ff ff", Reason::OUT_OF_RANGE},
        {"cf 00 00 00 00 00 00 00 05", 5},
        {"cf 00 00 00 01 00 00 00 05", 5},  // low 32 bits
        {"cf 00 00 00 00 80 00 00 00", kMin},
        {"cf 7f ff ff ff ff ff ff ff", -1},
        {"cf 80 00 00 00 00 00 00 00", Reason::OUT_OF_RANGE},
        {"cf ff ff ff ff ff ff ff ff", Reason::OUT_OF_RANGE},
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
        {"c0", Reason::WRONG_FORM},
        {"c2", Reason::WRONG_FORM},
        {"c3", Reason::WRONG_FORM},
        {"a1 35", Reason::WRONG_FORM},
        {"90", Reason::WRONG_FORM},
        {"c1", Reason::WRONG_FORM},
        {"", Reason::TRUNCATED},
        {"cd bb", Reason::TRUNCATED},
        {"d2 00 00 00", Reason::TRUNCATED},
        {"cb 40 e7 70", Reason::TRUNCATED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wire);
        const std::vector<std::uint8_t> wire = bytes(c.wire);
        MsgPackReader reader(wire);
        // A successful read must also consume the whole value, leaving the reader at its end.
        if (const std::int32_t* value = std::get_if<std::int32_t>(&c.value)) {
            EXPECT_EQ(reader.readInt32(), *value);
            EXPECT_TRUE(reader.atEnd());
        } else {
            expectDecodingFailure(std::get<Reason>(c.value), [&reader] { reader.readInt32(); });
        }
    }
}

// Any of fixstr, str8, str16 or str32 is read whatever the length, so a longer header than needed
// still works. The bin forms c4 and c5 are not strings, and a length that runs past the buffer,
// even ff ff ff ff, is TRUNCATED.
TEST(MsgPackReader, ReadsEveryStringHeaderForm) {
    struct Case {
        std::string wire;
        std::variant<std::string, Reason> text;
    };
    // 255 is the largest length a str8 header holds; 256 needs str16.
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
        {R"(c4 01 "a")", Reason::WRONG_FORM},  // bin 8 is not a string
        {R"(c5 00 01 "a")", Reason::WRONG_FORM},
        {"c0", Reason::WRONG_FORM},
        {"01", Reason::WRONG_FORM},
        {R"(a5 "abcd")", Reason::TRUNCATED},
        {"d9", Reason::TRUNCATED},
        {R"(db 00 00 00)", Reason::TRUNCATED},
        {R"(db ff ff ff ff "a")", Reason::TRUNCATED},
    };
    for (const Case& c : cases) {
        // Only the first 40 characters name the case, which keeps the long ones readable.
        SCOPED_TRACE(c.wire.substr(0, 40));
        const std::vector<std::uint8_t> wire = bytes(c.wire);
        MsgPackReader reader(wire);
        // nextIsString looks only at the marker. Every string header's hex starts with a, b or d
        // and no other case's does, so even a lone d9 with no length counts as a string.
        EXPECT_EQ(reader.nextIsString(), c.wire[0] == 'a' || c.wire[0] == 'b' || c.wire[0] == 'd');
        if (const std::string* text = std::get_if<std::string>(&c.text)) {
            EXPECT_EQ(reader.readText(), *text);
            EXPECT_TRUE(reader.atEnd());
        } else {
            expectDecodingFailure(std::get<Reason>(c.text), [&reader] { reader.readText(); });
        }
    }
}

// Ill-formed bytes become U+FFFD, EF BF BD: ed a0 80 yields three replacements, and the incomplete
// e2 82 only one before the A that follows. The well-formed c3 a9 is kept.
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
    // The sequence is fixmap 15, map16 16, map32 65536, fixarray 2, nil, true, false, array16 1,
    // the integer 1 and array32 0.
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
    // At the end of the buffer, nextIsNil and nextIsString answer false instead of throwing.
    EXPECT_TRUE(reader.atEnd());
    EXPECT_FALSE(reader.nextIsNil());
    EXPECT_FALSE(reader.nextIsString());
}

// Unlike the map header read above, an array header is refused as TRUNCATED when it announces more
// elements than there are bytes left.
TEST(MsgPackReader, RefusesWrongFormsForHeadersNilAndBooleans) {
    struct Case {
        const char* wire;
        Reason reason;
        // Each case names the read to try; its captureless lambda converts to this function
        // pointer.
        void (*read)(MsgPackReader&);
    };
    const Case cases[] = {
        {"90", Reason::WRONG_FORM,
         [](MsgPackReader& r) {
             r.readMapHeader();
         }},
        {"de 00", Reason::TRUNCATED,
         [](MsgPackReader& r) {
             r.readMapHeader();
         }},
        {"", Reason::TRUNCATED,
         [](MsgPackReader& r) {
             r.readMapHeader();
         }},
        {"80", Reason::WRONG_FORM,
         [](MsgPackReader& r) {
             r.readArrayHeader();
         }},
        {"92 01", Reason::TRUNCATED,
         [](MsgPackReader& r) {
             r.readArrayHeader();
         }},  // two announced, one byte left
        {"dd ff ff ff ff 01", Reason::TRUNCATED,
         [](MsgPackReader& r) {
             r.readArrayHeader();
         }},
        {"01", Reason::WRONG_FORM,
         [](MsgPackReader& r) {
             r.readBool();
         }},
        {"c0", Reason::WRONG_FORM,
         [](MsgPackReader& r) {
             r.readBool();
         }},
        {"", Reason::TRUNCATED,
         [](MsgPackReader& r) {
             r.readBool();
         }},
        {"c2", Reason::WRONG_FORM,
         [](MsgPackReader& r) {
             r.readNil();
         }},
        {"", Reason::TRUNCATED,
         [](MsgPackReader& r) {
             r.readNil();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wire);
        const std::vector<std::uint8_t> wire = bytes(c.wire);
        MsgPackReader reader(wire);
        expectDecodingFailure(c.reason, [&c, &reader] { c.read(reader); });
    }
}

// Each value is skipped whole: the marker c3 that follows it is what is read next.
TEST(MsgPackReader, SkipsOneWholeValueOfAnyForm) {
    // The list covers every marker family: fixed and sized integers and floats, each string, bin
    // and ext header, fixext 1 to 16 with its type byte, and arrays and maps nested in each other.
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
        // The appended c3 checks skip's length: had it stopped early or late, readBool would not
        // find true or the buffer would not end.
        const std::vector<std::uint8_t> wire = bytes(std::string(value) + " c3");
        MsgPackReader reader(wire);
        reader.skip();
        EXPECT_TRUE(reader.readBool());
        EXPECT_TRUE(reader.atEnd());
    }
}

TEST(MsgPackReader, SkipRefusesWhatIsNoWholeValue) {
    // The unused marker c1 is refused even inside an array. Any length or count that runs past the
    // buffer is TRUNCATED, whether it belongs to bin, ext, string, array or map.
    const std::pair<const char*, Reason> values[] = {
        {"", Reason::TRUNCATED},
        {"c1", Reason::WRONG_FORM},
        {"92 01 c1", Reason::WRONG_FORM},
        {"cd 01", Reason::TRUNCATED},
        {R"(a3 "ab")", Reason::TRUNCATED},
        {"c6 ff ff ff ff 00", Reason::TRUNCATED},
        {"c9 00 00 00 05 01", Reason::TRUNCATED},
        {"d8 05 01", Reason::TRUNCATED},
        {"92 01", Reason::TRUNCATED},
        {R"(81 a1 "k")", Reason::TRUNCATED},
        {"dd ff ff ff ff 00 00", Reason::TRUNCATED},
        {"df ff ff ff ff 00 00", Reason::TRUNCATED},
        {"de ff ff", Reason::TRUNCATED},
    };
    for (const auto& [value, reason] : values) {
        SCOPED_TRACE(value);
        const std::vector<std::uint8_t> wire = bytes(value);
        MsgPackReader reader(wire);
        expectDecodingFailure(reason, [&reader] { reader.skip(); });
    }
}

// Nesting costs neither stack nor time: a million levels skip in one loop, and a header that
// announces four billion pairs fails as soon as it is read.
TEST(MsgPackReader, SkipHandlesDeepNestingAndHugeCountsWithoutRecursion) {
    // One million nested one-element arrays ending in nil form a single whole value.
    std::vector<std::uint8_t> deep(1'000'000, 0x91);
    deep.push_back(0xc0);
    MsgPackReader complete(deep);
    complete.skip();
    EXPECT_TRUE(complete.atEnd());

    // Dropping the final nil leaves every level open, so the skip runs off the end.
    deep.pop_back();
    MsgPackReader cut(deep);
    expectDecodingFailure(Reason::TRUNCATED, [&cut] { cut.skip(); });

    // A one-element array holds a map32 announcing ff ff ff ff pairs, followed by zero bytes up to
    // a million in total. The zeros are valid values, but far fewer than the pairs announced.
    std::vector<std::uint8_t> huge = bytes("91 df ff ff ff ff");
    huge.resize(1'000'000, 0x00);
    MsgPackReader announced(huge);
    expectDecodingFailure(Reason::TRUNCATED, [&announced] { announced.skip(); });
}

}  // namespace
