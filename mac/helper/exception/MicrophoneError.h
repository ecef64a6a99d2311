#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mac/protocol/TextForm.h"
#include "mac/protocol/message/status/FailureCode.h"
#include "mac/support/EnumTable.h"

namespace mic::helper {

using protocol::operator<<;  // Diagnostics and test output show an entry's name.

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

    /// Implicit, so that an entry is written `MicrophoneError::X` wherever a MicrophoneError is
    /// wanted.
    constexpr MicrophoneError(Entry entry) : entry_(entry) {}

    constexpr Entry entry() const { return entry_; }
    friend constexpr bool operator==(MicrophoneError, MicrophoneError) = default;

    /// The code a `Response::Failure` carries for this entry.
    constexpr protocol::FailureCode failureCode() const;

    /// The entry's name, e.g. "CORE_AUDIO_STATUS".
    constexpr std::string_view name() const;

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

/// What each entry carries: its failure code and the message around its detail.
struct MicrophoneErrorRow {
    MicrophoneError::Entry entry;
    std::string_view name;
    protocol::FailureCode failureCode;
    bool takesDetail;                ///< False: the message is `messageBefore` alone.
    std::string_view messageBefore;  ///< The message up to the detail,
    std::string_view messageAfter;   ///< and after it.
};

inline constexpr EnumTable kMicrophoneErrorTable{std::array<MicrophoneErrorRow, 3>{{
    {MicrophoneError::QUEUE_CREATION_FAILED, "QUEUE_CREATION_FAILED",
     protocol::FailureCode::INTERNAL, false, "AudioQueue creation failed.", ""},
    {MicrophoneError::CORE_AUDIO_STATUS, "CORE_AUDIO_STATUS", protocol::FailureCode::INTERNAL, true,
     "CoreAudio status: ", "."},
    {MicrophoneError::DEVICE_NOT_FOUND, "DEVICE_NOT_FOUND", protocol::FailureCode::DEVICE_NOT_FOUND,
     true, "No such input device: ", "."},
}}};
static_assert(kMicrophoneErrorTable.covers(MicrophoneError::DEVICE_NOT_FOUND));

constexpr protocol::FailureCode MicrophoneError::failureCode() const {
    return kMicrophoneErrorTable[entry_].failureCode;
}

constexpr std::string_view MicrophoneError::name() const {
    return kMicrophoneErrorTable.name(entry_);
}

/// The most bytes of peer input that a failure message echoes.
inline constexpr std::size_t kMaxEchoedBytes = 256;

/// Peer input (a device id) as a failure message echoes it: unchanged when it has at most
/// kMaxEchoedBytes bytes; otherwise cut to at most that many bytes, never inside a UTF-8
/// sequence, and followed by "…" (U+2026) to show the cut. Pure; any thread.
std::string echoed(std::string_view peerInput);

}  // namespace mic::helper
