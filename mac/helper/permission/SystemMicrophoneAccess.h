#pragma once

#include <string_view>

#include "mac/helper/permission/MicrophoneAccess.h"

namespace mic::helper {

/// The microphone authorisation of the system, through AVFoundation's capture-device authorisation
/// for audio. Keeps no state at all: every status is asked of the system, which alone remembers
/// the user's decision. Everything shown to the user (the prompt, the settings pane) is shown from
/// the main thread.
///
///     const MicrophoneAccess& access = SystemMicrophoneAccess::instance();
///     access.request([](protocol::AuthStatus status) { ... });
class SystemMicrophoneAccess final : public MicrophoneAccess {
  public:
    /// The address of the system's microphone privacy settings pane.
    static constexpr std::string_view kPrivacyPane =
        "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";

    /// The one instance; never destroyed. Any thread.
    static const SystemMicrophoneAccess& instance();

    SystemMicrophoneAccess(const SystemMicrophoneAccess&) = delete;
    SystemMicrophoneAccess& operator=(const SystemMicrophoneAccess&) = delete;

    /// The system's status now: 0 NOT_DETERMINED, 1 RESTRICTED, 2 DENIED, 3 AUTHORIZED, any other
    /// value UNKNOWN. Any thread; never prompts, never brings the application to the front.
    protocol::AuthStatus status() const override;

    /// When the status is decided, calls `onResult` with it at once on the calling thread. When it
    /// is NOT_DETERMINED, posts to the main thread the bringing of the application to the front
    /// followed by the system's prompt, and returns before the user sees anything; once the user
    /// has answered, `onResult` gets the status read anew, on the system's completion thread.
    /// Session queue.
    void request(OnResult onResult) const override;

    /// Posts the opening of kPrivacyPane to the main thread and returns at once; an address that
    /// gives no URL, or an open that fails, goes unreported. Session queue.
    void settings() const override;

  private:
    SystemMicrophoneAccess() = default;
};

}  // namespace mic::helper
