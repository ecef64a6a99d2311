// What tests and diagnostics print for the protocol's values: their text forms and entry names,
// never their bytes.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "mac/protocol/exception/ProtocolError.h"
#include "mac/protocol/frame/FrameType.h"
#include "mac/protocol/message/Event.h"
#include "mac/protocol/message/Request.h"
#include "mac/protocol/message/Response.h"
#include "mac/protocol/message/wire/DecodingException.h"

namespace {

using mic::protocol::AuthStatus;
using mic::protocol::DecodingException;
using mic::protocol::FailureCode;
using mic::protocol::FrameType;
using mic::protocol::ProtocolError;
using mic::protocol::Request;
using mic::protocol::Response;
using testing::PrintToString;

// PrintToString gives what gtest shows when an expectation on these values fails, so these checks
// fix the text of such messages.
TEST(TextForm, ValuesPrintAsTheirTextForms) {
    EXPECT_EQ(PrintToString(Response(Response::Permission{AuthStatus::DENIED})),
              "Permission(status=DENIED)");
    // The Open is built with only a format, and the missing device id prints as "null".
    EXPECT_EQ(PrintToString(Request::Open{{48000, 1}}),
              "Open(format=CaptureFormat(sampleRate=48000, channels=1), deviceId=null)");
    // gtest prints an engaged optional as its value in parentheses, and Close prints as its bare
    // name.
    EXPECT_EQ(PrintToString(std::optional<Request>(Request::Close{})), "(Close)");
}

TEST(TextForm, EntriesPrintAsTheirNames) {
    EXPECT_EQ(PrintToString(AuthStatus::NOT_DETERMINED), "NOT_DETERMINED");
    EXPECT_EQ(PrintToString(FailureCode::DEVICE_NOT_FOUND), "DEVICE_NOT_FOUND");
    // A FrameType built from an entry prints only the entry name.
    EXPECT_EQ(PrintToString(FrameType(FrameType::PING)), "PING");
    // A ProtocolError prints its name, not its message.
    EXPECT_EQ(PrintToString(ProtocolError(ProtocolError::FRAME_SIZE_OUT_OF_BOUNDS)),
              "FRAME_SIZE_OUT_OF_BOUNDS");
    EXPECT_EQ(PrintToString(DecodingException::Reason::MISSING_FIELD), "MISSING_FIELD");
}

}  // namespace
