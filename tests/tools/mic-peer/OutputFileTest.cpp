/*
 * Checks that OutputFile writes into a temporary file beside its target and replaces the target
 * only on commit, leaving no stray file when it is dropped uncommitted. It also checks the mode of
 * a newly made file, and that creation and link-loop failures are reported with the path and the
 * system error text.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/TemporaryDirectory.h"
#include "tools/mic-peer/OutputFile.h"

namespace {

using mic::test::fileContent;
using mic::tools::OutputFile;

TEST(OutputFile, TheTargetChangesOnlyWhenCommitted) {
    const mic::test::TemporaryDirectory directory;
    const std::string target = directory.write("keep.wav", "old");
    {
        OutputFile file(target);
        std::fputs("new, not committed", file.stream());
        // The flush pushes the bytes out of the stdio buffer, so the check below would see them if
        // they had gone into the target.
        std::fflush(file.stream());
        EXPECT_EQ(fileContent(target), "old") << "written beside it, not into it";
        EXPECT_EQ(directory.names().size(), 2u) << "the temporary file sits beside it";
    }
    // Leaving the scope without commit discards the temporary file and keeps the old content.
    EXPECT_EQ(fileContent(target), "old");
    EXPECT_EQ(directory.names(), std::vector<std::string>{"keep.wav"}) << "no stray file";

    OutputFile file(target);
    std::fputs("new", file.stream());
    file.commit();
    EXPECT_EQ(fileContent(target), "new");
    EXPECT_EQ(directory.names(), std::vector<std::string>{"keep.wav"});
    // After commit the stream is released, and a second commit is refused with logic_error.
    EXPECT_EQ(file.stream(), nullptr);
    EXPECT_THROW(file.commit(), std::logic_error);
}

TEST(OutputFile, MakesANewFileWithTheUsualModeAndNamesAFolderItCannotWriteIn) {
    const mic::test::TemporaryDirectory directory;
    // umask is process-wide, so it is set to 022 only while the file is made and restored before
    // any assertion can return early and leave it changed for later tests.
    const mode_t mask = ::umask(022);
    {
        OutputFile file(directory / "new.wav");
        file.commit();
    }
    ::umask(mask);
    struct stat status {};
    ASSERT_EQ(::stat((directory / "new.wav").c_str(), &status), 0);
    // With umask 022 the new file is expected to come out as 0644, the usual mode for a freshly
    // created file.
    EXPECT_EQ(status.st_mode & 07777, 0644u);

    const std::string missing = directory / "no/such/folder/out.wav";
    try {
        OutputFile file(missing);
        FAIL() << "a file in a missing folder was made";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "cannot create " + missing + ": No such file or directory");
    }
}

TEST(OutputFile, NamesTheLinkALoopOfLinksStartsFrom) {
    const mic::test::TemporaryDirectory directory;
    std::filesystem::create_symlink("b.wav", directory / "a.wav");
    std::filesystem::create_symlink("a.wav", directory / "b.wav");
    try {
        OutputFile file(directory / "a.wav");
        FAIL() << "a loop of links was written through";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "cannot open " + directory / "a.wav" + ": " + std::strerror(ELOOP));
    }
    // The failed open leaves only the two links, with no temporary file beside them.
    EXPECT_EQ(directory.names(), (std::vector<std::string>{"a.wav", "b.wav"}));
}

}  // namespace
