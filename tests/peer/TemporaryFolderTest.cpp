/*
 * Checks that TemporaryFolder makes a new directory directly under the system temporary directory,
 * named with the prefix and a hyphen, with mode 0700, and distinct for two folders with the same
 * prefix. It also checks that the folder and a nested directory holding a file are gone once it is
 * destroyed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "peer/TemporaryFolder.h"

namespace {

using mic::peer::TemporaryFolder;

TEST(TemporaryFolder, IsAFreshPrivateFolderGoneWithEverythingInIt) {
    std::filesystem::path kept;
    {
        const TemporaryFolder folder("mic-unit");
        const TemporaryFolder other("mic-unit");
        kept = folder.path();

        EXPECT_NE(folder.path(), other.path());
        EXPECT_EQ(folder.path().parent_path(), std::filesystem::temp_directory_path());
        EXPECT_TRUE(folder.path().filename().string().starts_with("mic-unit-"));
        struct stat status {};
        ASSERT_EQ(::stat(folder.path().c_str(), &status), 0);
        EXPECT_TRUE(S_ISDIR(status.st_mode));
        // The 07777 mask includes the setuid, setgid and sticky bits, so those must be clear as
        // well.
        EXPECT_EQ(status.st_mode & 07777, 0700u);
        EXPECT_EQ(folder / "file", folder.path() / "file");
        std::filesystem::create_directory(folder / "inner");
        // A non-empty subdirectory means removal must be recursive for the check after the scope
        // to pass.
        std::ofstream(folder / "inner" / "file") << "content";
    }
    EXPECT_FALSE(std::filesystem::exists(kept));
}

}  // namespace
