/*
 * Checks that CaptureFormat equality compares both sample rate and channel count, and that
 * toString prints both numbers as given.
 */
#include <gtest/gtest.h>

#include "mac/protocol/audio/CaptureFormat.h"

namespace {

using mic::protocol::CaptureFormat;

TEST(CaptureFormat, ComparesByBothFields) {
    EXPECT_EQ((CaptureFormat{48000, 1}), (CaptureFormat{48000, 1}));
    EXPECT_NE((CaptureFormat{48000, 1}), (CaptureFormat{48000, 2}));
    EXPECT_NE((CaptureFormat{44100, 1}), (CaptureFormat{48000, 1}));
}

TEST(CaptureFormat, TextFormShowsBothNumbers) {
    EXPECT_EQ((CaptureFormat{48000, 1}).toString(), "CaptureFormat(sampleRate=48000, channels=1)");
    // A negative rate and zero channels still print as they are, so toString does not check
    // ranges.
    EXPECT_EQ((CaptureFormat{-5, 0}).toString(), "CaptureFormat(sampleRate=-5, channels=0)");
}

}  // namespace
