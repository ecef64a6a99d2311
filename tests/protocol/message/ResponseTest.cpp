/*
 * Checks the Response records: that every field must be given, that responses compare by the kind
 * held and then field by field, and the text form of each kind, Devices included.
 */
#include <gtest/gtest.h>

#include <type_traits>

#include "mac/protocol/message/Response.h"

namespace {

using mic::protocol::AuthStatus;
using mic::protocol::CaptureFormat;
using mic::protocol::Devices;
using mic::protocol::FailureCode;
using mic::protocol::Response;

// A record is built with every field: there is no construction default.
static_assert(!std::is_default_constructible_v<Response::Permission>);
static_assert(!std::is_default_constructible_v<Response::Opened>);
static_assert(!std::is_default_constructible_v<Response::Failure>);
// A Failure needs its message as well as its code.
static_assert(!std::is_constructible_v<Response::Failure, mic::protocol::FailureCode>);

TEST(Response, RecordsCompareByValueAndObjectsByMember) {
    // A std::string and a string literal with the same characters give equal messages.
    EXPECT_EQ(Response(Response::Failure{FailureCode::INTERNAL, std::string("boom")}),
              Response(Response::Failure{FailureCode::INTERNAL, "boom"}));
    EXPECT_NE(Response(Response::Failure{FailureCode::INTERNAL, "boom"}),
              Response(Response::Failure{FailureCode::DEVICE_NOT_FOUND, "boom"}));
    // Message comparison is case-sensitive, so boom and Boom differ.
    EXPECT_NE(Response(Response::Failure{FailureCode::INTERNAL, "boom"}),
              Response(Response::Failure{FailureCode::INTERNAL, "Boom"}));
    const CaptureFormat format{48000, 1};
    EXPECT_EQ(Response(Response::Opened{format, 960}),
              Response(Response::Opened{CaptureFormat{48000, 1}, 960}));
    EXPECT_NE(Response(Response::Opened{format, 960}), Response(Response::Opened{format, 480}));
    EXPECT_EQ(Response(Response::Closed{}), Response(Response::Closed{}));
    EXPECT_NE(Response(Response::Closed{}), Response(Response::SettingsOpened{}));
    EXPECT_NE(Response(Response::Permission{AuthStatus::DENIED}),
              Response(Response::Permission{AuthStatus::AUTHORIZED}));
}

// The failure message is copied into the text form as is, and a Devices response prints the same
// way as a Devices value on its own.
TEST(Response, TextForms) {
    struct Case {
        Response response;
        const char* text;
    };
    const Case cases[] = {
        {Response::Permission{AuthStatus::AUTHORIZED}, "Permission(status=AUTHORIZED)"},
        {Response::SettingsOpened{}, "SettingsOpened"},
        {Response::Opened{{48000, 1}, 960},
         "Opened(format=CaptureFormat(sampleRate=48000, channels=1), frameSamples=960)"},
        {Response::Closed{}, "Closed"},
        {Response::Failure{FailureCode::PERMISSION_DENIED, "Microphone access is DENIED."},
         "Failure(code=PERMISSION_DENIED, message=Microphone access is DENIED.)"},
        {Devices{{}, std::nullopt}, "Devices(devices=[], defaultId=null)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.response.toString(), c.text);
    }
}

}  // namespace
