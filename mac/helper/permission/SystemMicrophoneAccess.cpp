#include "mac/helper/permission/SystemMicrophoneAccess.h"

#include <cstdint>
#include <string>
#include <utility>

#include "mac/helper/permission/OnMainThread.h"
#include "mac/platform/Cocoa.h"

namespace mic::helper {

namespace {

// By the system's value, not by the entries' order.
protocol::AuthStatus fromSystemStatus(std::intptr_t status) {
    switch (status) {
        case 0:
            return protocol::AuthStatus::NOT_DETERMINED;
        case 1:
            return protocol::AuthStatus::RESTRICTED;
        case 2:
            return protocol::AuthStatus::DENIED;
        case 3:
            return protocol::AuthStatus::AUTHORIZED;
        default:
            return protocol::AuthStatus::UNKNOWN;
    }
}

}  // namespace

const SystemMicrophoneAccess& SystemMicrophoneAccess::instance() {
    static const SystemMicrophoneAccess& access = *new SystemMicrophoneAccess();
    return access;
}

protocol::AuthStatus SystemMicrophoneAccess::status() const {
    return fromSystemStatus(cocoa::audioAuthorizationStatus());
}

void SystemMicrophoneAccess::request(OnResult onResult) const {
    const protocol::AuthStatus current = status();
    if (current != protocol::AuthStatus::NOT_DETERMINED) {
        onResult(current);
        return;
    }
    onMainThread([onResult = std::move(onResult)]() mutable {
        // In front first, so the prompt is not hidden behind other applications.
        cocoa::activateIgnoringOtherApps();
        cocoa::requestAudioAccess([onResult = std::move(onResult)](bool /*granted*/) {
            // The status tells more than the Boolean (a restriction, say), so it is read anew.
            onResult(SystemMicrophoneAccess::instance().status());
        });
    });
}

void SystemMicrophoneAccess::settings() const {
    onMainThread([] { cocoa::openUrl(std::string(kPrivacyPane)); });
}

}  // namespace mic::helper
