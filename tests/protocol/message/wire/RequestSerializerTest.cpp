// The Request family on the wire, through the codec: every member written to its exact bytes and
// read back, and the reading rules.

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "mac/protocol/message/Request.h"
#include "mac/protocol/message/wire/Codec.h"
#include "tests/support/Decoded.h"
#include "tests/support/Golden.h"
#include "tests/support/Hex.h"

namespace {

using mic::protocol::CaptureFormat;
using mic::protocol::Codec;
using mic::protocol::DecodingException;
using mic::protocol::Frame;
using mic::protocol::Request;
using mic::test::bytes;
using mic::test::hex;
using mic::test::kFormat;

// This matches the map inside kFormat, which the goldens below pair with it. kFormat is the
// 32-byte "format" entry: a6 "format" takes 7 bytes, and its two-entry map takes 25.
const CaptureFormat k48kMono{48000, 1};

using mic::test::Decoded;
using mic::test::Reason;

// Runs decodeRequest on the bytes spelled by wire, giving either the Request or the failure
// Reason.
Decoded<Request> decoded(const std::string& wire) {
    return mic::test::decoded(mic::protocol::decodeRequest, wire);
}

using Golden = mic::test::Golden<Request>;

// Each request is its name string followed by an argument map, and members without fields carry
// the empty map 80. Later tests pick entries by index (0, 4, 5 and 7), so the order of this list
// matters.
std::vector<Golden> goldens() {
    return {
        {Request::Permission{true}, R"(aa "permission" 81 a6 "prompt" c3)"},
        {Request::Permission{false}, R"(aa "permission" 81 a6 "prompt" c2)"},
        {Request::OpenSettings{}, R"(a8 "settings" 80)"},
        {Request::ListDevices{}, R"(a7 "devices" 80)"},
        {Request::Open{k48kMono, std::nullopt},
         R"(a4 "open" 82 )" + kFormat + R"( a8 "deviceId" c0)"},
        {Request::Open{k48kMono, "abcde"},
         R"(a4 "open" 82 )" + kFormat + R"( a8 "deviceId" a5 "abcde")"},
        {Request::Open{k48kMono, ""}, R"(a4 "open" 82 )" + kFormat + R"( a8 "deviceId" a0)"},
        {Request::Close{}, R"(a5 "close" 80)"},
    };
}

TEST(RequestSerializer, EveryMemberWritesItsExactBytesAndReadsBack) {
    mic::test::expectGoldens(
        goldens(),
        [](const Request& request) { return Codec::msgPack().encodeRequest(request, 7); },
        mic::protocol::decodeRequest);
}

// The counts follow from the goldens. Permission is 11 + 1 + 7 + 1 = 20 bytes. Open with a nil id
// is 5 + 1 + 32 + 9 + 1 = 48 bytes. "abcde" instead of nil adds 5 bytes, giving 53. Close is 6 + 1
// = 7 bytes.
TEST(RequestSerializer, PayloadSizesMatchTheFrameLengths) {
    EXPECT_EQ(bytes(goldens()[0].wire).size(), 20u);
    EXPECT_EQ(bytes(goldens()[4].wire).size(), 48u);
    EXPECT_EQ(bytes(goldens()[5].wire).size(), 53u);
    EXPECT_EQ(bytes(goldens()[7].wire).size(), 7u);
}

struct Reading {
    std::string wire;
    Decoded<Request> outcome;
};

// Decodes each wire string and compares it with its expected Request or Reason, tagging any
// failure with the wire text.
void expectReadings(const std::vector<Reading>& cases) {
    for (const Reading& c : cases) {
        SCOPED_TRACE(c.wire);
        EXPECT_EQ(decoded(c.wire), c.outcome);
    }
}

// Arguments are matched by key, not position. An unknown key's value is skipped whatever its
// shape, even a 16-bit array header (dc 00 01) or an ext value (c7 01 05 00). Members that take no
// arguments accept and ignore any entries, whether under the short 80-8f header or the 16-bit de
// form.
TEST(RequestSerializer, ReadsEntriesInAnyOrderAndSkipsUnknownKeys) {
    expectReadings({
        {R"(a4 "open" 82 a8 "deviceId" a1 "x" )" + kFormat, Request::Open{k48kMono, "x"}},
        {R"(a4 "open" 81 a6 "format" 82 a8 "channels" 01 aa "sampleRate" cd bb 80)",
         Request::Open{k48kMono}},
        {R"(aa "permission" 82 a5 "extra" 82 a1 "a" 91 c0 a1 "b" dc 00 01 80 a6 "prompt" c3)",
         Request::Permission{true}},
        {R"(a7 "devices" 82 a1 "a" 01 a1 "b" 81 a1 "c" 90)", Request::ListDevices{}},
        {R"(a8 "settings" 81 a6 "prompt" c3)", Request::OpenSettings{}},
        {R"(a5 "close" de 00 01 a1 "k" c7 01 05 00)", Request::Close{}},
    });
}

// When a key repeats, the later value wins. A later nil deviceId therefore resets an earlier "x"
// to no device.
TEST(RequestSerializer, LaterValueOfARepeatedKeyCounts) {
    expectReadings({
        {R"(aa "permission" 82 a6 "prompt" c2 a6 "prompt" c3)", Request::Permission{true}},
        {R"(a4 "open" 83 )" + kFormat + R"( a8 "deviceId" a1 "x" a8 "deviceId" c0)",
         Request::Open{k48kMono}},
    });
}

// A map being read into a request stops before its declared count is reached if the payload ends
// between entries, or if a key is not a string (nil c0, the integer 01, or c1). A missing optional
// deviceId then stays empty, and anything after the stop is ignored.
TEST(RequestSerializer, MapEndsEarlyAtThePayloadsEndOrANonStringKey) {
    expectReadings({
        {R"(a5 "close" 81)", Request::Close{}},
        {R"(a4 "open" 81 )" + kFormat, Request::Open{k48kMono}},
        {R"(a4 "open" 82 )" + kFormat, Request::Open{k48kMono}},
        {R"(a4 "open" 82 )" + kFormat + R"( c0 a8 "deviceId" a1 "x")", Request::Open{k48kMono}},
        // The format map stops at the non-string key 01, and so does the outer map.
        {R"(a4 "open" 82 a6 "format" 83 aa "sampleRate" cd bb 80 a8 "channels" 01
            01 a8 "deviceId" a5 "abcde")",
         Request::Open{k48kMono}},
        // The format map's count swallows the outer "deviceId" entry.
        {R"(a4 "open" 82 a6 "format" 83 aa "sampleRate" cd bb 80 a8 "channels" 01
            a8 "deviceId" a5 "abcde")",
         Request::Open{k48kMono}},
        {R"(a7 "devices" 85 a1 "k" 01)", Request::ListDevices{}},
        {R"(a7 "devices" 82 c1)", Request::ListDevices{}},
    });
}

// Permission needs prompt, open needs format, and format needs both of its fields. In the last
// case the integer key 01 ends the format map before "channels" is seen.
TEST(RequestSerializer, MissingRequiredFieldsFail) {
    expectReadings({
        {R"(aa "permission" 80)", Reason::MISSING_FIELD},
        {R"(aa "permission" 81 a6 "Prompt" c3)", Reason::MISSING_FIELD},
        {R"(a4 "open" 81 a8 "deviceId" c0)", Reason::MISSING_FIELD},
        {R"(a4 "open" 80)", Reason::MISSING_FIELD},
        {R"(a4 "open" 81 a6 "format" 81 aa "sampleRate" cd bb 80)", Reason::MISSING_FIELD},
        {R"(a4 "open" 82 a6 "format" 82 aa "sampleRate" cd bb 80 01 a8 "channels" 01)",
         Reason::MISSING_FIELD},
    });
}

// Each value must have its own form. prompt must be a boolean, so an integer, nil or string fails.
// format must be a map. deviceId must be a string or nil, not an integer or binary (c4).
// sampleRate must be a number, not a string or nil.
TEST(RequestSerializer, WrongFormsAndNilWhereNotAllowedFail) {
    expectReadings({
        {R"(aa "permission" 81 a6 "prompt" 01)", Reason::WRONG_FORM},
        {R"(aa "permission" 81 a6 "prompt" c0)", Reason::WRONG_FORM},
        {R"(aa "permission" 81 a6 "prompt" a4 "true")", Reason::WRONG_FORM},
        {R"(a4 "open" 81 a6 "format" c0)", Reason::WRONG_FORM},
        {R"(a4 "open" 81 a6 "format" 90)", Reason::WRONG_FORM},
        {R"(a4 "open" 82 )" + kFormat + R"( a8 "deviceId" 01)", Reason::WRONG_FORM},
        {R"(a4 "open" 82 )" + kFormat + R"( a8 "deviceId" c4 01 41)", Reason::WRONG_FORM},
        {R"(a4 "open" 81 a6 "format" 82 aa "sampleRate" a5 "48000" a8 "channels" 01)",
         Reason::WRONG_FORM},
        {R"(a4 "open" 81 a6 "format" 82 aa "sampleRate" c0 a8 "channels" 01)", Reason::WRONG_FORM},
    });
}

// sampleRate is read as a 32-bit signed integer. Any integer form is accepted, as are 64-bit
// floats (cb) and 32-bit floats (ca) holding 48000, as long as the value fits. For example, ce 80
// 00 00 00 is 2147483648, one past the largest int32, so it is OUT_OF_RANGE. d2 80 00 00 00 is the
// smallest int32, so it is accepted.
TEST(RequestSerializer, ReadsIntegerFormsWithTheirNarrowingAndOverflowRules) {
    struct Case {
        const char* rate;
        std::variant<std::int32_t, Reason> value;
    };
    const Case cases[] = {
        {"cd bb 80", 48000},
        {"cb 40 e7 70 00 00 00 00 00", 48000},
        {"ca 47 3b 80 00", 48000},
        {"d3 00 00 00 01 00 00 00 05", 5},
        {"cf 00 00 00 01 00 00 00 05", 5},
        {"ce 7f ff ff ff", 2147483647},
        {"ce 80 00 00 00", Reason::OUT_OF_RANGE},
        {"cf 80 00 00 00 00 00 00 00", Reason::OUT_OF_RANGE},
        {"d2 80 00 00 00", -2147483647 - 1},
        {"e0", -32},
        {"d0 80", -128},
        {"d1 80 00", -32768},
        {"cc ff", 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        const std::string wire = R"(a4 "open" 81 a6 "format" 82 aa "sampleRate" )" +
                                 std::string(c.rate) + R"( a8 "channels" 01)";
        // Each case holds either the expected rate or the failure Reason, and the wire is built
        // around it with channels fixed at 1.
        if (const std::int32_t* value = std::get_if<std::int32_t>(&c.value)) {
            EXPECT_EQ(decoded(wire), Decoded<Request>(Request::Open{{*value, 1}}));
        } else {
            EXPECT_EQ(decoded(wire), Decoded<Request>(std::get<Reason>(c.value)));
        }
    }
}

// Every string header is read, even one longer than needed: db with a 4-byte length of 1 still
// reads "x". Bad UTF-8 becomes U+FFFD (EF BF BD). In ed a0 80, each of the three bytes gets its
// own replacement. The cut-off e2 82 gets one replacement, and the A that follows is kept. The
// request name may also use the d9 form.
TEST(RequestSerializer, ReadsAllStringHeadersAndReplacesInvalidUtf8) {
    const std::string id32(32, 'i');
    const std::string id256(256, 'j');
    expectReadings({
        {R"(a4 "open" 82 )" + kFormat + R"( a8 "deviceId" d9 20 ")" + id32 + "\"",
         Request::Open{k48kMono, id32}},
        {R"(a4 "open" 82 )" + kFormat + R"( a8 "deviceId" da 01 00 ")" + id256 + "\"",
         Request::Open{k48kMono, id256}},
        {R"(a4 "open" 82 )" + kFormat + R"( a8 "deviceId" db 00 00 00 01 "x")",
         Request::Open{k48kMono, "x"}},
        {R"(a4 "open" 82 )" + kFormat + R"( a8 "deviceId" a3 ed a0 80)",
         Request::Open{k48kMono, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}},
        {R"(a4 "open" 82 )" + kFormat + R"( a8 "deviceId" a3 e2 82 41)",
         Request::Open{k48kMono,
                       "\xEF\xBF\xBD"
                       "A"}},
        {R"(d9 04 "open" 82 )" + kFormat + R"( a8 "deviceId" c0)", Request::Open{k48kMono}},
    });
}

// Decoding stops after the first complete message, so trailing bytes are ignored, even a second
// whole request.
TEST(RequestSerializer, BytesAfterTheMessageAreIgnored) {
    expectReadings({
        {R"(aa "permission" 81 a6 "prompt" c3 ff c1 00)", Request::Permission{true}},
        {R"(a7 "devices" 80 a5 "close" 80)", Request::ListDevices{}},
    });
}

// An empty or cut-off payload is TRUNCATED, and that includes a value whose own map claims entries
// that never come. A name that is not a string, or arguments that are not a map, are WRONG_FORM.
// Names match exactly and only within the request family, so an empty name, a response name or a
// different case are UNKNOWN_NAME. A key read without its value is also TRUNCATED.
TEST(RequestSerializer, PayloadsThatNameNoRequestFail) {
    expectReadings({
        {"", Reason::TRUNCATED},
        {"80", Reason::WRONG_FORM},
        {R"(81 a4 "open" 80)", Reason::WRONG_FORM},
        {R"(a5 "close")", Reason::TRUNCATED},
        {R"(a6 "opened" 80)", Reason::UNKNOWN_NAME},
        {R"(a5 "hello" 80)", Reason::UNKNOWN_NAME},
        {R"(af "settings_opened" 80)", Reason::UNKNOWN_NAME},
        {R"(a4 "Open" 80)", Reason::UNKNOWN_NAME},
        {R"(a0 80)", Reason::UNKNOWN_NAME},
        {R"(c4 05 "close" 80)", Reason::WRONG_FORM},
        {R"(a5 "close" c0)", Reason::WRONG_FORM},
        {R"(aa "permission" 81)", Reason::MISSING_FIELD},
        {R"(aa "permission" 81 a6 "pro")", Reason::TRUNCATED},
        {R"(aa "permission" 81 a6 "prompt")", Reason::TRUNCATED},
        {R"(a7 "devices" 81 a1 "k" df ff ff ff ff)", Reason::TRUNCATED},
        {R"(a7 "devices" 81 a1 "k" c1)", Reason::WRONG_FORM},
    });
}

// A payload cut anywhere fails, except where a map may end early: after the format of an open
// request, whose "deviceId" may be left out.
TEST(RequestSerializer, EveryPrefixOfAnExampleFailsUnlessItEndsBetweenEntries) {
    // 38 is the byte right after the format entry of an open request: a4 "open" takes 5 bytes, the
    // map header 1 and kFormat 32. Only there may an open payload end and still decode.
    for (const Golden& g : goldens()) {
        const bool open = std::holds_alternative<Request::Open>(g.message.member());
        mic::test::expectPrefixesCutShort(
            mic::protocol::decodeRequest, g.wire,
            open ? std::set<std::size_t>{38} : std::set<std::size_t>{});
    }
}

}  // namespace
