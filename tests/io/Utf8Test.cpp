#include <gtest/gtest.h>

#include <string>

#include "mac/io/Utf8.h"
#include "tests/support/Hex.h"

namespace {

using mic::io::decodeUtf8;
using mic::test::bytes;

constexpr const char* kFffd = "\xEF\xBF\xBD";

std::string replacements(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += kFffd;
    }
    return text;
}

TEST(Utf8, KeepsWellFormedText) {
    struct Case {
        const char* wire;
        std::string text;
    };
    const Case cases[] = {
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wire);
        EXPECT_EQ(decodeUtf8(bytes(c.wire)), c.text);
    }
}

// One U+FFFD per maximal ill-formed subsequence.
TEST(Utf8, ReplacesEachMaximalIllFormedSubsequence) {
    struct Case {
        const char* wire;
        std::string text;
    };
    const Case cases[] = {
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wire);
        EXPECT_EQ(decodeUtf8(bytes(c.wire)), c.text);
    }
}

}  // namespace
