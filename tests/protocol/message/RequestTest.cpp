/*
 * Checks the Request records: which fields must be given when building them, how requests compare,
 * and the text form of each kind. A Request compares by the kind it holds and then by that
 * record's fields.
 */
#include <gtest/gtest.h>

#include <type_traits>

#include "mac/protocol/message/Devices.h"
#include "mac/protocol/message/Request.h"

namespace {

using mic::protocol::CaptureFormat;
using mic::protocol::Request;

// A record is built with every field but `Open::deviceId`, whose default is none.
static_assert(!std::is_default_constructible_v<Request::Permission>);
static_assert(!std::is_default_constructible_v<Request::Open>);
// Open can be built from a format alone because deviceId carries a default.
static_assert(std::is_constructible_v<Request::Open, mic::protocol::CaptureFormat>);
static_assert(!std::is_default_constructible_v<mic::protocol::CaptureFormat>);
static_assert(!std::is_default_constructible_v<mic::protocol::DeviceInfo>);
static_assert(!std::is_default_constructible_v<mic::protocol::Devices>);

TEST(Request, RecordsCompareByValueAndObjectsByMember) {
    EXPECT_EQ(Request(Request::Permission{true}), Request(Request::Permission{true}));
    EXPECT_NE(Request(Request::Permission{true}), Request(Request::Permission{false}));
    EXPECT_EQ(Request(Request::Open{{48000, 1}, "abc"}), Request(Request::Open{{48000, 1}, "abc"}));
    // An empty device id is a value, not the absence of one, so it differs from an Open without a
    // device.
    EXPECT_NE(Request(Request::Open{{48000, 1}, ""}), Request(Request::Open{{48000, 1}, {}}));
    EXPECT_EQ(Request(Request::Close{}), Request(Request::Close{}));
    // Records with no fields still differ when their kinds differ.
    EXPECT_NE(Request(Request::Close{}), Request(Request::OpenSettings{}));
    EXPECT_NE(Request(Request::ListDevices{}), Request(Request::OpenSettings{}));
}

TEST(Request, OpenWithoutADeviceMeansTheDefaultDevice) {
    const Request::Open open{CaptureFormat{48000, 1}};
    EXPECT_FALSE(open.deviceId.has_value());
}

// An absent deviceId prints as null, and records without fields print their bare name.
TEST(Request, TextForms) {
    struct Case {
        Request request;
        const char* text;
    };
    const Case cases[] = {
        {Request::Permission{true}, "Permission(prompt=true)"},
        {Request::Permission{false}, "Permission(prompt=false)"},
        {Request::OpenSettings{}, "OpenSettings"},
        {Request::ListDevices{}, "ListDevices"},
        {Request::Open{{48000, 1}, std::nullopt},
         "Open(format=CaptureFormat(sampleRate=48000, channels=1), deviceId=null)"},
        {Request::Open{{44100, 2}, "mic-1"},
         "Open(format=CaptureFormat(sampleRate=44100, channels=2), deviceId=mic-1)"},
        {Request::Close{}, "Close"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.request.toString(), c.text);
    }
}

}  // namespace
