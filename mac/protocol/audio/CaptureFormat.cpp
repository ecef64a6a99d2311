/*
 * Renders a capture format as diagnostic text, with both fields in decimal.
 */
#include "mac/protocol/audio/CaptureFormat.h"

namespace mic::protocol {

std::string CaptureFormat::toString() const {
    return "CaptureFormat(sampleRate=" + std::to_string(sampleRate) +
           ", channels=" + std::to_string(channels) + ")";
}

}  // namespace mic::protocol
