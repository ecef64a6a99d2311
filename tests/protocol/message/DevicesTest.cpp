/*
 * Checks that Devices equality depends on both the order of its device list and its default id,
 * and that its text form lists each DeviceInfo and writes null when there is no default.
 */
#include <gtest/gtest.h>

#include "mac/protocol/message/Devices.h"

namespace {

using mic::protocol::DeviceInfo;
using mic::protocol::Devices;

TEST(Devices, ComparesListsInOrderAndTheDefault) {
    const Devices ab{{{"a", "A"}, {"b", "B"}}, "a"};
    EXPECT_EQ(ab, (Devices{{{"a", "A"}, {"b", "B"}}, "a"}));
    EXPECT_NE(ab, (Devices{{{"b", "B"}, {"a", "A"}}, "a"}));
    // A missing default differs from a default set to an id in the list.
    EXPECT_NE(ab, (Devices{{{"a", "A"}, {"b", "B"}}, std::nullopt}));
    EXPECT_NE(ab, (Devices{{{"a", "A"}}, "a"}));
}

TEST(Devices, TextFormListsTheDevicesAndNullForNoDefault) {
    EXPECT_EQ((Devices{{}, std::nullopt}).toString(), "Devices(devices=[], defaultId=null)");
    EXPECT_EQ((Devices{{{"A", "B"}, {"C", "D"}}, "A"}).toString(),
              "Devices(devices=[DeviceInfo(id=A, name=B), DeviceInfo(id=C, name=D)], defaultId=A)");
}

}  // namespace
