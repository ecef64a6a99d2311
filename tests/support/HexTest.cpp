/*
 * Tests the two helpers: bytes reads hex pairs, run together or split by spaces or commas, and
 * quoted text with backslash escapes into bytes; hex writes bytes back as lower-case pairs joined
 * by single spaces.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/support/Hex.h"

namespace {

using mic::test::bytes;
using mic::test::hex;

TEST(Hex, ReadsHexPairsAndQuotedText) {
    EXPECT_EQ(bytes(R"(a4 "open" 82)"),
              (std::vector<std::uint8_t>{0xa4, 'o', 'p', 'e', 'n', 0x82}));
    EXPECT_EQ(bytes("0400 00,FF"), (std::vector<std::uint8_t>{0x04, 0x00, 0x00, 0xff}));
    EXPECT_EQ(bytes(R"("a b" "\"\\")"), (std::vector<std::uint8_t>{'a', ' ', 'b', '"', '\\'}));
    EXPECT_TRUE(bytes("").empty());
}

TEST(Hex, RefusesWhatIsNoByte) {
    for (const char* text : {"4", "0g", "04 0", R"("open)", "x1"}) {
        SCOPED_TRACE(text);
        // Each text must throw: an odd count of digits, a character that is no hex digit, or a
        // quote that is never closed.
        EXPECT_THROW(bytes(text), std::invalid_argument);
    }
}

TEST(Hex, WritesSpacedLowerCasePairs) {
    EXPECT_EQ(hex(bytes("04 00 ab FF")), "04 00 ab ff");
    EXPECT_EQ(hex({}), "");
    EXPECT_EQ(hex(bytes(R"("A")")), "41");
}

}  // namespace
