/*
 * Starts a helper with its output in files of a temporary folder and tracks its end; the first
 * reap is cached in `status_`, which later waits, kills and memory queries check first.
 */
#include "peer/HelperProcess.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "peer/SpawnProcess.h"

namespace mic::peer {

namespace {

std::string readWholeFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

// Any status that is neither an exit nor a death by signal yields signal 0.
ExitStatus decode(int waitStatus) {
    if (WIFEXITED(waitStatus)) {
        return {.exited = true, .code = WEXITSTATUS(waitStatus), .signal = 0};
    }
    return {
        .exited = false, .code = 0, .signal = WIFSIGNALED(waitStatus) ? WTERMSIG(waitStatus) : 0};
}

}  // namespace

// `directory_` is declared before `pid_`, so the folder exists before the spawn writes into it.
HelperProcess::HelperProcess(const std::string& program, const std::vector<std::string>& arguments,
                             const std::map<std::string, std::string>& environment)
    : directory_("mic-peer"),
      pid_(spawnProcess(program, arguments, environment, directory_.path())) {}

// Runs before the members are destroyed, so the process is gone before its folder is removed.
HelperProcess::~HelperProcess() {
    kill();
}

std::optional<ExitStatus> HelperProcess::waitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
        int waitStatus = 0;
        // WNOHANG gives 0 while the child runs; after a 5 ms sleep it tries again, so a zero
        // timeout checks once.
        const pid_t reaped = ::waitpid(pid_, &waitStatus, WNOHANG);
        if (reaped == pid_) {
            status_ = decode(waitStatus);
            break;
        }
        if (reaped < 0 && errno != EINTR) {
            throw std::system_error(errno, std::generic_category(), "waitpid");
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
}

void HelperProcess::kill() {
    if (status_) {
        return;
    }
    ::kill(pid_, SIGKILL);
    int waitStatus = 0;
    // Retries the blocking reap only when a signal interrupts it.
    while (::waitpid(pid_, &waitStatus, 0) < 0 && errno == EINTR) {
    }
    status_ = decode(waitStatus);
}

std::string HelperProcess::standardOutput() const {
    return readWholeFile(directory_ / "stdout");
}

std::string HelperProcess::standardError() const {
    return readWholeFile(directory_ / "stderr");
}

std::optional<long> HelperProcess::residentKibibytes() const {
    if (status_) {
        return std::nullopt;
    }
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            // Skips the six characters of "VmRSS:"; strtol passes the spaces and stops at " kB",
            // so "VmRSS:   2048 kB" gives 2048.
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return std::nullopt;
}

}  // namespace mic::peer
