// The helper's AppKit and AVFoundation seam on a Mac: each function is the one framework call its
// contract names. Built only on Apple platforms, with ARC.
//
// NOTE: every function has an autorelease pool of its own. The helper calls some of them on its
// session queue, whose one block lasts the whole process: without a pool there, whatever the
// frameworks autorelease would never be drained.

#include "mac/platform/Cocoa.h"

#import <AVFoundation/AVFoundation.h>
#import <AppKit/AppKit.h>

#include <cstdlib>
#include <memory>
#include <utility>

namespace mic::helper::cocoa {

void setActivationPolicyAccessory() {
    @autoreleasepool {
        [[NSApplication sharedApplication]
            setActivationPolicy:NSApplicationActivationPolicyAccessory];
    }
}

void activateIgnoringOtherApps() {
    @autoreleasepool {
        NSApplication* application = [NSApplication sharedApplication];
        if (@available(macOS 14, *)) {
            // From macOS 14 activation is cooperative and activateIgnoringOtherApps: has no
            // effect; activate is its replacement.
            [application activate];
        } else {
            // The macOS 14.2 SDK (NSApplication.h) marks this call to be deprecated in a future
            // release, with no version yet, so it draws no warning today; the pragma keeps an SDK
            // that names a version from failing a build with warnings as errors.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
            [application activateIgnoringOtherApps:YES];
#pragma clang diagnostic pop
        }
    }
}

void runApplication() {
    @autoreleasepool {
        [[NSApplication sharedApplication] run];
    }
    // Nothing stops the application: the process ends with _Exit() from the session queue.
    std::abort();
}

std::intptr_t audioAuthorizationStatus() {
    @autoreleasepool {
        return static_cast<std::intptr_t>(
            [AVCaptureDevice authorizationStatusForMediaType:AVMediaTypeAudio]);
    }
}

void requestAudioAccess(std::function<void(bool granted)> completion) {
    @autoreleasepool {
        auto handler = std::make_shared<std::function<void(bool)>>(std::move(completion));
        [AVCaptureDevice requestAccessForMediaType:AVMediaTypeAudio
                                 completionHandler:^(BOOL granted) {
                                   (*handler)(granted == YES);
                                 }];
    }
}

void openUrl(const std::string& address) {
    @autoreleasepool {
        NSString* text = [NSString stringWithUTF8String:address.c_str()];
        NSURL* url = text == nil ? nil : [NSURL URLWithString:text];
        if (url == nil) {
            return;
        }
        [[NSWorkspace sharedWorkspace] openURL:url];
    }
}

}  // namespace mic::helper::cocoa
