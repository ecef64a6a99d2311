#pragma once

// The device list that the helper reports on the stand-in's built-in scenario ("devices builtin"),
// for tests that compare what a peer receives:
//
//     EXPECT_EQ(peer.awaitResponse(1), Response(mic::test::builtinDevices()));
//
// Header-only; any test may use it.

#include "mac/protocol/message/Devices.h"

namespace mic::test {

/// The built-in and the USB microphone, the built-in one the default.
inline protocol::Devices builtinDevices() {
    return protocol::Devices{
        {{"builtin-mic", "Built-in Microphone"}, {"usb-mic", "USB Microphone"}}, "builtin-mic"};
}

}  // namespace mic::test
