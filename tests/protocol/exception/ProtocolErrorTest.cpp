/*
 * For each case, checks the error's name and that its failure code is INTERNAL. It also checks
 * that exception(detail) builds a ProtocolException carrying the same error, with a message that
 * prints the detail as signed decimal, and that what() returns the same text.
 */
#include <gtest/gtest.h>

#include "mac/protocol/exception/ProtocolError.h"
#include "mac/protocol/exception/ProtocolException.h"

namespace {

using mic::protocol::FailureCode;
using mic::protocol::ProtocolError;
using mic::protocol::ProtocolException;

TEST(ProtocolError, BuildsItsExceptionWithTheDetailInDecimal) {
    struct Case {
        ProtocolError error;
        std::int32_t detail;
        const char* name;
        const char* message;
    };
    const Case cases[] = {
        {ProtocolError::UNKNOWN_FRAME_TYPE, 5, "UNKNOWN_FRAME_TYPE", "Unknown frame type 5."},
        {ProtocolError::UNKNOWN_FRAME_TYPE, -1, "UNKNOWN_FRAME_TYPE", "Unknown frame type -1."},
        {ProtocolError::FRAME_SIZE_OUT_OF_BOUNDS, 1048577, "FRAME_SIZE_OUT_OF_BOUNDS",
         "Frame size 1048577 is out of bounds."},
        {ProtocolError::FRAME_SIZE_OUT_OF_BOUNDS, -2147483647 - 1, "FRAME_SIZE_OUT_OF_BOUNDS",
         "Frame size -2147483648 is out of bounds."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(c.error.name(), c.name);
        EXPECT_EQ(c.error.failureCode(), FailureCode::INTERNAL);
        const ProtocolException exception = c.error.exception(c.detail);
        EXPECT_EQ(exception.error(), c.error);
        EXPECT_EQ(exception.message(), c.message);
        // STREQ compares the contents of the C strings, not the pointers.
        EXPECT_STREQ(exception.what(), c.message);
    }
}

}  // namespace
