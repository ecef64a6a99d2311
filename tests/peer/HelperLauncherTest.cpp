// The launcher with stand-ins for the helper that never connect: a program that ends at once and
// one that only waits. The connecting helper is the end-to-end tests' business.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "peer/HelperLauncher.h"
#include "peer/Listener.h"
#include "tests/support/TemporaryDirectory.h"

namespace {

using mic::peer::ExitStatus;
using mic::peer::HelperLauncher;
using namespace std::chrono_literals;

/// An executable shell script in `directory` with `body` after its first line.
std::string script(const mic::test::TemporaryDirectory& directory, const std::string& name,
                   const std::string& body) {
    // The shebang line makes the body run under /bin/sh.
    const std::string path = directory.write(name, "#!/bin/sh\n" + body);
    // owner_all replaces the mode with owner read, write and execute, which makes the script
    // runnable.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

TEST(HelperLauncher, GivesNoConnectionWhenTheHelperEndsFirstAndTellsHowItEnded) {
    const mic::test::TemporaryDirectory directory;
    HelperLauncher launch(script(directory, "ends", "echo \"$1 $3 $4\"\nexit 3\n"),
                          directory / "token");

    EXPECT_EQ(launch.connect(30s), nullptr);

    // With a zero wait, a status comes back only when the process has already ended.
    const std::optional<ExitStatus> status = launch.process().waitForExit(0ms);
    ASSERT_TRUE(status.has_value()) << "it returned before the limit because the helper ended";
    EXPECT_TRUE(status->exited && status->code == 3) << status->toString();
    EXPECT_EQ(launch.process().standardOutput(),
              "--port --token-file " + (directory / "token") + "\n");
}

TEST(HelperLauncher, GivesNoConnectionWhenTheLimitPassesOrTheCallerStops) {
    const mic::test::TemporaryDirectory directory;
    const std::string waits = script(directory, "waits", "sleep 30\n");
    {
        HelperLauncher launch(waits, directory / "token");
        // The 300 ms limit passes while `sleep 30` still runs, so connect gives nullptr and leaves
        // the process alive.
        EXPECT_EQ(launch.connect(300ms), nullptr);
        EXPECT_FALSE(launch.process().waitForExit(0ms).has_value()) << "it still runs";
    }
    {
        HelperLauncher launch(waits, directory / "token");
        int asked = 0;
        // The callback is polled until it returns true. Here that happens on the third call, well
        // before 30 s, and the count shows it is not called again after that.
        EXPECT_EQ(launch.connect(30s, [&asked] { return ++asked == 3; }), nullptr);
        EXPECT_EQ(asked, 3);
        EXPECT_FALSE(launch.process().waitForExit(0ms).has_value());
    }
}

TEST(Listener, AcceptGivesNoneWhenNobodyConnects) {
    mic::peer::Listener listener;
    // The listener has a real nonzero port, and a 50 ms accept with no peer gives nullptr.
    EXPECT_NE(listener.port(), 0);
    EXPECT_EQ(listener.accept(50ms), nullptr);
}

}  // namespace
