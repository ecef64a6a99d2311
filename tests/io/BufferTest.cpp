/*
 * Checks Buffer as a byte queue: appends go to the back, consume and take remove from the front,
 * and reserve with commit writes into spare room in place. Interleaved appends of up to 64 KiB and
 * removals check that order survives growth and compaction. Removals or commits past the available
 * bytes must throw std::out_of_range and leave the contents unchanged.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "mac/io/Buffer.h"
#include "tests/support/Hex.h"

namespace {

using mic::io::Buffer;
using mic::test::bytes;
using mic::test::hex;

TEST(Buffer, IsFirstInFirstOut) {
    Buffer buffer;
    EXPECT_TRUE(buffer.empty());
    buffer.append(bytes("01 02 03"));
    buffer.append(bytes("04"));
    EXPECT_EQ(buffer.size(), 4u);
    EXPECT_EQ(hex(buffer.readable()), "01 02 03 04");
    buffer.consume(2);
    EXPECT_EQ(hex(buffer.readable()), "03 04");
    // take removes the bytes and also returns them, unlike consume.
    EXPECT_EQ(buffer.take(1), bytes("03"));
    EXPECT_EQ(hex(buffer.readable()), "04");
    buffer.consume(1);
    EXPECT_TRUE(buffer.empty());
}

TEST(Buffer, ReserveAndCommitAppendInPlace) {
    Buffer buffer;
    buffer.append(bytes("aa"));
    // reserve may hand out more room than asked for; only commit(2) makes bytes readable, so the
    // third reserved byte is never seen.
    std::span<std::uint8_t> room = buffer.reserve(3);
    ASSERT_GE(room.size(), 3u);
    room[0] = 0x01;
    room[1] = 0x02;
    buffer.commit(2);
    EXPECT_EQ(hex(buffer.readable()), "aa 01 02");
}

// Interleaved appends and consumes of many sizes keep every byte, in order, whether the buffer
// compacts or grows underneath.
TEST(Buffer, KeepsOrderAcrossGrowthAndCompaction) {
    const std::vector<std::size_t> steps{1, 7, 8191, 3, 20000, 5, 65536, 2, 9000};
    Buffer buffer;
    std::vector<std::uint8_t> expected;
    std::uint8_t counter = 0;
    for (std::size_t step : steps) {
        SCOPED_TRACE(step);
        std::vector<std::uint8_t> chunk(step);
        for (auto& byte : chunk) {
            byte = counter++;
        }
        buffer.append(chunk);
        expected.insert(expected.end(), chunk.begin(), chunk.end());
        // Dropping a third each round keeps bytes in the buffer while its front moves: after the
        // first step 1 byte is held and 0 are dropped; after 7 more there are 8, so 2 go and 6
        // stay.
        const std::size_t drop = expected.size() / 3;
        EXPECT_EQ(buffer.take(drop),
                  std::vector<std::uint8_t>(expected.begin(), expected.begin() + drop));
        expected.erase(expected.begin(), expected.begin() + drop);
        ASSERT_EQ(buffer.size(), expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.readable().begin()));
    }
}

TEST(Buffer, RefusesToGoPastItsBytes) {
    Buffer buffer;
    buffer.append(bytes("01 02"));
    EXPECT_THROW(buffer.consume(3), std::out_of_range);
    EXPECT_THROW(buffer.take(3), std::out_of_range);
    const std::size_t room = buffer.reserve(1).size();
    // room + 1 is one past what reserve gave, so commit must refuse it even though only 1 byte was
    // asked for.
    EXPECT_THROW(buffer.commit(room + 1), std::out_of_range);
    // None of the three refused calls added or removed a byte.
    EXPECT_EQ(hex(buffer.readable()), "01 02");
}

}  // namespace
