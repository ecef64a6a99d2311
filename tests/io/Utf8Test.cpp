#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mac/io/Utf8.h"
#include "tests/support/Hex.h"

namespace {

using mic::io::decodeUtf8;
using mic::io::utf8SequenceAt;
using mic::test::bytes;

constexpr const char* kFffd = "\xEF\xBF\xBD";

std::string replacements(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += kFffd;
    }
    return text;
}

/// Bytes, spelt as Hex.h reads them, and the text they decode to.
struct Decoding {
    const char* wire;
    std::string text;
};

void expectDecodings(const std::vector<Decoding>& cases) {
    for (const Decoding& c : cases) {
        SCOPED_TRACE(c.wire);
        EXPECT_EQ(decodeUtf8(bytes(c.wire)), c.text);
    }
}

TEST(Utf8, KeepsWellFormedText) {
    expectDecodings({
        {"", ""},
        {R"("abc")", "abc"},
        {"c3 a9", "\xC3\xA9"},                // é
        {"e2 82 ac", "\xE2\x82\xAC"},         // €
        {"f0 9f 98 80", "\xF0\x9F\x98\x80"},  // U+1F600
        {"ef bb bf 41",
         "\xEF\xBB\xBF"
         "A"},                                // a byte-order mark stays
        {"f4 8f bf bf", "\xF4\x8F\xBF\xBF"},  // U+10FFFF
        {"ee 80 80", "\xEE\x80\x80"},         // U+E000, past the surrogates
    });
}

// One U+FFFD per maximal ill-formed subsequence.
TEST(Utf8, ReplacesEachMaximalIllFormedSubsequence) {
    expectDecodings({
        {"ed a0 80", replacements(3)},  // a surrogate: ED takes no A0
        {"e2 82 41", replacements(1) + "A"},
        {"e2 82", replacements(1)},  // cut off at the end
        {"80", replacements(1)},
        {"c0 af", replacements(2)},  // overlong lead
        {"e0 80 80", replacements(3)},
        {"f4 90 80 80", replacements(4)},  // above U+10FFFF
        {"f8 88 80 80 80", replacements(5)},
        {"ff fe", replacements(2)},
        {"f0 9f 98", replacements(1)},
        {"61 f1 80 80 e1 80 c2 62 80 63 80 bf 64",
         "a" + replacements(3) + "b" + replacements(1) + "c" + replacements(2) + "d"},
    });
}

// The sequence at the start: its length, whether it is well-formed, and its code point.
TEST(Utf8, ReadsTheSequenceAtTheStart) {
    struct Case {
        const char* wire;
        std::size_t length;
        bool wellFormed;
        char32_t codePoint;
    };
    const Case cases[] = {
        {"41 42", 1, true, U'A'},
        {"c3 a9 41", 2, true, U'\u00E9'},
        {"e2 82 ac", 3, true, U'\u20AC'},
        {"f0 9f 98 80", 4, true, U'\U0001F600'},
        {"f4 8f bf bf", 4, true, U'\U0010FFFF'},
        {"80 41", 1, false, U'\uFFFD'},        // a stray continuation byte
        {"c0 b0", 1, false, U'\uFFFD'},        // overlong '0': the lead starts nothing
        {"e0 80 b0", 1, false, U'\uFFFD'},     // overlong: E0 takes no 80
        {"ed a0 80", 1, false, U'\uFFFD'},     // a surrogate
        {"e2 82 41", 2, false, U'\uFFFD'},     // the maximal subpart
        {"f0 9f 98", 3, false, U'\uFFFD'},     // cut off at the end
        {"f4 90 80 80", 1, false, U'\uFFFD'},  // above U+10FFFF
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wire);
        const std::vector<std::uint8_t> input = bytes(c.wire);
        const mic::io::Utf8Sequence sequence = utf8SequenceAt(input);
        EXPECT_EQ(sequence.length, c.length);
        EXPECT_EQ(sequence.wellFormed, c.wellFormed);
        EXPECT_EQ(sequence.codePoint, c.codePoint);
    }
}

}  // namespace
