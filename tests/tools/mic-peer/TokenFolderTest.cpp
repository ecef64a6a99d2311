/*
 * Checks that each TokenFolder makes its own folder, open only to its user, holding a file with a
 * fresh 64-digit lowercase hex token followed by a newline, and that destroying the object removes
 * the whole folder.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/mic-peer/TokenFolder.h"

namespace {

using mic::tools::TokenFolder;

unsigned modeOf(const std::filesystem::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    // Keeps the permission, setuid, setgid and sticky bits and drops the file-type bits, so
    // folders and files both compare against plain modes such as 0700.
    return status.st_mode & 07777;
}

TEST(TokenFolder, WritesAFreshTokenOnlyItsUserCanRead) {
    const TokenFolder tokens;
    const TokenFolder other;

    EXPECT_THAT(tokens.token(), testing::MatchesRegex("[0-9a-f]{64}"));
    EXPECT_NE(tokens.token(), other.token());
    EXPECT_NE(tokens.folder(), other.folder());
    EXPECT_EQ(modeOf(tokens.folder()), 0700u);
    EXPECT_EQ(modeOf(tokens.file()), 0600u);
    std::ostringstream content;
    content << std::ifstream(tokens.file()).rdbuf();
    EXPECT_EQ(content.str(), tokens.token() + "\n");
}

TEST(TokenFolder, RemovesItsFolderWhenDestroyed) {
    std::filesystem::path folder;
    {
        const TokenFolder tokens;
        folder = tokens.folder();
        ASSERT_TRUE(std::filesystem::exists(tokens.file()));
    }
    EXPECT_FALSE(std::filesystem::exists(folder));
}

}  // namespace
