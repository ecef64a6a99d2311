/*
 * Checks the exact bytes MsgPackWriter appends to a caller's byte vector for integers, strings,
 * map and array headers, nil and booleans, each compared as spaced lowercase hex through hex().
 * Most cases build a writer over a fresh vector, write one value and expect its smallest
 * MessagePack form. Payloads are big-endian. The last two tests check that a writer appends after
 * bytes already present, and that it grows an empty vector by itself across many writes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mac/protocol/message/wire/MsgPackWriter.h"
#include "tests/support/Hex.h"

namespace {

using mic::protocol::wire::MsgPackWriter;
using mic::test::hex;

// The table sits on every form boundary. 127 is the last positive fixint, and 128 needs cc plus
// one byte. -32 is the last negative fixint (e0), and -33 moves to d0 df. Non-negative values take
// the unsigned forms cc, cd, ce and cf, and negative ones the signed forms d0 to d3. For example,
// 48000 is 0xbb80, which fits 16 bits, so it becomes "cd bb 80".
TEST(MsgPackWriter, WritesIntegersInTheirSmallestForm) {
    struct Case {
        std::int64_t value;
        const char* wire;
    };
    const Case cases[] = {
        {0, "00"},
        {1, "01"},
        {127, "7f"},
        {128, "cc 80"},
        {255, "cc ff"},
        {256, "cd 01 00"},
        {960, "cd 03 c0"},
        {48000, "cd bb 80"},
        {65535, "cd ff ff"},
        {65536, "ce 00 01 00 00"},
        {2147483647, "ce 7f ff ff ff"},
        {4294967296LL, "cf 00 00 00 01 00 00 00 00"},
        {-1, "ff"},
        {-32, "e0"},
        {-33, "d0 df"},
        {-128, "d0 80"},
        {-129, "d1 ff 7f"},
        {-32768, "d1 80 00"},
        {-32769, "d2 ff ff 7f ff"},
        {-2147483648LL, "d2 80 00 00 00"},
        {-2147483649LL, "d3 ff ff ff ff 7f ff ff ff"},
    };
    for (const Case& c : cases) {
        // The loop shares one EXPECT for every case, so the trace tags a failure with the value
        // that caused it.
        SCOPED_TRACE(c.value);
        std::vector<std::uint8_t> out;
        // The temporary writer is destroyed at the end of this statement, before out is read.
        MsgPackWriter(out).writeInt(c.value);
        EXPECT_EQ(hex(out), c.wire);
    }
}

// Strings of 0 to 31 bytes use a one-byte fixstr header (a0 to bf). Longer ones use d9, da or db
// with a 1-, 2- or 4-byte length. For example, 65536 needs "db 00 01 00 00".
TEST(MsgPackWriter, WritesTheFourStringFormsByByteLength) {
    struct Case {
        std::size_t length;
        const char* header;
    };
    const Case cases[] = {
        {0, "a0"},      {5, "a5"},         {31, "bf"},          {32, "d9 20"},
        {255, "d9 ff"}, {256, "da 01 00"}, {65535, "da ff ff"}, {65536, "db 00 01 00 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        std::vector<std::uint8_t> out;
        MsgPackWriter(out).writeString(std::string(c.length, 'x'));
        const std::string header = c.header;
        // A header of n bytes prints as 3n-1 characters: two digits per byte and a space between
        // bytes. (size + 1) / 3 recovers n, so "da 01 00" has 8 characters, giving 3 bytes.
        const std::size_t headerSize = (header.size() + 1) / 3;
        ASSERT_EQ(out.size(), headerSize + c.length);
        EXPECT_EQ(hex(std::span(out).first(headerSize)), header);
        // After the header, the body must be the exact 'x' bytes of the input, with nothing added.
        EXPECT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(headerSize), out.end(),
                                [](std::uint8_t b) { return b == 'x'; }));
    }
}

// Lengths are counted in bytes, not characters. Sixteen two-byte characters are 32 bytes, which
// passes the fixstr limit of 31, so the header is d9 20.
TEST(MsgPackWriter, LengthsCountUtf8Bytes) {
    std::vector<std::uint8_t> out;
    std::string name;
    for (int i = 0; i < 16; ++i) {
        name += "\xC3\xA9";  // é: sixteen characters, thirty-two bytes
    }
    MsgPackWriter(out).writeString(name);
    EXPECT_EQ(hex(std::span(out).first(2)), "d9 20");
}

// Maps and arrays share their limits. Up to 15 entries fit in fixmap (80 to 8f) or fixarray (90 to
// 9f). Up to 65535 take de or dc with a 2-byte count. Beyond that, they take df or dd with a
// 4-byte count.
TEST(MsgPackWriter, WritesMapAndArrayHeaders) {
    struct Case {
        std::uint32_t count;
        const char* map;
        const char* array;
    };
    const Case cases[] = {
        {0, "80", "90"},
        {15, "8f", "9f"},
        {16, "de 00 10", "dc 00 10"},
        {65535, "de ff ff", "dc ff ff"},
        {65536, "df 00 01 00 00", "dd 00 01 00 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        std::vector<std::uint8_t> map;
        MsgPackWriter(map).writeMapHeader(c.count);
        EXPECT_EQ(hex(map), c.map);
        std::vector<std::uint8_t> array;
        MsgPackWriter(array).writeArrayHeader(c.count);
        EXPECT_EQ(hex(array), c.array);
    }
}

TEST(MsgPackWriter, WritesNilAndBooleansAfterWhatIsThere) {
    // The vector is seeded with aa so the result shows the writes land after the existing byte
    // rather than over it: nil is c0, false is c2 and true is c3.
    std::vector<std::uint8_t> out{0xaa};
    {
        // The inner block ends the writer's lifetime before out is checked.
        MsgPackWriter writer(out);
        writer.writeNil();
        writer.writeBool(false);
        writer.writeBool(true);
    }
    EXPECT_EQ(hex(out), "aa c0 c2 c3");
}

// Without reserved room the writer grows the vector itself and leaves exactly the bytes written.
TEST(MsgPackWriter, GrowsAnUnreservedVector) {
    std::vector<std::uint8_t> out;
    {
        MsgPackWriter writer(out);
        for (int i = 0; i < 1000; ++i) {
            writer.writeString("abc");
            writer.writeInt(300);
        }
    }
    // Each iteration adds 7 bytes. "abc" takes a3 plus 3 bytes, and 300 is 0x012c, written as cd
    // 01 2c. The total must be exactly 7000, with no spare room left in the vector's size.
    ASSERT_EQ(out.size(), 1000u * 7);
    EXPECT_EQ(hex(std::span(out).last(7)), "a3 61 62 63 cd 01 2c");
}

}  // namespace
