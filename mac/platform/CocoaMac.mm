// The helper's AppKit and AVFoundation seam on a Mac: each function is the one framework call its
// contract names. Built only on Apple platforms, with ARC.

#include "mac/platform/Cocoa.h"

#import <AVFoundation/AVFoundation.h>
#import <AppKit/AppKit.h>

#include <cstdlib>
#include <memory>
#include <utility>

namespace mic::helper::cocoa {

void setActivationPolicyAccessory() {
    [[NSApplication sharedApplication] setActivationPolicy:NSApplicationActivationPolicyAccessory];
}

void activateIgnoringOtherApps() {
    [[NSApplication sharedApplication] activateIgnoringOtherApps:YES];
}

void runApplication() {
    [[NSApplication sharedApplication] run];
    // Nothing stops the application: the process ends with exit() from the session queue.
    std::abort();
}

std::intptr_t audioAuthorizationStatus() {
    return static_cast<std::intptr_t>(
        [AVCaptureDevice authorizationStatusForMediaType:AVMediaTypeAudio]);
}

void requestAudioAccess(std::function<void(bool granted)> completion) {
    auto handler = std::make_shared<std::function<void(bool)>>(std::move(completion));
    [AVCaptureDevice requestAccessForMediaType:AVMediaTypeAudio
                             completionHandler:^(BOOL granted) {
                               (*handler)(granted == YES);
                             }];
}

void openUrl(const std::string& address) {
    NSString* text = [NSString stringWithUTF8String:address.c_str()];
    NSURL* url = text == nil ? nil : [NSURL URLWithString:text];
    if (url == nil) {
        return;
    }
    [[NSWorkspace sharedWorkspace] openURL:url];
}

}  // namespace mic::helper::cocoa
