#pragma once

#include <cstdint>
#include <string>

#include "mac/protocol/TextForm.h"

namespace mic::protocol {

/// The audio format of one capture, as the peer asks for it and as the helper echoes it. Carries
/// any pair of values unchecked; what capture makes of them is capture's business.
struct CaptureFormat {
    /// Built from both fields; there is no default.
    constexpr CaptureFormat(std::int32_t sampleRate, std::int32_t channels)
        : sampleRate(sampleRate), channels(channels) {}

    std::int32_t sampleRate;  ///< Samples per second in each channel.
    std::int32_t channels;    ///< Number of interleaved channels.

    bool operator==(const CaptureFormat&) const = default;

    /// "CaptureFormat(sampleRate=48000, channels=1)"; diagnostics only.
    std::string toString() const;
};

}  // namespace mic::protocol
