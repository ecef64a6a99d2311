/*
 * Checks readUtf8File, which reads a whole file as text and gives std::nullopt on failure. It
 * returns the bytes as written, with ill-formed UTF-8 replaced and nothing trimmed. A file longer
 * than the `maxBytes` bound, a missing path, a directory or an empty path each give std::nullopt.
 * Each test writes its input with TemporaryDirectory::write and passes the returned path. The last
 * test counts open descriptors to show that every call closes what it opened.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mac/io/TextFile.h"
#include "tests/support/Hex.h"
#include "tests/support/TemporaryDirectory.h"

namespace {

namespace fs = std::filesystem;
using mic::io::readUtf8File;
using mic::test::bytes;

/// A bound far above every file these tests read, where the bound is not what they are about.
constexpr std::size_t kRoomy = 1 << 20;

TEST(TextFile, ReadsTheWholeFileUntrimmed) {
    mic::test::TemporaryDirectory dir;
    // The leading spaces and the trailing CR LF come back unchanged, so no trimming and no
    // line-ending conversion happen.
    EXPECT_EQ(readUtf8File(dir.write("token", bytes(R"("  abc" 0d 0a)")), kRoomy), "  abc\r\n");
    // An empty file is a success with an empty string, kept apart from failure.
    EXPECT_EQ(readUtf8File(dir.write("empty", ""), kRoomy), "");
}

TEST(TextFile, DecodesIllFormedBytesAsReplacements) {
    mic::test::TemporaryDirectory dir;
    // The leading byte-order mark stays, the lone FF becomes the three bytes of U+FFFD, and the
    // ASCII around it is unchanged.
    EXPECT_EQ(readUtf8File(dir.write("token", bytes(R"(ef bb bf "a" ff "b")")), kRoomy),
              "\xEF\xBB\xBF"
              "a\xEF\xBF\xBD"
              "b");
}

TEST(TextFile, ReadsPastOneChunk) {
    mic::test::TemporaryDirectory dir;
    std::vector<std::uint8_t> content(100000);
    for (std::size_t i = 0; i < content.size(); ++i) {
        // The alphabet repeats every 26 bytes and 8192 is not a multiple of 26, so a piece that is
        // dropped, repeated or put in the wrong place changes the text.
        content[i] = static_cast<std::uint8_t>('a' + i % 26);
    }
    const std::optional<std::string> text = readUtf8File(dir.write("big", content), kRoomy);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, std::string(content.begin(), content.end()));
}

TEST(TextFile, AFileUpToTheBoundIsReadAndALongerOneIsAFailure) {
    mic::test::TemporaryDirectory dir;
    struct Case {
        std::size_t size;
        std::size_t maxBytes;
        bool read;
    };
    // Sizes around the bound, and around the 8 KiB pieces the file is read in.
    const Case cases[] = {
        {0, 0, true},        {1, 0, false},        {5, 5, true},          {6, 5, false},
        {8191, 8192, true},  {8192, 8192, true},   {8193, 8192, false},   {16384, 8192, false},
        {8192, 8191, false}, {65536, 65536, true}, {65537, 65536, false}, {100000, 65536, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes, bound " + std::to_string(c.maxBytes));
        const std::optional<std::string> text =
            readUtf8File(dir.write("file", std::string(c.size, 'k')), c.maxBytes);
        // Because this is an ASSERT, the first wrong case ends the test, and the trace shows its
        // size and bound.
        ASSERT_EQ(text.has_value(), c.read);
        if (c.read) {
            EXPECT_EQ(*text, std::string(c.size, 'k'));
        }
    }
}

// An endless file fails as soon as it passes the bound, without reading on until memory runs out.
TEST(TextFile, AnEndlessFileFailsAtTheBound) {
    if (!fs::exists("/dev/zero")) {
        GTEST_SKIP() << "no /dev/zero";
    }
    // /dev/zero never ends, so the call can return only by stopping at the bound while it reads. A
    // zero bound fails at the first byte.
    EXPECT_EQ(readUtf8File("/dev/zero", 65536), std::nullopt);
    EXPECT_EQ(readUtf8File("/dev/zero", 0), std::nullopt);
}

TEST(TextFile, MissingFileAndDirectoryAreFailures) {
    mic::test::TemporaryDirectory dir;
    EXPECT_EQ(readUtf8File((dir.path() / "absent").string(), kRoomy), std::nullopt);
    // The directory path exists but is not a readable file, and it gives std::nullopt rather than
    // an exception.
    EXPECT_EQ(readUtf8File(dir.path().string(), kRoomy), std::nullopt);
    EXPECT_EQ(readUtf8File("", kRoomy), std::nullopt);
}

// Every path closes the file: many reads, good and failed, leave no descriptor behind.
TEST(TextFile, ClosesTheFileOnEveryPath) {
    if (!fs::exists("/proc/self/fd")) {
        GTEST_SKIP() << "no /proc/self/fd to count descriptors";
    }
    const auto openDescriptors = [] {
        // The iterator's own descriptor is counted as well, but it is counted the same way in both
        // counts.
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
    };
    mic::test::TemporaryDirectory dir;
    const std::string file = dir.write("token", bytes(R"("abc")"));
    // The baseline is taken after the directory and the file are set up, so only the reads are
    // measured.
    const auto before = openDescriptors();
    // With 100 rounds, one leaked descriptor per call would raise the count by at least 100.
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(readUtf8File(file, kRoomy).has_value());
        ASSERT_FALSE(readUtf8File(dir.path().string(), kRoomy).has_value());
    }
    EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
