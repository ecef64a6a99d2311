/*
 * Checks that each MicrophoneError entry builds a MicrophoneException whose error, name, failure
 * code, message() and what() all agree, and that a device id sent by a peer is cut by echoed()
 * before it goes into a message. The table test fixes the exact message text for each entry,
 * including a status written in signed decimal and an empty id. The Echoed test moves UTF-8
 * characters of one to four bytes across the kMaxEchoedBytes bound. A 1 MiB id holding a NUL
 * checks the cut on huge input, and a throw caught as std::runtime_error checks that the exception
 * keeps its type.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "mac/helper/exception/MicrophoneError.h"
#include "mac/helper/exception/MicrophoneException.h"

namespace mic::helper {
namespace {

using protocol::FailureCode;

// One expected result per entry; the exception is built while the table is initialised, before any
// check runs.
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
        // The expected message is also the trace label, so a failing case names itself in the
        // output.
        SCOPED_TRACE(c.message);
        EXPECT_EQ(c.exception.error(), c.error);
        EXPECT_EQ(c.exception.error().name(), c.name);
        EXPECT_EQ(c.exception.error().failureCode(), c.code);
        EXPECT_EQ(c.exception.message(), c.message);
        // what() is compared as a C string, so it must hold the same text as message() and end
        // where it ends.
        EXPECT_STREQ(c.exception.what(), c.message);
    }
}

TEST(Echoed, LongPeerInputIsCutOnACodePointBoundaryWithAnEllipsis) {
    const std::string ellipsis = "\xE2\x80\xA6";
    const std::string a(kMaxEchoedBytes, 'a');
    const std::string two = "\xC3\xA9";           // U+00E9, 2 bytes
    const std::string three = "\xE2\x82\xAC";     // U+20AC, 3 bytes
    const std::string four = "\xF0\x9F\x8E\xA4";  // U+1F3A4, 4 bytes
    struct Case {
        const char* name;
        std::string input;
        std::string echo;
    };
    // `a` is exactly kMaxEchoedBytes long, and each multibyte case shortens it so a character
    // starts just under the bound. For the 3-byte case, kMaxEchoedBytes-2 bytes plus 3 reach one
    // byte past the bound, so the whole character is dropped rather than split and the ellipsis
    // follows. In the ending-at-the-bound case, kMaxEchoedBytes-4 plus 4 fit exactly, so the
    // character is kept. With the NUL, the input is kMaxEchoedBytes+3 bytes long and the cut keeps
    // the three leading bytes plus kMaxEchoedBytes-3 a's, so the NUL does not end the string
    // early.
    const std::vector<Case> cases{
        {"short", "usb-mic", "usb-mic"},
        {"empty", "", ""},
        {"at the bound", a, a},
        {"one byte over", a + "b", a + ellipsis},
        {"a 2-byte character across the bound", a.substr(1) + two, a.substr(1) + ellipsis},
        {"a 3-byte character across the bound", a.substr(2) + three + "x", a.substr(2) + ellipsis},
        {"a 4-byte character across the bound", a.substr(3) + four, a.substr(3) + ellipsis},
        {"a 4-byte character ending at the bound", a.substr(4) + four + "x",
         a.substr(4) + four + ellipsis},
        {"a NUL inside", std::string("x\0y", 3) + a,
         std::string("x\0y", 3) + a.substr(3) + ellipsis},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(echoed(c.input), c.echo);
    }
}

// A 1 MiB device id that holds a NUL, as a hostile peer sends it: the message stays short and
// keeps the id's start.
TEST(MicrophoneError, DeviceNotFoundEchoesAHugeIdCut) {
    // The NUL at index 3 checks that the id is handled by its length, not as a C string; the rest
    // is padded with 'i' up to 1 << 20 bytes.
    std::string id = "usb";
    id += '\0';
    id.resize(std::size_t{1} << 20, 'i');

    const MicrophoneException exception =
        MicrophoneError(MicrophoneError::DEVICE_NOT_FOUND).exception(id);

    // Expected text: the first kMaxEchoedBytes bytes of the id, NUL included, then the ellipsis
    // and the message's closing full stop.
    EXPECT_EQ(exception.message(),
              "No such input device: " + id.substr(0, kMaxEchoedBytes) + "\xE2\x80\xA6.");
    EXPECT_EQ(exception.error().failureCode(), FailureCode::DEVICE_NOT_FOUND);
}

TEST(MicrophoneError, ExceptionIsARuntimeErrorThatCanBeThrown) {
    try {
        throw MicrophoneError(MicrophoneError::CORE_AUDIO_STATUS).exception(-50);
    } catch (const std::runtime_error& error) {
        // The catch is by base class; dynamic_cast checks that the thrown object is still a
        // MicrophoneException.
        const auto* exception = dynamic_cast<const MicrophoneException*>(&error);
        ASSERT_NE(exception, nullptr);
        EXPECT_EQ(exception->error(), MicrophoneError::CORE_AUDIO_STATUS);
        EXPECT_STREQ(error.what(), "CoreAudio status: -50.");
    }
}

}  // namespace
}  // namespace mic::helper
