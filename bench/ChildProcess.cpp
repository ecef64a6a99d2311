/*
 * Starts a program with the peer's spawnProcess and collects its end with wait4, which returns the
 * wait status and the resource usage in one call. The destructor kills and then waits for a child
 * that no wait has reaped, so the process is never left running or unreaped.
 */
#include "bench/ChildProcess.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "peer/SpawnProcess.h"

namespace mic::bench {

double ChildProcess::End::cpuSeconds() const {
    const auto seconds = [](const timeval& time) {
        // tv_usec counts microseconds, so 2 s and 250000 us give 2.25.
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

bool ChildProcess::End::exitedWithZero() const {
    return WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0;
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment)
    : pid_(peer::spawnProcess(program, arguments, environment, std::nullopt)) {}

ChildProcess::~ChildProcess() {
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
        wait();
    }
}

ChildProcess::End ChildProcess::wait() {
    End end;
    // wait4 is retried only when a signal interrupts it; any other error throws and leaves reaped_
    // false, so the destructor will kill and wait again.
    while (::wait4(pid_, &end.waitStatus, 0, &end.usage) < 0) {
        if (errno != EINTR) {
            throw std::system_error(errno, std::generic_category(), "wait4");
        }
    }
    reaped_ = true;
    return end;
}

}  // namespace mic::bench
