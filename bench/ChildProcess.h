#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace mic::bench {

/// A program started for a benchmark, whose end is collected with wait4 so that its CPU time is
/// known to the microsecond. (Not its peak memory: ru_maxrss of a posix_spawn child includes the
/// parent's, which Linux carries over at exec; read VmHWM in /proc/PID/status instead.) Its
/// standard input is /dev/null; it shares the benchmark's standard output and error. Owns the
/// process: destroying a running one kills and reaps it. One thread uses it.
///
/// NOTE: not the peer's HelperProcess, whose private folder for the child's output and whose
/// polling wait would add a few tenths of a millisecond to every start-up measured; both start
/// their process with the peer's spawnProcess.
class ChildProcess {
  public:
    /// How the process ended, and what it used.
    struct End {
        int waitStatus = 0;
        rusage usage{};
        /// User plus system CPU time, in seconds.
        double cpuSeconds() const;
        bool exitedWithZero() const;
    };

    /// Starts `program` with `arguments` (without the program name) and the benchmark's own
    /// environment plus `environment`. Throws std::system_error.
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environment = {});
    ~ChildProcess();

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    /// The process id, for /proc.
    pid_t pid() const { return pid_; }

    /// Blocks until the process ends and reaps it. Call once.
    End wait();

  private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

}  // namespace mic::bench
