/*
 * Checks FrameWriter's byte layout for each frame kind: a one-byte type, a four-byte big-endian
 * request id for requests and responses only, a four-byte big-endian payload length, then the
 * payload. Every write goes through a BufferedSink onto a FakeRawSink, and the test compares that
 * sink's received bytes and flush points against hex. The last test feeds those bytes to
 * FrameReader to show that writer and reader agree.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mac/io/BufferedSink.h"
#include "mac/io/BufferedSource.h"
#include "mac/protocol/frame/FrameReader.h"
#include "mac/protocol/frame/FrameWriter.h"
#include "tests/support/FakeRawSink.h"
#include "tests/support/FakeRawSource.h"
#include "tests/support/Hex.h"

namespace {

using mic::io::BufferedSink;
using mic::io::BufferedSource;
using mic::protocol::Frame;
using mic::protocol::FrameReader;
using mic::protocol::FrameWriter;
using mic::protocol::MAX_FRAME_SIZE;
using mic::test::bytes;
using mic::test::FakeRawSink;
using mic::test::FakeRawSource;
using mic::test::hex;

TEST(FrameWriter, WritesEveryFrameKind) {
    struct Case {
        Frame frame;
        const char* wire;
    };
    // The type bytes are 00 request, 01 response, 02 event, 03 audio and 04 ping. The response id
    // -1 goes out as its two's-complement bytes ff ff ff ff.
    const Case cases[] = {
        {Frame::Ping{}, "04 00 00 00 00"},
        {Frame::Request{bytes("01 02 03"), 7}, "00 00 00 00 07 00 00 00 03 01 02 03"},
        {Frame::Response{{}, -1}, "01 ff ff ff ff 00 00 00 00"},
        {Frame::Event{{}}, "02 00 00 00 00"},
        {Frame::Audio{bytes("fe ff")}, "03 00 00 00 02 fe ff"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wire);
        FakeRawSink raw;
        BufferedSink sink(raw);
        FrameWriter(sink).write(c.frame);
        EXPECT_EQ(hex(raw.received()), c.wire);
        // wireSize must predict the exact count written, e.g. 1 + 4 + 4 + 3 = 12 bytes for the
        // request above.
        EXPECT_EQ(FrameWriter::wireSize(c.frame), raw.received().size());
    }
}

// Each frame is flushed as soon as it is written, long ones included.
TEST(FrameWriter, FlushesEveryFrame) {
    FakeRawSink raw(1000);
    BufferedSink sink(raw);
    FrameWriter writer(sink);
    writer.write(Frame::Ping{});
    writer.write(Frame::Audio{std::vector<std::uint8_t>(1920, 0x11)});
    writer.write(Frame::Response{bytes("aa"), 9});
    // Flush points are cumulative byte counts: the ping is 5 bytes, the audio frame 5 + 1920, and
    // the response 1 + 4 + 4 + 1 = 10.
    EXPECT_EQ(raw.flushedAt(), (std::vector<std::size_t>{5, 5 + 5 + 1920, 5 + 5 + 1920 + 10}));
    // The audio header starts at offset 5; 1920 is 0x780, so its length field reads 00 00 07 80.
    EXPECT_EQ(hex(std::span(raw.received()).subspan(5, 5)), "03 00 00 07 80");
}

// The writer leaves the bound to readers: an oversized payload goes out whole.
TEST(FrameWriter, WritesPayloadsBeyondTheReadersBound) {
    FakeRawSink raw(1 << 20);
    BufferedSink sink(raw);
    FrameWriter(sink).write(Frame::Audio{std::vector<std::uint8_t>(MAX_FRAME_SIZE + 1, 0x22)});
    ASSERT_EQ(raw.received().size(), 5 + MAX_FRAME_SIZE + 1);
    // The length field 00 10 00 01 is 1048577, one past the bound, written unchanged.
    EXPECT_EQ(hex(std::span(raw.received()).first(5)), "03 00 10 00 01");
    EXPECT_EQ(raw.received().back(), 0x22);
}

TEST(FrameWriter, PassesTheSinksFailureOn) {
    FakeRawSink raw(2);
    // Only four bytes get through before the sink throws. The exception leaves write, and the
    // fifth header byte and the payload never arrive.
    raw.failAfter(4);
    BufferedSink sink(raw);
    EXPECT_THROW(FrameWriter(sink).write(Frame::Event{bytes("01 02 03")}), FakeRawSink::Failure);
    EXPECT_EQ(hex(raw.received()), "02 00 00 00");
}

TEST(FrameWriter, WhatItWritesReadsBackAsTheSameFrames) {
    // The ids are the int32 extremes, so the sign and all four bytes must survive the round trip.
    const std::vector<Frame> frames{
        Frame::Request{bytes("01"), 2147483647},
        Frame::Response{bytes("02 03"), -2147483647 - 1},
        Frame::Event{bytes("04")},
        Frame::Audio{std::vector<std::uint8_t>(9000, 5)},
        Frame::Ping{},
    };
    FakeRawSink raw(777);
    BufferedSink sink(raw);
    FrameWriter writer(sink);
    for (const Frame& frame : frames) {
        writer.write(frame);
    }
    FakeRawSource rawSource(raw.received(), 333);
    BufferedSource source(rawSource);
    FrameReader reader(source);
    for (const Frame& expected : frames) {
        const std::optional<Frame> frame = reader.read();
        ASSERT_TRUE(frame.has_value());
        EXPECT_EQ(frame->type(), expected.type());
        EXPECT_EQ(hex(frame->payload()), hex(expected.payload()));
        // Only request and response frames carry an id; the lambda picks it from whichever of the
        // two members the frame holds.
        if (expected.type().hasRequestId()) {
            const auto id = [](const Frame& f) {
                return f.type() == mic::protocol::FrameType::REQUEST
                           ? std::get<Frame::Request>(f.member()).requestId
                           : std::get<Frame::Response>(f.member()).requestId;
            };
            EXPECT_EQ(id(*frame), id(expected));
        }
    }
    // Once every written frame has been read, the reader reports the end of the stream with an
    // empty optional.
    EXPECT_FALSE(reader.read().has_value());
}

}  // namespace
