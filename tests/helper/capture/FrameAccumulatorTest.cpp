/*
 * Tests FrameAccumulator, which gathers pushed byte pieces and hands each whole frame of a fixed
 * size to a callback, keeping the leftover bytes until more arrive. Inputs come from stream(),
 * whose bytes show their position, so each collected frame is checked against the matching slice
 * of one continuous input. Other tests check that scribbling on a delivered frame reaches neither
 * later frames nor held bytes, and that frame sizes outside 1 to protocol::MAX_FRAME_SIZE are
 * refused when the accumulator is built.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "mac/helper/capture/FrameAccumulator.h"
#include "mac/protocol/frame/FrameReader.h"

namespace mic::helper {
namespace {

using protocol::Bytes;

// A stream whose every byte tells its position (modulo a prime, so that no frame or piece size used
// here lines up with the pattern): a gap, an overlap or a reordering shows in the frames.
Bytes stream(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i % 251);
    }
    return bytes;
}

// A frame callback that keeps a copy of every frame in `frames`, as a callee must.
FrameAccumulator::OnFrame collect(std::vector<Bytes>& frames) {
    // The span lasts only for the call, so each frame is copied out into its own vector.
    return [&frames](std::span<const std::uint8_t> frame) {
        frames.emplace_back(frame.begin(), frame.end());
    };
}

struct SplitCase {
    const char* name;
    std::int32_t frameBytes;
    std::vector<std::size_t> pieces;
    std::vector<std::int32_t> filledAfter;  // After each piece.
    std::vector<std::size_t> framesAfter;   // Frames handed out in all, after each piece.
};

TEST(FrameAccumulator, SplitsPiecesIntoWholeFrames) {
    // Traced for "3000 then 840 bytes" at 1920: the first piece gives one frame and keeps 1080;
    // 1080 + 840 = 1920 makes the second frame and leaves 0. For 40-byte frames, 130 = 3 × 40 +
    // 10, and 10 + 30 completes a fourth.
    const SplitCase cases[] = {
        {"one piece of exactly one frame", 1920, {1920}, {0}, {1}},
        {"a partial frame waits", 1920, {1000}, {1000}, {0}},
        {"3000 then 840 bytes", 1920, {3000, 840}, {1080, 0}, {1, 2}},
        {"two frames and 5 bytes in one piece", 1920, {2 * 1920 + 5}, {5}, {2}},
        {"several frames per piece, then the rest", 40, {130, 30}, {10, 0}, {3, 4}},
        {"byte by byte", 3, {1, 1, 1, 1}, {1, 2, 0, 1}, {0, 0, 1, 1}},
        {"an empty piece changes nothing", 8, {5, 0, 3}, {5, 5, 0}, {0, 0, 1}},
        {"frames of one byte", 1, {3}, {0}, {3}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> frames;
        FrameAccumulator accumulator(c.frameBytes, collect(frames));
        std::size_t total = 0;
        for (std::size_t piece : c.pieces) {
            total += piece;
        }
        // One continuous stream cut into the pieces, so frame f must equal bytes f × size up to (f
        // + 1) × size of it.
        const Bytes input = stream(total);
        std::size_t offset = 0;
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            accumulator.push(std::span(input).subspan(offset, c.pieces[i]));
            offset += c.pieces[i];
            // filled() counts the bytes held toward the next frame.
            EXPECT_EQ(accumulator.filled(), c.filledAfter[i]) << "after piece " << i;
            EXPECT_EQ(frames.size(), c.framesAfter[i]) << "after piece " << i;
        }
        const auto size = static_cast<std::size_t>(c.frameBytes);
        for (std::size_t f = 0; f < frames.size(); ++f) {
            SCOPED_TRACE("frame " + std::to_string(f));
            const Bytes expected(input.begin() + static_cast<std::ptrdiff_t>(f * size),
                                 input.begin() + static_cast<std::ptrdiff_t>((f + 1) * size));
            EXPECT_EQ(frames[f], expected);
        }
    }
}

TEST(FrameAccumulator, EachFrameIsANewArray) {
    std::vector<Bytes> frames;
    FrameAccumulator accumulator(4, collect(frames));
    const Bytes input = stream(10);
    // Six bytes at frame size 4: one frame goes out and 2 bytes stay held.
    accumulator.push(std::span(input).first(6));
    ASSERT_EQ(frames.size(), 1u);
    // The callee owns its frame: scribbling on it reaches neither a later frame nor the bytes
    // still gathered for one.
    std::fill(frames[0].begin(), frames[0].end(), std::uint8_t{0xEE});
    // The last 4 bytes join the 2 held ones: a second frame of input bytes 4 to 7, with 2 bytes
    // left held.
    accumulator.push(std::span(input).subspan(6));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], Bytes(4, 0xEE));
    EXPECT_EQ(frames[1], Bytes(input.begin() + 4, input.begin() + 8));
    EXPECT_NE(frames[0].data(), frames[1].data());
}

TEST(FrameAccumulator, RefusesFrameSizesNoReaderCouldTake) {
    // MAX_FRAME_SIZE + 1 is the first size above the accepted range; zero, negatives and both
    // int32 limits are refused as well.
    const auto max = static_cast<std::int32_t>(protocol::MAX_FRAME_SIZE);
    const std::int32_t refused[] = {0,
                                    -1,
                                    -1920,
                                    max + 1,
                                    std::numeric_limits<std::int32_t>::max(),
                                    std::numeric_limits<std::int32_t>::min()};
    for (std::int32_t frameBytes : refused) {
        SCOPED_TRACE(frameBytes);
        bool called = false;
        EXPECT_THROW(FrameAccumulator(frameBytes,
                                      [&called](std::span<const std::uint8_t>) { called = true; }),
                     std::invalid_argument);
        // The constructor throws before any frame could reach the callback.
        EXPECT_FALSE(called);
    }
}

TEST(FrameAccumulator, AcceptsTheSmallestAndLargestFrame) {
    // Both ends of the accepted range, each filled by exactly one push of its own size.
    for (std::int32_t frameBytes : {1, static_cast<std::int32_t>(protocol::MAX_FRAME_SIZE)}) {
        SCOPED_TRACE(frameBytes);
        std::vector<Bytes> frames;
        FrameAccumulator accumulator(frameBytes, collect(frames));
        const Bytes input = stream(static_cast<std::size_t>(frameBytes));
        accumulator.push(input);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0], input);
        EXPECT_EQ(accumulator.filled(), 0);
    }
}

}  // namespace
}  // namespace mic::helper
