/*
 * Tests CoreFoundation string calls as the standin layer provides them. Creation accepts only
 * well-formed UTF-8, and lengths are counted in UTF-16 units. Copying out needs room for the bytes
 * and the NUL. The maximum size is three bytes per unit, and other encodings are refused.
 * standin::Strings::live() counts the strings alive, so tests compare it before and after to show
 * that every create, retain and release balances. Inputs are written in hex and turned into bytes
 * by text().
 */
#include <CoreFoundation/CoreFoundation.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "standin/Mac.h"
#include "standin/Strings.h"
#include "tests/support/Hex.h"

namespace {

using mic::test::bytes;

// Turns hex into a std::string of exactly those bytes, so malformed sequences can be written as
// test cases. Empty hex gives an empty string.
std::string text(std::string_view hexText) {
    const std::vector<std::uint8_t> raw = bytes(hexText);
    return std::string(raw.begin(), raw.end());
}

TEST(CFString, MadeFromWellFormedUtf8OnlyAndMeasuredInUtf16Units) {
    struct Case {
        const char* name;
        const char* utf8;  // hex
        bool made;
        CFIndex length;
    };
    // A four-byte character counts as two units (a surrogate pair). The mixed case therefore gives
    // 1 + 1 + 2 = 4. Every refused input must return null.
    const Case cases[] = {
        {"empty", "", true, 0},
        {"ascii", "61 62 63", true, 3},
        {"two-byte e-acute", "c3 a9", true, 1},
        {"smallest two-byte", "c2 80", true, 1},
        {"three-byte euro", "e2 82 ac", true, 1},
        {"smallest three-byte", "e0 a0 80", true, 1},
        {"last before the surrogates", "ed 9f bf", true, 1},
        {"first after the surrogates", "ee 80 80", true, 1},
        {"largest three-byte", "ef bf bf", true, 1},
        {"four-byte emoji takes a surrogate pair", "f0 9f 98 80", true, 2},
        {"smallest four-byte", "f0 90 80 80", true, 2},
        {"largest code point", "f4 8f bf bf", true, 2},
        {"mixed", "61 c3 a9 f0 9f 98 80", true, 4},
        {"truncated two-byte", "c3", false, 0},
        {"truncated three-byte", "e2 82", false, 0},
        {"truncated four-byte", "f0 9f 98", false, 0},
        {"continuation missing", "c3 41", false, 0},
        {"stray continuation", "80", false, 0},
        {"continuation after a whole character", "c3 a9 a9", false, 0},
        {"overlong slash", "c0 af", false, 0},
        {"overlong two-byte", "c1 bf", false, 0},
        {"overlong three-byte", "e0 80 af", false, 0},
        {"overlong four-byte", "f0 8f bf bf", false, 0},
        {"first surrogate", "ed a0 80", false, 0},
        {"last surrogate", "ed bf bf", false, 0},
        {"above U+10FFFF", "f4 90 80 80", false, 0},
        {"lead byte beyond U+10FFFF", "f5 80 80 80", false, 0},
        {"five-byte form", "f8 88 80 80 80", false, 0},
        {"never a lead byte", "ff", false, 0},
        {"bad byte after good text", "61 62 fe", false, 0},
    };
    standin::Mac::reset();
    const std::size_t before = standin::Strings::live();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string utf8 = text(c.utf8);
        CFStringRef string =
            CFStringCreateWithCString(nullptr, utf8.c_str(), kCFStringEncodingUTF8);
        // ASSERT stops the loop when creation disagrees with the case, before a length is checked
        // against a string that should not exist.
        ASSERT_EQ(string != nullptr, c.made);
        if (string != nullptr) {
            EXPECT_EQ(CFStringGetLength(string), c.length);
            CFRelease(string);
        }
    }
    // live() is back at its start value, which shows that every created string was released and
    // that failed creations made none.
    EXPECT_EQ(standin::Strings::live(), before);
}

TEST(CFString, CopiesOutOnlyWhenTheBytesAndTheNulFit) {
    standin::Mac::reset();
    const std::string hello = text("68 c3 a9 6c 6c 6f");  // "héllo": 6 bytes, 5 units
    CFStringRef string = CFStringCreateWithCString(nullptr, hello.c_str(), kCFStringEncodingUTF8);
    ASSERT_NE(string, nullptr);

    // Six bytes hold the text but not its NUL. The call fails and writes nothing, leaving all six
    // x's.
    char small[6];
    std::memset(small, 'x', sizeof small);
    EXPECT_FALSE(CFStringGetCString(string, small, sizeof small, kCFStringEncodingUTF8));
    EXPECT_EQ(std::string(small, sizeof small), "xxxxxx");

    // Seven bytes hold exactly the text and its NUL.
    char exact[7];
    ASSERT_TRUE(CFStringGetCString(string, exact, sizeof exact, kCFStringEncodingUTF8));
    EXPECT_EQ(std::string(exact), hello);

    // What the helper allocates: the maximum size for the length, and one for the NUL.
    std::vector<char> room(static_cast<std::size_t>(CFStringGetMaximumSizeForEncoding(
                               CFStringGetLength(string), kCFStringEncodingUTF8)) +
                           1);
    // A length of 5 units times 3 gives 15, and 1 more for the NUL gives 16.
    EXPECT_EQ(room.size(), 16u);
    ASSERT_TRUE(CFStringGetCString(string, room.data(), static_cast<CFIndex>(room.size()),
                                   kCFStringEncodingUTF8));
    EXPECT_EQ(std::string(room.data()), hello);
    CFRelease(string);
}

TEST(CFString, MaximumSizeIsThreeBytesAUnitInUtf8) {
    struct Case {
        CFIndex length;
        CFStringEncoding encoding;
        CFIndex expected;
    };
    // For UTF-8 the size is length times 3, so 5 gives 15. A negative length and an unknown
    // encoding both give kCFNotFound.
    const Case cases[] = {
        {0, kCFStringEncodingUTF8, 0},
        {1, kCFStringEncodingUTF8, 3},
        {5, kCFStringEncodingUTF8, 15},
        {-1, kCFStringEncodingUTF8, kCFNotFound},
        {5, 0x0600 /* ASCII, unknown to the stand-in */, kCFNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(CFStringGetMaximumSizeForEncoding(c.length, c.encoding), c.expected);
    }
}

// Null text or a non-UTF-8 encoding makes no string, and copying out in another encoding fails.
// live() shows that nothing was left alive.
TEST(CFString, OtherEncodingsAndNullTextAreRefused) {
    standin::Mac::reset();
    const std::size_t before = standin::Strings::live();
    EXPECT_EQ(CFStringCreateWithCString(nullptr, "abc", 0x0600), nullptr);
    EXPECT_EQ(CFStringCreateWithCString(nullptr, nullptr, kCFStringEncodingUTF8), nullptr);

    CFStringRef string = CFStringCreateWithCString(nullptr, "abc", kCFStringEncodingUTF8);
    char buffer[8];
    EXPECT_FALSE(CFStringGetCString(string, buffer, sizeof buffer, 0x0600));
    CFRelease(string);
    EXPECT_EQ(standin::Strings::live(), before);
}

TEST(CFString, LiveCountFollowsEveryReference) {
    standin::Mac::reset();
    const std::size_t before = standin::Strings::live();
    CFStringRef first = CFStringCreateWithCString(nullptr, "one", kCFStringEncodingUTF8);
    CFStringRef second = CFStringCreateWithCString(nullptr, "two", kCFStringEncodingUTF8);
    EXPECT_EQ(standin::Strings::live(), before + 2);
    // CFRetain returns its argument and adds a reference. The first release therefore leaves the
    // string alive, and only the second frees it.
    EXPECT_EQ(CFRetain(first), first);
    CFRelease(first);
    EXPECT_EQ(standin::Strings::live(), before + 2);
    CFRelease(first);
    EXPECT_EQ(standin::Strings::live(), before + 1);
    CFRelease(second);
    EXPECT_EQ(standin::Strings::live(), before);
}

// In each child the string has been created and released once, so releasing it again, reading its
// length and releasing null all abort with a message that names the call.
TEST(CFStringDeathTest, ReleasingADeadStringAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CFStringRef string = CFStringCreateWithCString(nullptr, "once", kCFStringEncodingUTF8);
    CFRelease(string);
    EXPECT_DEATH(CFRelease(string), "CFRelease.*not a live CFString");
    EXPECT_DEATH(CFStringGetLength(string), "CFStringGetLength.*not a live CFString");
    EXPECT_DEATH(CFRelease(nullptr), "not a live CFString");
}

}  // namespace
