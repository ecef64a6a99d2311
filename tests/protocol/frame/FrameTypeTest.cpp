#include <gtest/gtest.h>

#include "mac/protocol/frame/FrameType.h"

namespace {

using mic::protocol::FrameType;

TEST(FrameType, EntriesCarryTheirTypeByteAndRequestIdFlag) {
    struct Case {
        FrameType type;
        std::int8_t typeCode;
        bool hasRequestId;
    };
    const Case cases[] = {
        {FrameType::REQUEST, 0, true}, {FrameType::RESPONSE, 1, true}, {FrameType::EVENT, 2, false},
        {FrameType::AUDIO, 3, false},  {FrameType::PING, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.typeCode));
        EXPECT_EQ(c.type.typeCode(), c.typeCode);
        EXPECT_EQ(c.type.hasRequestId(), c.hasRequestId);
        const std::optional<FrameType> found =
            FrameType::fromTypeCode(static_cast<std::uint8_t>(c.typeCode));
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(*found, c.type);
    }
}

TEST(FrameType, OtherBytesNameNoType) {
    for (int byte : {5, 0x7f, 0x80, 0xff}) {
        SCOPED_TRACE(byte);
        EXPECT_FALSE(FrameType::fromTypeCode(static_cast<std::uint8_t>(byte)).has_value());
    }
}

}  // namespace
