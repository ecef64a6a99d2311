#pragma once

// Reading the Hello event that opens every session, as the peer receives it:
//
//     const mic::protocol::Event::Hello hello = mic::test::readHello(peer);
//     EXPECT_EQ(hello.token, "tok-1234");
//
// Header-only; any test that links the test peer may use it.

#include <optional>
#include <stdexcept>
#include <variant>

#include "mac/protocol/frame/Frame.h"
#include "mac/protocol/message/Event.h"
#include "mac/protocol/message/wire/Codec.h"
#include "peer/Connection.h"

namespace mic::test {

/// Reads the next frame from `peer`, which must be an event frame holding a Hello, and returns the
/// Hello. Throws std::runtime_error when the stream ends first or the frame is no event, what
/// decoding throws for a malformed event, and std::bad_variant_access for another event.
inline protocol::Event::Hello readHello(peer::Connection& peer) {
    const std::optional<protocol::Frame> frame = peer.read();
    if (!frame) {
        throw std::runtime_error("no Hello");
    }
    const auto* event = std::get_if<protocol::Frame::Event>(&frame->member());
    if (event == nullptr) {
        throw std::runtime_error("the first frame is no event");
    }
    return std::get<protocol::Event::Hello>(protocol::decodeEvent(event->payload).member());
}

}  // namespace mic::test
