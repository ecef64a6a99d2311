/*
 * Checks that DeviceInfo equality compares both id and name with case sensitivity, and that
 * toString prints them without quotes.
 */
#include <gtest/gtest.h>

#include "mac/protocol/audio/DeviceInfo.h"

namespace {

using mic::protocol::DeviceInfo;

TEST(DeviceInfo, ComparesByBothTexts) {
    EXPECT_EQ((DeviceInfo{"A", "B"}), (DeviceInfo{"A", "B"}));
    EXPECT_NE((DeviceInfo{"A", "B"}), (DeviceInfo{"A", "b"}));
    EXPECT_NE((DeviceInfo{"A", "B"}), (DeviceInfo{"a", "B"}));
}

TEST(DeviceInfo, TextFormShowsTheTextsUnquoted) {
    // The space inside the name is printed as it is.
    EXPECT_EQ((DeviceInfo{"BuiltInMic", "MacBook Mic"}).toString(),
              "DeviceInfo(id=BuiltInMic, name=MacBook Mic)");
}

}  // namespace
