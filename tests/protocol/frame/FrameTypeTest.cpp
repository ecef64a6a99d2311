/*
 * Checks that the five FrameType entries have type codes 0 to 4 and their names, and that only
 * REQUEST and RESPONSE carry a request id. It also checks that fromTypeCode maps each code back to
 * its entry, while other bytes, including those that are negative as int8_t, give std::nullopt.
 */
#include <gtest/gtest.h>

#include "mac/protocol/frame/FrameType.h"

namespace {

using mic::protocol::FrameType;

TEST(FrameType, EntriesCarryTheirTypeByteAndRequestIdFlag) {
    struct Case {
        FrameType type;
        std::int8_t typeCode;
        bool hasRequestId;
        const char* name;
    };
    const Case cases[] = {
        {FrameType::REQUEST, 0, true, "REQUEST"}, {FrameType::RESPONSE, 1, true, "RESPONSE"},
        {FrameType::EVENT, 2, false, "EVENT"},    {FrameType::AUDIO, 3, false, "AUDIO"},
        {FrameType::PING, 4, false, "PING"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.typeCode));
        EXPECT_EQ(c.type.typeCode(), c.typeCode);
        EXPECT_EQ(c.type.hasRequestId(), c.hasRequestId);
        EXPECT_EQ(c.type.name(), c.name);
        const std::optional<FrameType> found =
            FrameType::fromTypeCode(static_cast<std::uint8_t>(c.typeCode));
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(*found, c.type);
    }
}

TEST(FrameType, OtherBytesNameNoType) {
    // 0x80 and 0xff are -128 and -1 as int8_t, and they match no entry either.
    for (int byte : {5, 0x7f, 0x80, 0xff}) {
        SCOPED_TRACE(byte);
        EXPECT_FALSE(FrameType::fromTypeCode(static_cast<std::uint8_t>(byte)).has_value());
    }
}

}  // namespace
