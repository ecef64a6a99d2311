#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "peer/ExitStatus.h"
#include "peer/TemporaryFolder.h"

namespace mic::peer {

/// A helper process started by the peer, with its standard output and standard error captured in
/// files of a private temporary directory. Owns the process: destroying it kills a process that is
/// still running and reaps it, and removes the directory. One thread uses it.
///
///     HelperProcess helper(path, {"--port", port, "--token-file", file},
///                          {{"MIC_HELPER_SCENARIO", scenario}});
///     std::optional<ExitStatus> status = helper.waitForExit(5s);
///     std::string printed = helper.standardOutput();
class HelperProcess {
  public:
    /// Starts `program` with `arguments` (without the program name), with the peer's own
    /// environment plus `environment` (which overrides variables of the same name), and standard
    /// input from /dev/null. Throws std::system_error when the process cannot be started.
    HelperProcess(const std::string& program, const std::vector<std::string>& arguments,
                  const std::map<std::string, std::string>& environment = {});
    ~HelperProcess();

    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    /// The process id.
    pid_t pid() const { return pid_; }

    /// Waits at most `timeout` for the process to end and returns how it ended; none when it still
    /// runs then. Once it has ended, returns the same status at once.
    std::optional<ExitStatus> waitForExit(std::chrono::milliseconds timeout);

    /// Ends the process with SIGKILL, when it still runs, and reaps it.
    void kill();

    /// What the process has written to standard output and standard error so far.
    std::string standardOutput() const;
    std::string standardError() const;

    /// The process's resident memory in kibibytes (VmRSS in /proc/PID/status), where the system
    /// has that file (Linux); none once the process has ended, and on systems without it (a Mac).
    std::optional<long> residentKibibytes() const;

  private:
    TemporaryFolder directory_;
    pid_t pid_ = -1;
    std::optional<ExitStatus> status_;
};

}  // namespace mic::peer
