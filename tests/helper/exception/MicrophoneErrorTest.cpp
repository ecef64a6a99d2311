#include <gtest/gtest.h>

#include <string>

#include "mac/helper/exception/MicrophoneError.h"
#include "mac/helper/exception/MicrophoneException.h"

namespace mic::helper {
namespace {

using protocol::FailureCode;

struct Case {
    MicrophoneException exception;
    MicrophoneError::Entry error;
    const char* name;
    FailureCode code;
    const char* message;
};

TEST(MicrophoneError, BuildsItsExceptionWithCodeAndMessage) {
    const Case cases[] = {
        {MicrophoneError(MicrophoneError::QUEUE_CREATION_FAILED).exception(),
         MicrophoneError::QUEUE_CREATION_FAILED, "QUEUE_CREATION_FAILED", FailureCode::INTERNAL,
         "AudioQueue creation failed."},
        {MicrophoneError(MicrophoneError::CORE_AUDIO_STATUS).exception(-66680),
         MicrophoneError::CORE_AUDIO_STATUS, "CORE_AUDIO_STATUS", FailureCode::INTERNAL,
         "CoreAudio status: -66680."},
        // A four-character code is still written in signed decimal: 'fmt?'.
        {MicrophoneError(MicrophoneError::CORE_AUDIO_STATUS).exception(0x666D743F),
         MicrophoneError::CORE_AUDIO_STATUS, "CORE_AUDIO_STATUS", FailureCode::INTERNAL,
         "CoreAudio status: 1718449215."},
        {MicrophoneError(MicrophoneError::DEVICE_NOT_FOUND).exception("usb-mic\xC3"),
         MicrophoneError::DEVICE_NOT_FOUND, "DEVICE_NOT_FOUND", FailureCode::DEVICE_NOT_FOUND,
         "No such input device: usb-mic\xC3."},
        {MicrophoneError(MicrophoneError::DEVICE_NOT_FOUND).exception(""),
         MicrophoneError::DEVICE_NOT_FOUND, "DEVICE_NOT_FOUND", FailureCode::DEVICE_NOT_FOUND,
         "No such input device: ."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(c.exception.error(), c.error);
        EXPECT_EQ(c.exception.error().name(), c.name);
        EXPECT_EQ(c.exception.error().failureCode(), c.code);
        EXPECT_EQ(c.exception.message(), c.message);
        EXPECT_STREQ(c.exception.what(), c.message);
    }
}

TEST(MicrophoneError, ExceptionIsARuntimeErrorThatCanBeThrown) {
    try {
        throw MicrophoneError(MicrophoneError::CORE_AUDIO_STATUS).exception(-50);
    } catch (const std::runtime_error& error) {
        const auto* exception = dynamic_cast<const MicrophoneException*>(&error);
        ASSERT_NE(exception, nullptr);
        EXPECT_EQ(exception->error(), MicrophoneError::CORE_AUDIO_STATUS);
        EXPECT_STREQ(error.what(), "CoreAudio status: -50.");
    }
}

}  // namespace
}  // namespace mic::helper
