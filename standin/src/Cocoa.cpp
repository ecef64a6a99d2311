// The AppKit and AVFoundation seam of the helper, implemented over the simulated Mac.

#include "mac/platform/Cocoa.h"

#include <utility>

#include "CocoaModel.h"
#include "DispatchTable.h"
#include "Fatal.h"
#include "Machine.h"

namespace mic::helper::cocoa {

namespace {

constexpr std::intptr_t kAccessoryPolicy = 1;

/// AppKit insists on the main thread; so does the stand-in, loudly.
void requireMainThread(const char* function) {
    if (!standin::detail::isMainThread()) {
        standin::detail::fatal("%s called off the main thread", function);
    }
}

}  // namespace

void setActivationPolicyAccessory() {
    requireMainThread(__func__);
    standin::detail::cocoa().setActivationPolicy(kAccessoryPolicy);
}

void activateIgnoringOtherApps() {
    requireMainThread(__func__);
    standin::detail::cocoa().activate();
}

void runApplication() {
    requireMainThread(__func__);
    standin::detail::cocoa().markRunning();
    standin::detail::dispatchTable().serveMainForever();
}

std::intptr_t audioAuthorizationStatus() {
    return standin::detail::cocoa().status();
}

void requestAudioAccess(std::function<void(bool granted)> completion) {
    requireMainThread(__func__);
    standin::detail::cocoa().request(std::move(completion));
}

void openUrl(const std::string& address) {
    requireMainThread(__func__);
    standin::detail::cocoa().open(address);
}

}  // namespace mic::helper::cocoa
