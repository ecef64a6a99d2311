/*
 * Formats an ExitStatus for messages, showing its code or its signal according to `exited`.
 */
#include "peer/ExitStatus.h"

namespace mic::peer {

std::string ExitStatus::toString() const {
    return exited ? "exit " + std::to_string(code) : "signal " + std::to_string(signal);
}

}  // namespace mic::peer
