// Fuzzes FrameReader::read over arbitrary bytes, handed out in pieces of a size the input picks.
// Every frame read must respect the size bound, and what is read, written again with FrameWriter,
// must read back as the same frames. Built twice: fuzz_frame_reader with small inputs, and
// fuzz_frame_reader_bound with inputs a little over a megabyte (frame_reader_bound.flags raises
// -max_len, and its seeds sit at the bound), so frames at the 1 MiB payload bound and just past it
// are fuzzed too.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <variant>
#include <vector>

#include "mac/io/BufferedSink.h"
#include "mac/io/BufferedSource.h"
#include "mac/protocol/exception/ProtocolException.h"
#include "mac/protocol/frame/FrameReader.h"
#include "mac/protocol/frame/FrameWriter.h"
#include "tests/support/FakeRawSink.h"
#include "tests/support/FakeRawSource.h"

namespace {

using mic::protocol::Frame;
using mic::protocol::FrameReader;
using mic::protocol::FrameType;

std::vector<Frame> readFrames(std::vector<std::uint8_t> wire, std::size_t piece) {
    mic::test::FakeRawSource raw(std::move(wire), piece);
    mic::io::BufferedSource source(raw);
    FrameReader reader(source);
    std::vector<Frame> frames;
    try {
        while (std::optional<Frame> frame = reader.read()) {
            if (frame->payload().size() > mic::protocol::MAX_FRAME_SIZE) {
                std::abort();
            }
            frames.push_back(std::move(*frame));
        }
    } catch (const mic::protocol::ProtocolException&) {
        // A malformed header ends the stream; what was read before it stands.
    }
    return frames;
}

std::int32_t requestIdOf(const Frame& frame) {
    if (frame.type() == FrameType::REQUEST) {
        return std::get<Frame::Request>(frame.member()).requestId;
    }
    if (frame.type() == FrameType::RESPONSE) {
        return std::get<Frame::Response>(frame.member()).requestId;
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte picks how the raw source and the raw sink cut the stream into pieces.
    constexpr std::size_t kPieces[] = {1, 2, 3, 5, 8, 64, 512, 4096};
    const std::vector<Frame> frames = readFrames({data + 1, data + size}, kPieces[data[0] & 7]);

    mic::test::FakeRawSink raw(kPieces[(data[0] >> 3) & 7]);
    mic::io::BufferedSink sink(raw);
    mic::protocol::FrameWriter writer(sink);
    for (const Frame& frame : frames) {
        writer.write(frame);
    }
    const std::vector<Frame> again = readFrames(raw.received(), 4096);
    if (again.size() != frames.size()) {
        std::abort();
    }
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const auto a = frames[i].payload();
        const auto b = again[i].payload();
        if (frames[i].type() != again[i].type() ||
            requestIdOf(frames[i]) != requestIdOf(again[i]) ||
            !std::equal(a.begin(), a.end(), b.begin(), b.end())) {
            std::abort();
        }
    }
    return 0;
}
