#pragma once

#include <string>

namespace mic::peer {

/// How a process ended: by exit with a status, or by a signal.
struct ExitStatus {
    bool exited = false;  ///< True when the process called exit; false when a signal ended it.
    int code = 0;         ///< The exit status when `exited`.
    int signal = 0;       ///< The signal when not `exited`.

    /// "exit 0" or "signal 13", for messages.
    std::string toString() const;
};

}  // namespace mic::peer
