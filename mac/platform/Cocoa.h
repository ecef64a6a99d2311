#pragma once

// The few Objective-C calls of the helper (AppKit's application and workspace, AVFoundation's
// microphone authorisation) behind plain C++ functions, so that no helper source needs Objective-C.
// The seam belongs to neither side: the helper calls it, and each platform implements it, on a Mac
// as a thin layer over the frameworks (CocoaMac.mm beside this header), elsewhere over the
// stand-in's simulated Mac (standin/src/Cocoa.cpp).

#include <cstdint>
#include <functional>
#include <string>

namespace mic::helper::cocoa {

/// Makes the process an accessory application: no Dock icon, no menu bar. Main thread only.
void setActivationPolicyAccessory();

/// Brings the application to the front, ignoring other applications, so a system prompt shows.
/// Main thread only.
void activateIgnoringOtherApps();

/// Runs the application's event loop on the main thread, which from then on serves the main
/// dispatch queue. Never returns: the process ends with `_Exit` from another thread. Main thread
/// only.
[[noreturn]] void runApplication();

/// The system's microphone authorisation for this application, the raw AVAuthorizationStatus:
/// 0 not determined, 1 restricted, 2 denied, 3 authorized; any other value is possible too. Any
/// thread; never prompts.
std::intptr_t audioAuthorizationStatus();

/// Asks the user for microphone access. `completion` runs exactly once, with whether access was
/// granted, after the user has answered, on a thread of the system's choosing; the authorisation
/// status already tells the answer then. Returns at once. Main thread only.
void requestAudioAccess(std::function<void(bool granted)> completion);

/// Opens `address` with the system's workspace (for instance a settings pane). Does nothing when
/// the address is no URL; whether the open worked is not reported. Main thread only.
void openUrl(const std::string& address);

}  // namespace mic::helper::cocoa
