// mic-peer: the command-line peer of mic-helper. See `mic-peer --help`.

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "tools/mic-peer/InterruptWatch.h"
#include "tools/mic-peer/PeerOptions.h"
#include "tools/mic-peer/PeerSession.h"
#include "tools/mic-peer/UsageError.h"

namespace {

/// This executable's path as the shell found it: `argv0` itself when it holds a slash, else the
/// first executable of that name in PATH. Plain POSIX, so that it works on a Mac as on Linux.
std::filesystem::path self(const std::string& argv0) {
    if (argv0.find('/') != std::string::npos) {
        return argv0;
    }
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const std::filesystem::path candidate =
            std::filesystem::path(folder.empty() ? "." : folder) / argv0;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return argv0;
}

/// mic-helper in the folder of this executable (through any links to it): where the build puts
/// both.
std::string helperBeside(const char* argv0) {
    std::error_code error;
    std::filesystem::path found = self(argv0 != nullptr ? argv0 : "mic-peer");
    const std::filesystem::path real = std::filesystem::canonical(found, error);
    if (!error) {
        found = real;
    }
    return (std::filesystem::absolute(found, error).parent_path() / "mic-helper").string();
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    mic::tools::PeerOptions options;
    try {
        options = mic::tools::PeerOptions::parse(arguments);
    } catch (const mic::tools::UsageError& error) {
        std::cerr << "mic-peer: " << error.what() << " (see mic-peer --help)\n";
        return 2;
    }
    if (options.help) {
        std::cout << mic::tools::PeerOptions::usage();
        return 0;
    }
    const std::string helper = options.helper ? *options.helper : helperBeside(argv[0]);
    if (::access(helper.c_str(), X_OK) != 0) {
        std::cerr << "mic-peer: cannot run the helper " << helper << ": "
                  << std::generic_category().message(errno)
                  << (options.helper ? ""
                                     : " (build it next to mic-peer, or name it with --helper)")
                  << "\n";
        return 1;
    }
    // A reader that goes away (`mic-peer -o - | head -c 100`) makes a write fail with EPIPE, which
    // ends the run like any other failure, with the helper stopped and the token folder removed,
    // rather than killing mic-peer in the middle. The helper inherits this; it never lets a send
    // raise the signal anyway.
    std::signal(SIGPIPE, SIG_IGN);
    // Before any other thread exists, so that every thread keeps the signals blocked.
    mic::tools::InterruptWatch interrupts;
    try {
        mic::tools::PeerSession session(
            options, helper, {std::cout, std::cerr, stdout, ::isatty(STDERR_FILENO) == 1},
            interrupts);
        const int status = session.run();
        if (status == mic::tools::PeerSession::kInterrupted) {
            std::cerr << "mic-peer: interrupted\n";
        }
        return status;
    } catch (const std::exception& error) {
        std::cout.flush();
        std::cerr << "mic-peer: " << error.what() << "\n";
        return 1;
    }
}
