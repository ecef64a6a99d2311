/*
 * Tests that the simulated Mac applies its scenario before the program's main runs. Each test
 * spawns a separate probe program, named by STANDIN_PROBE, and compares what it prints. runProbe
 * copies this process's environment without the scenario variable and adds that variable back only
 * when a scenario is given. It captures the child's stdout and stderr through two pipes. Without a
 * scenario the probe prints the builtin devices, the default input, the permission and the pace. A
 * scenario file replaces all of these. A bad or missing file gives one line on stderr and exit
 * status 2.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "standin/Mac.h"
#include "tests/support/TemporaryDirectory.h"

// The process environment, copied into each child so the probe sees the same variables apart from
// the scenario.
extern char** environ;

namespace {

/// What a run of the probe program printed, and how it ended.
struct ProbeRun {
    // Stays -1 if the spawn fails, if waitpid fails, or if the child does not exit normally, for
    // example when a signal ends it.
    int exitStatus = -1;
    std::string out;
    std::string err;
};

// Reads until end of file or a read error, then closes fd. End of file comes only once every write
// end of the pipe is closed.
std::string readAll(int fd) {
    std::string text;
    char chunk[4096];
    ssize_t got = 0;
    while ((got = ::read(fd, chunk, sizeof chunk)) > 0) {
        text.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

/// Runs the probe in a process of its own, with MIC_HELPER_SCENARIO set to `scenario` or unset.
ProbeRun runProbe(const std::optional<std::string>& scenario) {
    // Owns the text of every environment entry. The char pointers in environment below point into
    // these strings, so this vector must not grow after they are taken.
    std::vector<std::string> variables;
    const std::string prefix = std::string(standin::Mac::kScenarioVariable) + "=";
    for (char** variable = environ; *variable != nullptr; ++variable) {
        // Leaves out any inherited scenario variable, so the child sees it only when scenario is
        // given.
        if (std::strncmp(*variable, prefix.c_str(), prefix.size()) != 0) {
            variables.emplace_back(*variable);
        }
    }
    if (scenario) {
        variables.push_back(prefix + *scenario);
    }
    std::vector<char*> environment;
    for (std::string& variable : variables) {
        environment.push_back(variable.data());
    }
    environment.push_back(nullptr);

    int out[2];
    int err[2];
    // O_CLOEXEC keeps these pipe ends out of the child. Only the dup2 copies on fds 1 and 2
    // survive the exec, because dup2 does not carry the close-on-exec flag.
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::string program = STANDIN_PROBE;
    char* arguments[] = {program.data(), nullptr};
    pid_t child = 0;
    const int spawned =
        posix_spawn(&child, program.c_str(), &actions, nullptr, arguments, environment.data());
    // The parent then closes its own write ends. Without that, the reads below would never see end
    // of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    ProbeRun run;
    EXPECT_EQ(spawned, 0) << std::strerror(spawned);
    run.out = readAll(out[0]);
    run.err = readAll(err[0]);
    int status = 0;
    // exitStatus is set only when the spawn worked and the child exited normally.
    if (spawned == 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)) {
        run.exitStatus = WEXITSTATUS(status);
    }
    return run;
}

/// A scenario file in a directory of this test's own, removed with it.
class ScenarioFile {
  public:
    // directory_ is declared before path_, so it is built first and the file can be written into
    // it. It is also destroyed after path_.
    explicit ScenarioFile(const std::string& text)
        : path_(directory_.write("mac.scenario", text)) {}
    const std::string& path() const { return path_; }

  private:
    mic::test::TemporaryDirectory directory_;
    std::string path_;
};

// With no scenario the probe lists devices 40 to 42; device 42 prints an empty input value.
// Default input is 40, permission is 3 and the pace is realtime.
TEST(MacStartup, WithoutAScenarioTheBuiltinMacIsThere) {
    const ProbeRun run = runProbe(std::nullopt);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out,
              "device 40 uid=builtin-mic name=Built-in Microphone input=1\n"
              "device 41 uid=usb-mic name=USB Microphone input=2\n"
              "device 42 uid=builtin-speakers name=Built-in Speakers input=\n"
              "default 40\n"
              "permission 3\n"
              "pace realtime\n");
}

// The quotes around the name in the scenario do not appear in the printed name.
TEST(MacStartup, TheScenarioFileIsAppliedBeforeMain) {
    const ScenarioFile file(
        "device 7 uid=a name=\"Mic A\" input=1,1\n"
        "default 7\n"
        "permission 0\n"
        "pace fast\n");
    const ProbeRun run = runProbe(file.path());
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out,
              "device 7 uid=a name=Mic A input=1,1\n"
              "default 7\n"
              "permission 0\n"
              "pace fast\n");
}

TEST(MacStartup, ABadScenarioPrintsOneLineAndExitsWithStatus2) {
    const ScenarioFile file("devices builtin\n# fine so far\nwobble 3\n");
    const ProbeRun run = runProbe(file.path());
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, file.path() + ":3: unknown directive 'wobble'\n");
}

// The message ends with the system's text for the failed open.
TEST(MacStartup, AMissingScenarioFileExitsWithStatus2) {
    const ProbeRun run = runProbe("/nonexistent/standin.scenario");
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "/nonexistent/standin.scenario: cannot open the scenario: No such file or "
              "directory\n");
}

}  // namespace
