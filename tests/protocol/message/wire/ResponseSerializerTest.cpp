// The Response family on the wire, through the codec: every member written to its exact bytes and
// read back by a peer, and the peer's reading rules.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "mac/protocol/message/Response.h"
#include "mac/protocol/message/wire/Codec.h"
#include "tests/support/Decoded.h"
#include "tests/support/Golden.h"
#include "tests/support/Hex.h"

namespace {

using mic::protocol::AuthStatus;
using mic::protocol::CaptureFormat;
using mic::protocol::Codec;
using mic::protocol::DecodingException;
using mic::protocol::Devices;
using mic::protocol::FailureCode;
using mic::protocol::Frame;
using mic::protocol::Response;
using mic::test::bytes;
using mic::test::hex;
using mic::test::kFormat;

using mic::test::Decoded;
using mic::test::Reason;

// Runs decodeResponse on the bytes spelled by wire, giving either the Response or the failure
// Reason.
Decoded<Response> decoded(const std::string& wire) {
    return mic::test::decoded(mic::protocol::decodeResponse, wire);
}

using Golden = mic::test::Golden<Response>;

// Status and failure codes are written as their upper-case names in string form. Devices sits
// under the name "devices" and reuses the record's own map, which has a "devices" key of its own.
// The 40-byte message passes the fixstr limit, so it takes d9 28.
std::vector<Golden> goldens() {
    const std::string message40(40, 'm');
    return {
        {Response::Permission{AuthStatus::AUTHORIZED},
         R"(aa "permission" 81 a6 "status" aa "AUTHORIZED")"},
        {Response::Permission{AuthStatus::NOT_DETERMINED},
         R"(aa "permission" 81 a6 "status" ae "NOT_DETERMINED")"},
        {Response::Permission{AuthStatus::RESTRICTED},
         R"(aa "permission" 81 a6 "status" aa "RESTRICTED")"},
        {Response::Permission{AuthStatus::DENIED}, R"(aa "permission" 81 a6 "status" a6 "DENIED")"},
        {Response::Permission{AuthStatus::UNKNOWN},
         R"(aa "permission" 81 a6 "status" a7 "UNKNOWN")"},
        {Response::SettingsOpened{}, R"(af "settings_opened" 80)"},
        {Response::Opened{CaptureFormat{48000, 1}, 960},
         R"(a6 "opened" 82 )" + kFormat + R"( ac "frameSamples" cd 03 c0)"},
        {Response::Closed{}, R"(a6 "closed" 80)"},
        {Response::Failure{FailureCode::DEVICE_NOT_FOUND, "abcde"},
         R"(a7 "failure" 82 a4 "code" b0 "DEVICE_NOT_FOUND" a7 "message" a5 "abcde")"},
        {Response::Failure{FailureCode::PERMISSION_DENIED, message40},
         R"(a7 "failure" 82 a4 "code" b1 "PERMISSION_DENIED" a7 "message" d9 28 ")" + message40 +
             "\""},
        {Response::Failure{FailureCode::INTERNAL, ""},
         R"(a7 "failure" 82 a4 "code" a8 "INTERNAL" a7 "message" a0)"},
        {Devices{{}, std::nullopt}, R"(a7 "devices" 82 a7 "devices" 90 a9 "defaultId" c0)"},
        {Devices{{{"A", "B"}}, "A"},
         R"(a7 "devices" 82 a7 "devices" 91 82 a2 "id" a1 "A" a4 "name" a1 "B"
            a9 "defaultId" a1 "A")"},
    };
}

TEST(ResponseSerializer, EveryMemberWritesItsExactBytesAndReadsBack) {
    mic::test::expectGoldens(
        goldens(),
        [](const Response& response) { return Codec::msgPack().encodeResponse(response, 9); },
        mic::protocol::decodeResponse);
}

// Worked totals. Permission is 11 + 1 + 7 + 11 = 30 bytes. settings_opened is 16 + 1 = 17 bytes.
// Opened is 7 + 1 + 32 + 13 + 3 = 56 bytes. The failure with "abcde" is 8 + 1 + 5 + 17 + 8 + 6 =
// 45 bytes. Empty devices is 8 + 1 + 8 + 1 + 10 + 1 = 29 bytes.
TEST(ResponseSerializer, PayloadSizes) {
    EXPECT_EQ(bytes(goldens()[0].wire).size(), 30u);
    EXPECT_EQ(bytes(goldens()[5].wire).size(), 17u);
    EXPECT_EQ(bytes(goldens()[6].wire).size(), 56u);
    EXPECT_EQ(bytes(goldens()[8].wire).size(), 45u);
    EXPECT_EQ(bytes(goldens()[11].wire).size(), 29u);
}

// Peers read responses by the same rules as requests: any key order, unknown keys skipped, and
// every listed field required. Enum names must match exactly, so lowercase "authorized" is
// UNKNOWN_NAME. A nil status or message is WRONG_FORM. Request names such as "open" are unknown
// here.
TEST(ResponseSerializer, PeerReadingRules) {
    struct Case {
        std::string wire;
        Decoded<Response> outcome;
    };
    const Case cases[] = {
        {R"(aa "permission" 80)", Reason::MISSING_FIELD},
        {R"(aa "permission" 82 a6 "status" a6 "DENIED" a4 "more" 92 01 02)",
         Response::Permission{AuthStatus::DENIED}},
        {R"(aa "permission" 81 a6 "status" aa "authorized")", Reason::UNKNOWN_NAME},
        {R"(aa "permission" 81 a6 "status" c0)", Reason::WRONG_FORM},
        {R"(a6 "opened" 82 ac "frameSamples" cd 03 c0 )" + kFormat,
         Response::Opened{{48000, 1}, 960}},
        {R"(a6 "opened" 81 )" + kFormat, Reason::MISSING_FIELD},
        {R"(a7 "failure" 81 a4 "code" a8 "INTERNAL")", Reason::MISSING_FIELD},
        {R"(a7 "failure" 82 a4 "code" a8 "INTERNAL" a7 "message" c0)", Reason::WRONG_FORM},
        {R"(a6 "closed" 81 a1 "k" 80)", Response::Closed{}},
        {R"(a7 "devices" 81 a7 "devices" 90)", Reason::MISSING_FIELD},
        {R"(a7 "devices" 82 a9 "defaultId" c0 a7 "devices" 90)", Devices{{}, std::nullopt}},
        {R"(a4 "open" 80)", Reason::UNKNOWN_NAME},
        {R"(a5 "hello" 80)", Reason::UNKNOWN_NAME},
        {"", Reason::TRUNCATED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wire);
        EXPECT_EQ(decoded(c.wire), c.outcome);
    }
}

// "permission" is read against the frame's family: a request here, a response there.
TEST(ResponseSerializer, WireNamesAreReadAgainstTheirFamily) {
    const std::vector<std::uint8_t> request = bytes(R"(aa "permission" 81 a6 "prompt" c3)");
    // The bytes are a well-formed permission request, but as a response they lack "status", so
    // decoding throws.
    EXPECT_THROW(Codec::msgPack().decodeResponse(request), DecodingException);
    EXPECT_EQ(decoded(R"(aa "permission" 81 a6 "prompt" c3)"),
              Decoded<Response>(Reason::MISSING_FIELD));  // "status" is missing
    EXPECT_NO_THROW(Codec::msgPack().decodeRequest(request));
}

// Unlike requests, no response is exempt: every field is required, so a cut at any point must
// fail.
TEST(ResponseSerializer, EveryPrefixOfAnExampleFails) {
    for (const Golden& g : goldens()) {
        mic::test::expectPrefixesCutShort(mic::protocol::decodeResponse, g.wire);
    }
}

}  // namespace
