/*
 * Checks BufferedSource over a RawSource: request(n) keeps reading until n bytes are buffered or
 * the source ends, and readByte, readInt and readByteArray then take bytes from the buffer without
 * reading more. FakeRawSource hands out its bytes in pieces of a given size and records the count
 * of each read. The tests cover piece sizes from 1 to 4096, big-endian signed integers, zero and
 * negative counts, reads past the buffered bytes, and a source that returns 0.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "mac/io/BufferedSource.h"
#include "tests/support/FakeRawSource.h"
#include "tests/support/Hex.h"

namespace {

using mic::io::Buffer;
using mic::io::BufferedSource;
using mic::test::bytes;
using mic::test::FakeRawSource;
using mic::test::hex;

// Whatever the pieces the raw source hands out, a wait for n bytes gathers them with repeated
// reads, and the reads then see the bytes in stream order.
TEST(BufferedSource, GathersPiecesUntilTheRequestIsMet) {
    for (std::size_t piece : {1u, 2u, 3u, 5u, 4096u}) {
        SCOPED_TRACE(piece);
        FakeRawSource raw(bytes("07 ff ff ff fe 01 02 03 04 05"), piece);
        BufferedSource source(raw);
        // The first five bytes are 07 and then ff ff ff fe, which reads as -2; the second request
        // covers the last five bytes.
        ASSERT_TRUE(source.request(5));
        EXPECT_EQ(source.readByte(), 0x07);
        EXPECT_EQ(source.readInt(), -2);
        ASSERT_TRUE(source.request(5));
        EXPECT_EQ(hex(source.readByteArray(5)), "01 02 03 04 05");
        // At the end of input the request fails instead of throwing, and every raw read asked for
        // a positive count.
        EXPECT_FALSE(source.request(1));
        for (std::int64_t count : raw.requests()) {
            EXPECT_GT(count, 0);
        }
    }
}

TEST(BufferedSource, FailedRequestConsumesNothing) {
    FakeRawSource raw(bytes("01 02 03"), 1);
    BufferedSource source(raw);
    // Four bytes are not there, so the request fails, but the three it pulled in stay buffered and
    // request(3) then succeeds with no new data.
    EXPECT_FALSE(source.request(4));
    EXPECT_EQ(raw.delivered(), 3u);
    ASSERT_TRUE(source.request(3));
    EXPECT_EQ(hex(source.readByteArray(3)), "01 02 03");
}

TEST(BufferedSource, RequestForNothingDoesNotTouchTheRawSource) {
    FakeRawSource raw(bytes(""));
    BufferedSource source(raw);
    // A zero request is already met, so no raw read happens at all.
    EXPECT_TRUE(source.request(0));
    EXPECT_TRUE(raw.requests().empty());
    EXPECT_TRUE(source.readByteArray(0).empty());
}

TEST(BufferedSource, ReadsBigEndianSignedIntegers) {
    struct Case {
        const char* wire;
        std::int32_t value;
    };
    // 80 00 00 00 is the sign bit alone, the most negative int32, and 7f ff ff ff is the largest.
    const Case cases[] = {
        {"00 00 00 07", 7},
        {"ff ff ff ff", -1},
        {"80 00 00 00", std::numeric_limits<std::int32_t>::min()},
        {"7f ff ff ff", std::numeric_limits<std::int32_t>::max()},
        {"00 10 00 00", 1048576},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wire);
        FakeRawSource raw(bytes(c.wire));
        BufferedSource source(raw);
        ASSERT_TRUE(source.request(4));
        EXPECT_EQ(source.readInt(), c.value);
    }
}

TEST(BufferedSource, ReadingPastTheRequestedBytesIsALogicError) {
    FakeRawSource raw(bytes("01 02 03 04 05"), 2);
    BufferedSource source(raw);
    ASSERT_TRUE(source.request(1));
    // The raw source handed out two bytes; the third is not buffered yet.
    EXPECT_THROW(source.readInt(), std::out_of_range);
    EXPECT_THROW(source.readByteArray(3), std::out_of_range);
    // The refused reads took nothing, so both bytes are still there; after this the buffer is
    // empty and readByte throws.
    EXPECT_EQ(hex(source.readByteArray(2)), "01 02");
    EXPECT_THROW(source.readByte(), std::out_of_range);
}

TEST(BufferedSource, RefusesNegativeCounts) {
    FakeRawSource raw(bytes("01"));
    BufferedSource source(raw);
    // Negative counts throw std::invalid_argument rather than being treated as zero.
    EXPECT_THROW(source.request(-1), std::invalid_argument);
    EXPECT_THROW(source.readByteArray(-1), std::invalid_argument);
}

// A raw source that wrongly answers 0 to a positive request must end the wait, not spin in it.
TEST(BufferedSource, ZeroFromTheRawSourceEndsTheWait) {
    struct Silent : mic::io::RawSource {
        std::int64_t readAtMostTo(Buffer&, std::int64_t) override {
            ++calls;
            return 0;
        }
        void close() override {}
        int calls = 0;
    } raw;
    BufferedSource source(raw);
    EXPECT_FALSE(source.request(1));
    // One call only: the source is asked once, and its 0 ends the request as failed.
    EXPECT_EQ(raw.calls, 1);
}

}  // namespace
