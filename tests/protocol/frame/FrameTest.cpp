/*
 * Checks that a Frame built from each of its five member structs reports the matching FrameType
 * and payload. It also checks that a Ping has an empty payload, equals any other Ping and prints
 * as "Ping".
 */
#include <gtest/gtest.h>

#include "mac/protocol/frame/Frame.h"
#include "tests/support/Hex.h"

namespace {

using mic::protocol::Frame;
using mic::protocol::FrameType;
using mic::test::bytes;
using mic::test::hex;

TEST(Frame, EachMemberHasItsTypeAndPayload) {
    struct Case {
        Frame frame;
        FrameType type;
        const char* payload;
    };
    const Case cases[] = {
        {Frame::Request{bytes("01 02"), 7}, FrameType::REQUEST, "01 02"},
        {Frame::Response{bytes("03"), -1}, FrameType::RESPONSE, "03"},
        {Frame::Event{bytes("04 05")}, FrameType::EVENT, "04 05"},
        {Frame::Audio{bytes("06")}, FrameType::AUDIO, "06"},
        {Frame::Ping{}, FrameType::PING, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        EXPECT_EQ(c.frame.type(), c.type);
        // hex() of the empty payload of a ping is the empty string.
        EXPECT_EQ(hex(c.frame.payload()), c.payload);
    }
}

TEST(Frame, EveryPingIsTheSamePing) {
    const Frame a{Frame::Ping{}};
    const Frame b{Frame::Ping{}};
    // The ASSERT stops the test before std::get could throw bad_variant_access if the member were
    // not a Ping.
    ASSERT_TRUE(std::holds_alternative<Frame::Ping>(a.member()));
    EXPECT_EQ(std::get<Frame::Ping>(a.member()), std::get<Frame::Ping>(b.member()));
    EXPECT_EQ(Frame::Ping{}.toString(), "Ping");
}

}  // namespace
