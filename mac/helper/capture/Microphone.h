#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "mac/protocol/audio/CaptureFormat.h"
#include "mac/protocol/frame/Frame.h"

namespace mic::helper {

/// Audio capture as the session drives it. `open` and `close` are called on the session queue only,
/// never at the same time.
class Microphone {
  public:
    /// Receives one complete frame of captured samples, valid only during the call: the callee
    /// copies what it keeps, and capture reuses the memory for later frames. Called on the audio
    /// system's capture thread; must not wait on anything slow.
    using OnFrame = std::function<void(std::span<const std::uint8_t> frame)>;

    virtual ~Microphone() = default;

    /// Starts capture in `format` on the input device whose unique id is `deviceId`, or on the
    /// default input device when none; a capture already running is closed first. Returns the frame
    /// size in samples over all channels, with capture already running: `onFrame` may be called
    /// before `open` returns. Throws MicrophoneException when the audio system refuses a step, and
    /// std::invalid_argument for a format it cannot capture; either way capture is closed.
    virtual std::int32_t open(const protocol::CaptureFormat& format,
                              const std::optional<std::string>& deviceId, OnFrame onFrame) = 0;

    /// Stops capture and releases all that `open` acquired; no `onFrame` call runs after it
    /// returns. Does nothing when nothing is open. Never throws.
    virtual void close() = 0;
};

}  // namespace mic::helper
