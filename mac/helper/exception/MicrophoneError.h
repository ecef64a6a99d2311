#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mac/protocol/message/status/FailureCode.h"

namespace mic::helper {

class MicrophoneException;

/// The ways capture can fail. Each entry carries the failure code the peer is told and builds its
/// own exception with the message text the peer reads.
///
///     if (status != 0) {
///         throw MicrophoneError(MicrophoneError::CORE_AUDIO_STATUS).exception(status);
///     }
///
/// A plain value: copy it freely, use it on any thread.
class MicrophoneError {
  public:
    enum Entry : std::uint8_t {
        /// The audio system reported success but made no queue. Raised without a detail.
        QUEUE_CREATION_FAILED,
        /// An audio call returned a nonzero status. The detail is that status.
        CORE_AUDIO_STATUS,
        /// No system string could be made from the requested device id. The detail is the id.
        DEVICE_NOT_FOUND,
    };

    constexpr MicrophoneError(Entry entry)
        : entry_(entry) {}                               // NOLINT: used like the enum it wraps
    constexpr operator Entry() const { return entry_; }  // NOLINT

    /// The code a `Response::Failure` carries for this entry.
    constexpr protocol::FailureCode failureCode() const {
        switch (entry_) {
            case QUEUE_CREATION_FAILED:
            case CORE_AUDIO_STATUS:
                return protocol::FailureCode::INTERNAL;
            case DEVICE_NOT_FOUND:
                return protocol::FailureCode::DEVICE_NOT_FOUND;
        }
        return protocol::FailureCode::INTERNAL;
    }

    /// The entry's name, e.g. "CORE_AUDIO_STATUS".
    std::string_view name() const;

    /// A new exception for this entry without a detail; the caller throws it. Meant for
    /// QUEUE_CREATION_FAILED; the other entries write "null" where their detail would stand.
    MicrophoneException exception() const;

    /// A new exception whose message holds `status` in signed decimal (CORE_AUDIO_STATUS). The
    /// caller throws it.
    MicrophoneException exception(std::int32_t status) const;

    /// A new exception whose message holds `deviceId` as `echoed` gives it (DEVICE_NOT_FOUND): a
    /// peer's id of any length still makes a message that fits in one frame. The caller throws it.
    MicrophoneException exception(std::string_view deviceId) const;

  private:
    MicrophoneException build(std::string_view detail) const;

    Entry entry_;
};

/// The most bytes of peer input that a failure message echoes.
inline constexpr std::size_t MAX_ECHOED_BYTES = 256;

/// Peer input (a device id) as a failure message echoes it: unchanged when it has at most
/// MAX_ECHOED_BYTES bytes; otherwise cut to at most that many bytes, never inside a UTF-8
/// sequence, and followed by "…" (U+2026) to show the cut. Pure; any thread.
std::string echoed(std::string_view peerInput);

}  // namespace mic::helper
