/*
 * Checks that BufferedSink gathers bytes and integers and passes them to its RawSink in stream
 * order, but only when a block fills or flush() is called. flush() must also flush the raw sink
 * when there is nothing to write. FakeRawSink records the count of each write, the bytes it
 * received and the byte total at each flush, and once failAfter is set it throws
 * FakeRawSink::Failure.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "mac/io/BufferedSink.h"
#include "tests/support/FakeRawSink.h"
#include "tests/support/Hex.h"

namespace {

using mic::io::BufferedSink;
using mic::test::bytes;
using mic::test::FakeRawSink;
using mic::test::hex;

TEST(BufferedSink, HoldsSmallWritesUntilFlush) {
    FakeRawSink raw(2);
    BufferedSink sink(raw);
    sink.writeByte(0x01);
    // writeInt writes four bytes big-endian, so 7 gives 00 00 00 07 and -1 gives ff ff ff ff.
    sink.writeInt(7);
    sink.writeInt(-1);
    sink.write(bytes("aa bb"));
    EXPECT_TRUE(raw.received().empty());
    sink.flush();
    EXPECT_EQ(hex(raw.received()), "01 00 00 00 07 ff ff ff ff aa bb");
    // All 11 bytes reach the raw sink in one write at the flush, which then flushes it at a total
    // of 11.
    EXPECT_EQ(raw.writes(), (std::vector<std::int64_t>{11}));
    EXPECT_EQ(raw.flushedAt(), (std::vector<std::size_t>{11}));
}

TEST(BufferedSink, FlushOfNothingStillFlushesTheRawSink) {
    FakeRawSink raw;
    BufferedSink sink(raw);
    sink.flush();
    EXPECT_TRUE(raw.writes().empty());
    EXPECT_EQ(raw.flushedAt(), (std::vector<std::size_t>{0}));
}

// A long write hands whole blocks to the raw sink as they fill, the rest at the flush, and the
// raw sink always gets bytes from the front of the buffer in stream order.
TEST(BufferedSink, HandsFullBlocksOnBeforeTheFlush) {
    // Three whole blocks plus 100 bytes, written after a leading byte, so 101 bytes stay buffered
    // past the last block boundary until the flush.
    constexpr std::size_t kTotal = 3 * BufferedSink::kBlockSize + 100;
    std::vector<std::uint8_t> data(kTotal);
    for (std::size_t i = 0; i < kTotal; ++i) {
        data[i] = static_cast<std::uint8_t>(i * 7);
    }
    FakeRawSink raw(1000);
    BufferedSink sink(raw);
    sink.writeByte(0x03);
    sink.write(data);
    EXPECT_EQ(raw.received().size(), 3 * BufferedSink::kBlockSize);
    // Full blocks are passed on without flushing the raw sink; only flush() does that.
    EXPECT_TRUE(raw.flushedAt().empty());
    sink.flush();
    ASSERT_EQ(raw.received().size(), kTotal + 1);
    EXPECT_EQ(raw.received()[0], 0x03);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), raw.received().begin() + 1));
    EXPECT_EQ(raw.flushedAt(), (std::vector<std::size_t>{kTotal + 1}));
}

TEST(BufferedSink, PassesTheRawSinksFailureOnWithEarlierBytesSent) {
    FakeRawSink raw(2);
    raw.failAfter(3);
    BufferedSink sink(raw);
    sink.write(bytes("01 02 03 04 05"));
    // The failure passes through flush unchanged; the raw sink keeps the three bytes it took and
    // is never flushed.
    EXPECT_THROW(sink.flush(), FakeRawSink::Failure);
    EXPECT_EQ(hex(raw.received()), "01 02 03");
    EXPECT_TRUE(raw.flushedAt().empty());
}

}  // namespace
