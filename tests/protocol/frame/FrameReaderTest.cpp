/*
 * Feeds hex-spelt wire bytes through FakeRawSource, BufferedSource and FrameReader, and compares
 * one described line per frame plus a final "end" or error line. As the cases show, a frame is a
 * type byte, then a four-byte big-endian request id for REQUEST and RESPONSE only, then a
 * four-byte big-endian signed length and that many payload bytes. Every case runs with pieces of
 * 1, 3 and 4096 bytes, so the result must not depend on how the stream is split. A stream that
 * ends inside a frame reads as the end, while an unknown type or an out-of-range length throws
 * ProtocolException.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mac/io/BufferedSource.h"
#include "mac/protocol/exception/ProtocolException.h"
#include "mac/protocol/frame/FrameReader.h"
#include "tests/support/FakeRawSource.h"
#include "tests/support/Hex.h"

namespace {

using mic::io::BufferedSource;
using mic::protocol::Frame;
using mic::protocol::FrameReader;
using mic::protocol::FrameType;
using mic::protocol::MAX_FRAME_SIZE;
using mic::protocol::ProtocolError;
using mic::protocol::ProtocolException;
using mic::test::bytes;
using mic::test::FakeRawSource;
using mic::test::hex;

std::string describe(const Frame& frame) {
    switch (frame.type().entry()) {
        case FrameType::REQUEST:
            // Request and response lines show the id taken from the member, so a wrong id field
            // shows up as a different line.
            return "request " + std::to_string(std::get<Frame::Request>(frame.member()).requestId) +
                   ": " + hex(frame.payload());
        case FrameType::RESPONSE:
            return "response " +
                   std::to_string(std::get<Frame::Response>(frame.member()).requestId) + ": " +
                   hex(frame.payload());
        case FrameType::EVENT:
            return "event: " + hex(frame.payload());
        case FrameType::AUDIO:
            return "audio: " + hex(frame.payload());
        case FrameType::PING:
            return std::get<Frame::Ping>(frame.member()).toString();
    }
    // This is reached only for an entry outside the five cases above.
    return "?";
}

// Reads frames until the reader reports the end or throws; the last line says which.
std::vector<std::string> readAll(const std::vector<std::uint8_t>& wire, std::size_t piece) {
    // The raw source hands out the wire in pieces of at most `piece` bytes.
    FakeRawSource raw(wire, piece);
    BufferedSource source(raw);
    FrameReader reader(source);
    std::vector<std::string> lines;
    try {
        // read() gives std::nullopt at the end of the stream, which ends the loop.
        while (std::optional<Frame> frame = reader.read()) {
            lines.push_back(describe(*frame));
        }
        lines.push_back("end");
    } catch (const ProtocolException& e) {
        // The line has the form "NAME: message", matching expected lines such as
        // "UNKNOWN_FRAME_TYPE: Unknown frame type 5.".
        lines.push_back(std::string(e.error().name()) + ": " + e.message());
    }
    return lines;
}

struct Case {
    const char* wire;
    std::vector<std::string> frames;
};

void expectFrames(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        // A piece size of 1 splits every field, 3 splits each four-byte field across reads, and
        // 4096 delivers each case whole.
        for (std::size_t piece : {1u, 3u, 4096u}) {
            SCOPED_TRACE(std::string(c.wire) + " in pieces of " + std::to_string(piece));
            EXPECT_EQ(readAll(bytes(c.wire), piece), c.frames);
        }
    }
}

TEST(FrameReader, ReadsEveryFrameKind) {
    expectFrames({
        {"04 00 00 00 00", {"Ping", "end"}},
        {"00 00 00 00 07 00 00 00 03 01 02 03", {"request 7: 01 02 03", "end"}},
        {"01 ff ff ff ff 00 00 00 00", {"response -1: ", "end"}},
        {"02 00 00 00 00", {"event: ", "end"}},
        {"03 00 00 00 02 fe ff", {"audio: fe ff", "end"}},
    });
}

TEST(FrameReader, DropsWhatAPingCarries) {
    expectFrames({
        {"04 00 00 00 03 01 02 03  02 00 00 00 01 aa", {"Ping", "event: aa", "end"}},
    });
}

TEST(FrameReader, ReadsFramesBackToBack) {
    expectFrames({
        {"04 00 00 00 00  00 00 00 00 03 00 00 00 01 80  01 00 00 00 03 00 00 00 00",
         {"Ping", "request 3: 80", "response 3: ", "end"}},
    });
}

// However the stream ends inside a frame, it is the end of the stream, never an error.
TEST(FrameReader, StreamThatEndsInsideAFrameIsTheEnd) {
    // For example, "02 00 00 00 05 01 02" stops after 2 of 5 payload bytes, and "01 00 00 00 07 00
    // 00" stops inside the length field.
    expectFrames({
        {"", {"end"}},
        {"00", {"end"}},
        {"00 00 00", {"end"}},
        {"01 00 00 00 07 00 00", {"end"}},
        {"02 00 00", {"end"}},
        {"02 00 00 00 05 01 02", {"end"}},
        {"04 00 00 00 00  03 00 00", {"Ping", "end"}},
    });
}

// The type byte is read as int8_t, so 0x80 is reported as -128 and 0xff as -1.
TEST(FrameReader, RefusesUnknownTypeBytesWithTheSignedByte) {
    expectFrames({
        {"05 00 00 00 00", {"UNKNOWN_FRAME_TYPE: Unknown frame type 5."}},
        {"7f", {"UNKNOWN_FRAME_TYPE: Unknown frame type 127."}},
        {"80", {"UNKNOWN_FRAME_TYPE: Unknown frame type -128."}},
        {"ff", {"UNKNOWN_FRAME_TYPE: Unknown frame type -1."}},
        {"04 00 00 00 00  06", {"Ping", "UNKNOWN_FRAME_TYPE: Unknown frame type 6."}},
    });
}

// The length is a signed 32-bit value. 00 10 00 01 is 1048577, one above the bound, and ff ff ff
// ff (-1) and 80 00 00 00 (the lowest value) are refused as well. The last case has request id 9
// and length 2147483647.
TEST(FrameReader, RefusesLengthsBeyondTheBoundAsSignedDetail) {
    expectFrames({
        {"03 00 10 00 01", {"FRAME_SIZE_OUT_OF_BOUNDS: Frame size 1048577 is out of bounds."}},
        {"02 ff ff ff ff", {"FRAME_SIZE_OUT_OF_BOUNDS: Frame size -1 is out of bounds."}},
        {"04 80 00 00 00", {"FRAME_SIZE_OUT_OF_BOUNDS: Frame size -2147483648 is out of bounds."}},
        {"00 00 00 00 09 7f ff ff ff",
         {"FRAME_SIZE_OUT_OF_BOUNDS: Frame size 2147483647 is out of bounds."}},
    });
}

// A malformed header is reported from what has arrived: nothing after the faulty field is awaited.
TEST(FrameReader, FailsBeforeAwaitingAnythingAfterTheFaultyField) {
    struct Failing {
        const char* header;
        std::size_t consumed;
    };
    // The consumed counts are the header up to the faulty field: the type byte alone (1), type
    // plus length (5), and type, id and length (1 + 4 + 4 = 9).
    for (const Failing& c : {Failing{"05", 1}, Failing{"03 00 10 00 01", 5},
                             Failing{"01 00 00 00 01 ff ff ff ff", 9}}) {
        SCOPED_TRACE(c.header);
        std::vector<std::uint8_t> wire = bytes(c.header);
        // With 100 zero bytes after the header, a reader that went on reading would find data
        // instead of the end, so delivered() would rise above the expected count.
        wire.resize(wire.size() + 100, 0x00);
        // One-byte pieces make delivered() count exactly the bytes the reader asked for.
        FakeRawSource raw(wire, 1);
        BufferedSource source(raw);
        FrameReader reader(source);
        EXPECT_THROW(reader.read(), ProtocolException);
        EXPECT_EQ(raw.delivered(), c.consumed);
    }
}

TEST(FrameReader, AcceptsThePayloadBoundItself) {
    std::vector<std::uint8_t> wire = bytes("03 00 10 00 00");
    // The header's length 00 10 00 00 equals MAX_FRAME_SIZE, and exactly that many 0x5a bytes
    // follow.
    wire.resize(wire.size() + MAX_FRAME_SIZE, 0x5a);
    wire.push_back(0x04);  // A ping header follows, cut short.
    // At 70000 bytes per piece, the 1048582-byte wire arrives in 15 reads, so the payload spans
    // many of them.
    FakeRawSource raw(wire, 70000);
    BufferedSource source(raw);
    FrameReader reader(source);
    const std::optional<Frame> frame = reader.read();
    ASSERT_TRUE(frame.has_value());
    ASSERT_EQ(frame->type(), FrameType::AUDIO);
    EXPECT_EQ(frame->payload().size(), MAX_FRAME_SIZE);
    // Checking the last byte shows the payload is not cut short.
    EXPECT_EQ(frame->payload().back(), 0x5a);
    // The lone 0x04 is a ping type with no length after it, so it reads as the end, not as an
    // error.
    EXPECT_FALSE(reader.read().has_value());
}

TEST(FrameReader, ZeroLengthFrameIsCompleteAtItsHeader) {
    // With one-byte pieces and no bytes after the header, the frame comes back without any payload
    // read.
    FakeRawSource raw(bytes("02 00 00 00 00"), 1);
    BufferedSource source(raw);
    FrameReader reader(source);
    const std::optional<Frame> frame = reader.read();
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->type(), FrameType::EVENT);
    EXPECT_TRUE(frame->payload().empty());
}

}  // namespace
