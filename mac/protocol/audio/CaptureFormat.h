#pragma once

#include <cstdint>
#include <string>

namespace mic::protocol {

/// The audio format of one capture, as the peer asks for it and as the helper echoes it. Carries
/// any pair of values unchecked; what capture makes of them is capture's business.
struct CaptureFormat {
    std::int32_t sampleRate = 0;  ///< Samples per second in each channel.
    std::int32_t channels = 0;    ///< Number of interleaved channels.

    bool operator==(const CaptureFormat&) const = default;

    /// "CaptureFormat(sampleRate=48000, channels=1)"; diagnostics only.
    std::string toString() const;
};

}  // namespace mic::protocol
