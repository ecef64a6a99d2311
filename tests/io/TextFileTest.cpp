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

TEST(TextFile, ReadsTheWholeFileUntrimmed) {
    mic::test::TemporaryDirectory dir;
    EXPECT_EQ(readUtf8File(dir.write("token", bytes(R"("  abc" 0d 0a)"))), "  abc\r\n");
    EXPECT_EQ(readUtf8File(dir.write("empty", "")), "");
}

TEST(TextFile, DecodesIllFormedBytesAsReplacements) {
    mic::test::TemporaryDirectory dir;
    EXPECT_EQ(readUtf8File(dir.write("token", bytes(R"(ef bb bf "a" ff "b")"))),
              "\xEF\xBB\xBF"
              "a\xEF\xBF\xBD"
              "b");
}

TEST(TextFile, ReadsPastOneChunk) {
    mic::test::TemporaryDirectory dir;
    std::vector<std::uint8_t> content(100000);
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<std::uint8_t>('a' + i % 26);
    }
    const std::optional<std::string> text = readUtf8File(dir.write("big", content));
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, std::string(content.begin(), content.end()));
}

TEST(TextFile, MissingFileAndDirectoryAreFailures) {
    mic::test::TemporaryDirectory dir;
    EXPECT_EQ(readUtf8File((dir.path() / "absent").string()), std::nullopt);
    EXPECT_EQ(readUtf8File(dir.path().string()), std::nullopt);
    EXPECT_EQ(readUtf8File(""), std::nullopt);
}

// Every path closes the file: many reads, good and failed, leave no descriptor behind.
TEST(TextFile, ClosesTheFileOnEveryPath) {
    if (!fs::exists("/proc/self/fd")) {
        GTEST_SKIP() << "no /proc/self/fd to count descriptors";
    }
    const auto openDescriptors = [] {
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
    };
    mic::test::TemporaryDirectory dir;
    const std::string file = dir.write("token", bytes(R"("abc")"));
    const auto before = openDescriptors();
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(readUtf8File(file).has_value());
        ASSERT_FALSE(readUtf8File(dir.path().string()).has_value());
    }
    EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
