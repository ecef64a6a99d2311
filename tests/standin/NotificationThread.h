#pragma once

// Makes the simulated Mac call property listeners on its notification thread, as the helper asks
// before it listens. Until then listeners wait for the main queue, which a test serves only
// through standin::MainQueue:
//
//     standin::Mac::reset();
//     mic::test::callListenersOnNotificationThread();
//
// Header-only; any stand-in test may use it.

#include <CoreAudio/CoreAudio.h>
#include <gtest/gtest.h>

namespace mic::test {

/// Sets the system object's run loop to NULL. Call after each standin::Mac::reset, which brings
/// the main queue back. Any thread.
inline void callListenersOnNotificationThread() {
    const AudioObjectPropertyAddress runLoop{kAudioHardwarePropertyRunLoop,
                                             kAudioObjectPropertyScopeGlobal,
                                             kAudioObjectPropertyElementMain};
    CFRunLoopRef none = nullptr;
    ASSERT_EQ(AudioObjectSetPropertyData(kAudioObjectSystemObject, &runLoop, 0, nullptr,
                                         sizeof none, &none),
              noErr);
}

}  // namespace mic::test
