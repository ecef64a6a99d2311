/*
 * Tests the helper's start-up rules: choosing an option's value from the argument list, parsing a
 * port as a signed decimal whose digits may come from any decimal script in the Basic Multilingual
 * Plane, keeping its low 16 bits for the connection, normalizing and reading a bounded token file,
 * and connecting to a loopback port. Most tests are tables looped under SCOPED_TRACE, so a failure
 * names its case. Token tests write real files into a TemporaryDirectory. Connection tests use a
 * real listener or a held RefusingPort, and count /proc/self/fd entries to show that a failed
 * connect leaves no descriptor open.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "mac/helper/Main.h"
#include "mac/protocol/frame/FrameReader.h"
#include "mac/protocol/message/wire/Codec.h"
#include "tests/support/RefusingPort.h"
#include "tests/support/SocketPair.h"
#include "tests/support/TemporaryDirectory.h"

namespace {

using mic::helper::connectionPort;
using mic::helper::kMaxTokenFileBytes;
using mic::helper::option;
using mic::helper::parsePort;
using mic::helper::readToken;
using mic::helper::tokenPath;
using mic::helper::trimWhitespace;

/// `codePoint` as UTF-8.
std::string utf8(char32_t codePoint) {
    std::string text;
    // The branch depends on how many bits the code point needs: up to 7 take one byte, 11 take
    // two, 16 take three, and more take four. For example, U+0661 is at least 0x80 and below
    // 0x800, so it gives 0xC0|0x19 = 0xD9, then 0x80|0x21 = 0xA1.
    if (codePoint < 0x80) {
        text += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        text += static_cast<char>(0xC0 | (codePoint >> 6));
        text += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        text += static_cast<char>(0xE0 | (codePoint >> 12));
        text += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (codePoint >> 18));
        text += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
    return text;
}

TEST(Option, IsTheArgumentAfterTheFirstExactOccurrence) {
    struct Case {
        std::vector<std::string> arguments;
        const char* name;
        std::optional<std::string> value;
    };
    // The table pins down the matching rules. The name must match an argument exactly:
    // "--port=123" is not split and "--PORT" does not count. The first occurrence wins. The next
    // argument is taken even when it looks like an option or is empty. A name with nothing after
    // it gives nullopt.
    const std::vector<Case> cases{
        {{}, "--port", std::nullopt},
        {{"--port"}, "--port", std::nullopt},
        {{"--port", "123"}, "--port", "123"},
        {{"--port=123"}, "--port", std::nullopt},
        {{"--PORT", "1"}, "--port", std::nullopt},
        {{"x", "--port", "1", "--port", "2"}, "--port", "1"},
        {{"--token-file", "--port", "5"}, "--token-file", "--port"},
        {{"--token-file", "--port", "5"}, "--port", "5"},
        {{"--port", ""}, "--port", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments) + " " + c.name);
        EXPECT_EQ(option(c.arguments, c.name), c.value);
    }
}

TEST(PortRule, AcceptsOptionallySignedDecimalIntegersInThe32BitRange) {
    // The bounds are exact: 2147483647 and -2147483648 pass, and one step past either fails.
    // Leading zeros do not cause overflow (the 28-digit "0…0123" gives 123), but the 20-digit
    // value does. One optional sign is allowed, with no surrounding blanks, hex, fraction or
    // exponent.
    const std::vector<std::pair<std::string, std::optional<std::int32_t>>> cases{
        {"123", 123},
        {"+123", 123},
        {"0123", 123},
        {"-1", -1},
        {"-0", 0},
        {"0000000000000000000000000123", 123},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {"--1", std::nullopt},
        {" 123", std::nullopt},
        {"123 ", std::nullopt},
        {"0x7b", std::nullopt},
        {"12.3", std::nullopt},
        {"1e3", std::nullopt},
        {"abc", std::nullopt},
        {"12\xff", std::nullopt},
        // Bytes that are not UTF-8 are no digits, not even an overlong form of one.
        {"\xC0\xB0", std::nullopt},      // overlong '0'
        {"1\x80\xB2", std::nullopt},     // stray continuation bytes
        {"\xE0\x80\xB5", std::nullopt},  // overlong '5'
        // Decimal digits of other scripts count with their value; other numerals do not.
        {"\u0661\u0662\u0663", 123},   // Arabic-Indic
        {"\uFF11\uFF12\uFF13", 123},   // fullwidth
        {"-\u0967\u0968", -12},        // Devanagari
        {"1\u0662\uFF13", 123},        // mixed scripts
        {"\uFF0B1", std::nullopt},     // fullwidth plus sign
        {"\uFF41", std::nullopt},      // fullwidth letter a
        {"\u00B9", std::nullopt},      // superscript one
        {"\u2460", std::nullopt},      // circled one
        {"\u19DA", std::nullopt},      // a digit that is not decimal
        {"\u0669\u0660", 90},          // Arabic-Indic nine and zero
        {"\U0001D7CF", std::nullopt},  // a decimal digit beyond the BMP
        {"\u0665\u0665\u0663\u0665", 5535},
    };
    for (const auto& [value, port] : cases) {
        SCOPED_TRACE(value);
        EXPECT_EQ(parsePort(value), port);
    }
}

TEST(PortRule, KnowsEveryRunOfDecimalDigitsInTheBasicMultilingualPlane) {
    const std::vector<char32_t> zeros{
        0x0030, 0x0660, 0x06F0, 0x07C0, 0x0966, 0x09E6, 0x0A66, 0x0AE6, 0x0B66, 0x0BE6,
        0x0C66, 0x0CE6, 0x0D66, 0x0DE6, 0x0E50, 0x0ED0, 0x0F20, 0x1040, 0x1090, 0x17E0,
        0x1810, 0x1946, 0x19D0, 0x1A80, 0x1A90, 0x1B50, 0x1BB0, 0x1C40, 0x1C50, 0xA620,
        0xA8D0, 0xA900, 0xA9D0, 0xA9F0, 0xAA50, 0xABF0, 0xFF10,
    };
    for (const char32_t zero : zeros) {
        SCOPED_TRACE(testing::Message() << std::hex << "U+" << static_cast<std::uint32_t>(zero));
        // The string is the ten digits of this run from nine down to zero. Its value,
        // 9,876,543,210, exceeds INT32_MAX (2,147,483,647), so parsing must fail rather than wrap.
        std::string nineToZero;
        for (int digit = 9; digit >= 0; --digit) {
            nineToZero += utf8(zero + static_cast<char32_t>(digit));
        }
        EXPECT_EQ(parsePort(nineToZero), std::nullopt) << "9876543210 exceeds the range";
        // Between them, 2147 and 986530 use each of the digits 0 to 9 once, so every member of the
        // run is checked for its value, not just accepted as a digit.
        EXPECT_EQ(parsePort(utf8(zero + 2) + utf8(zero + 1) + utf8(zero + 4) + utf8(zero + 7)),
                  2147);
        EXPECT_EQ(parsePort(utf8(zero + 9) + utf8(zero + 8) + utf8(zero + 6) + utf8(zero + 5) +
                            utf8(zero + 3) + utf8(zero + 0)),
                  986530);
        // The code points just past each end of the run must not parse. For the ASCII run these
        // are ':' and '/'.
        EXPECT_EQ(parsePort(utf8(zero + 10)), std::nullopt) << "the character after the run";
        EXPECT_EQ(parsePort(utf8(zero - 1)), std::nullopt) << "the character before the run";
    }
}

TEST(PortRule, OnlyTheLow16BitsReachTheConnection) {
    // Only the low 16 bits are kept. 65537 is 0x10001, giving 1. -1 is 0xFFFFFFFF, giving 65535.
    // INT32_MIN is 0x80000000, giving 0. INT32_MAX is 0x7FFFFFFF, giving 0xFFFF.
    const std::vector<std::pair<std::int32_t, std::uint16_t>> cases{
        {123, 123},  {65535, 65535}, {65536, 0},         {65537, 1},
        {-1, 65535}, {INT32_MIN, 0}, {INT32_MAX, 65535},
    };
    for (const auto& [value, port] : cases) {
        SCOPED_TRACE(value);
        EXPECT_EQ(connectionPort(value), port);
    }
}

TEST(TokenRule, TrailingSlashesAreRemovedWhileMoreThanOneCharacterRemains) {
    // Stripping stops at one character, so "//" becomes "/" and "/" stays. Inner slashes are kept,
    // and an empty path stays empty.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"tok/", "tok"}, {"tok///", "tok"}, {"//", "/"}, {"/", "/"},
        {"a/b", "a/b"},  {"/a/", "/a"},     {"", ""},
    };
    for (const auto& [value, path] : cases) {
        SCOPED_TRACE(value);
        EXPECT_EQ(tokenPath(value), path);
    }
}

TEST(TokenRule, TrimsExactlyTheWhitespaceSet) {
    const std::vector<char32_t> whitespace{
        0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x1C,   0x1D,   0x1E,   0x1F,   0x20,
        0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007,
        0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
    };
    for (const char32_t c : whitespace) {
        SCOPED_TRACE(static_cast<std::uint32_t>(c));
        // Each character is placed at both ends and in the middle. Only the ends are trimmed, so
        // whitespace inside a token survives.
        EXPECT_EQ(trimWhitespace(utf8(c) + "a" + utf8(c) + "b" + utf8(c)), "a" + utf8(c) + "b");
    }
    // These characters are outside the set, including the byte-order mark and a zero-width space.
    // They stay even at the ends.
    for (const char32_t c : {char32_t{0x85}, char32_t{0x200B}, char32_t{0xFEFF}, char32_t{0x08},
                             char32_t{0x21}, char32_t{0x180E}}) {
        SCOPED_TRACE(static_cast<std::uint32_t>(c));
        EXPECT_EQ(trimWhitespace(utf8(c) + "a" + utf8(c)), utf8(c) + "a" + utf8(c));
    }
    EXPECT_EQ(trimWhitespace(" \t\r\n "), "");
    EXPECT_EQ(trimWhitespace(""), "");
}

TEST(TokenRule, ReadsTheWholeFileTrimmed) {
    const mic::test::TemporaryDirectory directory;
    struct Case {
        const char* name;
        std::string content;
        std::optional<std::string> token;
    };
    // Malformed bytes become U+FFFD, and a leading byte-order mark is kept as U+FEFF rather than
    // trimmed. A file that is empty, or becomes empty after trimming, gives no token.
    const std::vector<Case> cases{
        {"blanks and line ends", "  abc\r\n", "abc"},
        {"inner blanks kept", "\ta b\u3000c\n", "a b\u3000c"},
        {"byte-order mark kept",
         "\xEF\xBB\xBF"
         "abc\n",
         "\uFEFF"
         "abc"},
        {"malformed bytes replaced",
         "ab\xFF"
         "c",
         "ab\uFFFD"
         "c"},
        {"empty", "", std::nullopt},
        {"blanks only", " \t\r\n\u3000 \n", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case rewrites the same "token" file in the shared directory.
        const std::optional<std::string> token = readToken(directory.write("token", c.content));
        EXPECT_EQ(token.has_value(), c.token.has_value());
        if (token && c.token) {
            EXPECT_TRUE(*token == *c.token);
        }
    }
}

TEST(TokenRule, UnreadableFilesGiveNoToken) {
    const mic::test::TemporaryDirectory directory;
    const std::string file = directory.write("tok", "secret");
    std::filesystem::create_directory(directory.path() / "dir");

    EXPECT_FALSE(readToken((directory.path() / "missing").string()).has_value());
    // A directory is not a token file, whether or not its path ends in a slash.
    EXPECT_FALSE(readToken((directory.path() / "dir").string()).has_value());
    EXPECT_FALSE(readToken((directory.path() / "dir/").string()).has_value());
    // A regular file still reads when its path has trailing slashes, because they are stripped
    // before the file is opened.
    EXPECT_TRUE(readToken(file + "/") == std::optional<std::string>("secret"));
    EXPECT_TRUE(readToken(file + "//") == std::optional<std::string>("secret"));
}

// The token file is read up to a bound: a longer file, or an endless one, gives no token (and
// so the token message) without being read to its end.
TEST(TokenRule, AFileAboveTheBoundGivesNoToken) {
    const mic::test::TemporaryDirectory directory;
    const std::string atBound(kMaxTokenFileBytes, 't');
    // A file of exactly kMaxTokenFileBytes is accepted whole. The next line shows that one byte
    // more is rejected.
    EXPECT_TRUE(readToken(directory.write("at", atBound)) == std::optional<std::string>(atBound));
    EXPECT_FALSE(readToken(directory.write("over", atBound + "t")).has_value());
    // Trailing blanks count toward the bound: it is the file that is bounded, not the token.
    EXPECT_FALSE(readToken(directory.write("blanks", "abc" + std::string(kMaxTokenFileBytes, ' ')))
                     .has_value());
    // 2 << 20 is 2,097,152 bytes, far past the bound. /dev/zero never ends, so this only finishes
    // if reading stops at the bound.
    EXPECT_FALSE(readToken(directory.write("huge", std::string(2 << 20, 't'))).has_value());
    if (std::filesystem::exists("/dev/zero")) {
        EXPECT_FALSE(readToken("/dev/zero").has_value());
    }
}

// The longest token a file at the bound can give (every byte malformed, each decoded to a
// three-byte U+FFFD) still makes a Hello that fits in one frame.
TEST(TokenRule, AHelloWithTheLongestTokenFitsInOneFrame) {
    const mic::test::TemporaryDirectory directory;
    const std::optional<std::string> token =
        readToken(directory.write("malformed", std::string(kMaxTokenFileBytes, '\xFF')));
    ASSERT_TRUE(token.has_value());
    ASSERT_EQ(token->size(), 3 * kMaxTokenFileBytes);

    const mic::protocol::Frame hello =
        mic::protocol::toFrame(mic::protocol::Event::Hello{*token, INT32_MAX, 1});

    // The payload must fit in MAX_FRAME_SIZE, so any token readToken accepts can be sent in a
    // single frame.
    EXPECT_LE(hello.payload().size(), mic::protocol::MAX_FRAME_SIZE);
}

TEST(ConnectionRule, ConnectsToTheLoopbackPortWithNoDelay) {
    mic::io::UniqueFd listener(::socket(AF_INET, SOCK_STREAM, 0));
    // Value-initialisation leaves sin_port at zero, so bind lets the kernel choose a free port.
    // getsockname then reads that port back into `address`.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address),
              0);
    ASSERT_EQ(::listen(listener.get(), 1), 0);
    ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);

    // The port is converted from network byte order before it is passed in.
    const std::optional<int> fd = mic::helper::connectLoopback(ntohs(address.sin_port));

    ASSERT_TRUE(fd.has_value());
    const mic::io::UniqueFd connected(*fd);
    int noDelay = 0;
    socklen_t size = sizeof noDelay;
    // connectLoopback must have set TCP_NODELAY on the socket it returns, so the option reads back
    // nonzero.
    ASSERT_EQ(::getsockopt(*fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
    EXPECT_NE(noDelay, 0);
    // Accepting on the listener confirms that the connection reached this socket.
    const mic::io::UniqueFd accepted(::accept(listener.get(), nullptr, nullptr));
    EXPECT_GE(accepted.get(), 0);
}

TEST(ConnectionRule, NothingListeningIsAFailureThatLeavesNoDescriptor) {
    // Held for the whole test: a port merely found free could be taken by a test running beside.
    const mic::test::RefusingPort port;
    // The directory iterator opens a descriptor of its own while counting. It does so in both
    // counts, so the comparison is unaffected.
    const auto openDescriptors = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator());
    };
    const auto before = openDescriptors();

    EXPECT_EQ(mic::helper::connectLoopback(port.number()), std::nullopt);
    // Port 0 must also fail, without leaving a descriptor open.
    EXPECT_EQ(mic::helper::connectLoopback(0), std::nullopt);

    EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
