// The Event family on the wire, through the codec: every member written to its exact bytes and
// read back by a peer, and the peer's reading rules.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "mac/protocol/message/Event.h"
#include "mac/protocol/message/wire/Codec.h"
#include "tests/support/Decoded.h"
#include "tests/support/Golden.h"
#include "tests/support/Hex.h"

namespace {

using mic::protocol::Codec;
using mic::protocol::DecodingException;
using mic::protocol::Devices;
using mic::protocol::Event;
using mic::test::bytes;
using mic::test::hex;

// Twenty characters fit a fixstr with header b4; forty pass its 31-byte limit and take the str8
// header d9 28.
const std::string kToken20 = "0123456789abcdefghij";
const std::string kToken40 = kToken20 + kToken20;

using mic::test::Decoded;
using mic::test::Reason;

// Turns decodeEvent's result, or the DecodingException it throws, into one comparable Decoded
// outcome.
Decoded<Event> decoded(const std::string& wire) {
    return mic::test::decoded(mic::protocol::decodeEvent, wire);
}

using Golden = mic::test::Golden<Event>;

// The third example holds the smallest encodings: an empty token is a0, pid -1 the single byte ff
// and version 0 the byte 00.
std::vector<Golden> goldens() {
    return {
        {Event::Hello{kToken20, 731, 1},
         R"(a5 "hello" 83 a5 "token" b4 ")" + kToken20 + R"(" a3 "pid" cd 02 db a7 "version" 01)"},
        {Event::Hello{kToken40, 731, 1}, R"(a5 "hello" 83 a5 "token" d9 28 ")" + kToken40 +
                                             R"(" a3 "pid" cd 02 db a7 "version" 01)"},
        {Event::Hello{"", -1, 0}, R"(a5 "hello" 83 a5 "token" a0 a3 "pid" ff a7 "version" 00)"},
        {Devices{{}, std::nullopt}, R"(a7 "devices" 82 a7 "devices" 90 a9 "defaultId" c0)"},
        {Devices{{{"A", "B"}, {"C", "D"}}, std::nullopt},
         R"(a7 "devices" 82 a7 "devices" 92 82 a2 "id" a1 "A" a4 "name" a1 "B"
            82 a2 "id" a1 "C" a4 "name" a1 "D" a9 "defaultId" c0)"},
    };
}

TEST(EventSerializer, EveryMemberWritesItsExactBytesAndReadsBack) {
    mic::test::expectGoldens(
        goldens(), [](const Event& event) { return Codec::msgPack().toFrame(event); },
        mic::protocol::decodeEvent);
}

// The count is 6 + 1 + 6 + 21 + 4 + 3 + 8 + 1: name, map header, token key and value, pid key and
// value, version key and value.
TEST(EventSerializer, HelloPayloadIsFiftyBytes) {
    EXPECT_EQ(bytes(goldens()[0].wire).size(), 50u);
}

// The peer accepts fields in any order, skips an unknown field whatever its value, and ignores
// bytes after the message. A missing field, a nil token or the name of a non-event message is
// refused, each with its own reason.
TEST(EventSerializer, PeerReadingRules) {
    struct Case {
        std::string wire;
        Decoded<Event> outcome;
    };
    const Case cases[] = {
        {R"(a5 "hello" 83 a7 "version" 01 a3 "pid" cd 02 db a5 "token" a2 "tk")",
         Event::Hello{"tk", 731, 1}},
        {R"(a5 "hello" 84 a5 "token" a2 "tk" a5 "extra" 81 a1 "x" 90 a3 "pid" 07
            a7 "version" 01)",
         Event::Hello{"tk", 7, 1}},
        {R"(a5 "hello" 82 a5 "token" a2 "tk" a3 "pid" 07)", Reason::MISSING_FIELD},
        {R"(a5 "hello" 83 a5 "token" c0 a3 "pid" 07 a7 "version" 01)", Reason::WRONG_FORM},
        {R"(a6 "opened" 80)", Reason::UNKNOWN_NAME},
        {R"(aa "permission" 81 a6 "prompt" c3)", Reason::UNKNOWN_NAME},
        {R"(a7 "devices" 82 a7 "devices" 90 a9 "defaultId" a1 "X" ff)", Devices{{}, "X"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wire);
        EXPECT_EQ(decoded(c.wire), c.outcome);
    }
}

// Each shorter prefix of every example is expected to be rejected rather than read as a smaller
// message.
TEST(EventSerializer, EveryPrefixOfAnExampleFails) {
    for (const Golden& g : goldens()) {
        mic::test::expectPrefixesCutShort(mic::protocol::decodeEvent, g.wire);
    }
}

}  // namespace
