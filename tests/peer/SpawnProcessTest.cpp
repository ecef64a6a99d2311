#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>

#include "peer/SpawnProcess.h"
#include "tests/support/TemporaryDirectory.h"

namespace {

using mic::peer::spawnProcess;

std::string contentOf(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

/// Reaps `pid` and returns its wait status.
int waitStatusOf(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

/// Reaps `pid` and returns its exit status, or -1 when a signal ended it.
int exitCodeOf(pid_t pid) {
    const int status = waitStatusOf(pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SpawnProcess, PassesArgumentsAndEnvironmentAndCapturesTheOutput) {
    const mic::test::TemporaryDirectory directory;
    const char* path = std::getenv("PATH");
    ASSERT_NE(path, nullptr);
    // Standard input is /dev/null, so `cat` copies nothing and ends at once.
    const pid_t pid = spawnProcess(
        "/bin/sh",
        {"-c", R"(printf '%s|%s|%s' "$1" "$HOME" "$PATH"; cat; printf oops >&2; exit 4)", "sh",
         "first argument"},
        {{"HOME", "/overridden"}}, directory.path());

    EXPECT_EQ(exitCodeOf(pid), 4);
    EXPECT_EQ(contentOf(directory.path() / "stdout"),
              std::string("first argument|/overridden|") + path);
    EXPECT_EQ(contentOf(directory.path() / "stderr"), "oops");
}

TEST(SpawnProcess, TheProgramStartsWithSigpipeAtItsDefaultWhenTheCallerIgnoresIt) {
    const mic::test::TemporaryDirectory directory;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous), 0);
    // A shell cannot undo a signal ignored when it started, so the SIGPIPE it sends itself ends
    // it only when the signal starts at its default.
    const pid_t pid =
        spawnProcess("/bin/sh", {"-c", "kill -PIPE $$; echo survived"}, {}, directory.path());
    ::sigaction(SIGPIPE, &previous, nullptr);

    const int status = waitStatusOf(pid);
    ASSERT_TRUE(WIFSIGNALED(status))
        << "the shell's output: " << contentOf(directory.path() / "stdout");
    EXPECT_EQ(WTERMSIG(status), SIGPIPE);
}

TEST(SpawnProcess, AProgramThatCannotBeStartedThrows) {
    const mic::test::TemporaryDirectory directory;
    try {
        spawnProcess((directory.path() / "missing").string(), {}, {}, std::nullopt);
        FAIL() << "no exception";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
        EXPECT_NE(std::string(error.what()).find("posix_spawn " + directory.path().string()),
                  std::string::npos)
            << error.what();
    }
}

}  // namespace
