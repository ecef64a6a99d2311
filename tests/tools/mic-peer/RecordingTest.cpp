#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TemporaryDirectory.h"
#include "tools/mic-peer/Recording.h"
#include "tools/mic-peer/WavWriter.h"

namespace {

using mic::tools::Recording;
using mic::tools::WavWriter;

std::string content(const std::string& path) {
    std::ostringstream text;
    text << std::ifstream(path, std::ios::binary).rdbuf();
    return text.str();
}

std::size_t entries(const std::filesystem::path& folder) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder),
                                                  std::filesystem::directory_iterator()));
}

TEST(Recording, TakesWhatItWantsAndReplacesTheTargetWhenFinished) {
    const mic::test::TemporaryDirectory directory;
    const std::string target = directory.write("take.wav", "old");
    // 1 ms of 16 kHz stereo: 16 frames of 2 samples, 64 bytes.
    Recording recording(target, {16000, 2}, 0.001, nullptr);
    const std::vector<std::uint8_t> frame(40, 0x11);  // Samples of 0x1111: -17.5 dBFS.

    recording.take(frame);
    EXPECT_FALSE(recording.complete());
    recording.take(frame);  // Only 24 of its 40 bytes are wanted.
    EXPECT_TRUE(recording.complete());
    recording.take(frame);  // After the end: dropped.
    EXPECT_EQ(recording.frames(), 2);
    EXPECT_EQ(recording.duration(4), "0.0010 s");
    EXPECT_EQ(content(target), "old") << "replaced only when finished";

    recording.finish();

    const auto header = WavWriter::header(16000, 2, 64);
    EXPECT_EQ(content(target), std::string(header.begin(), header.end()) + std::string(64, '\x11'));
    EXPECT_EQ(entries(directory.path()), 1u);
    std::ostringstream summary;
    recording.summarize(summary, false, 320);
    EXPECT_EQ(summary.str(), "Recorded " + target +
                                 "\n  frames    2 of 320 samples\n  bytes     108 (64 of samples)\n"
                                 "  duration  0.001 s at 16000 Hz, 2 channels\n"
                                 "  level     peak -17.5 dBFS, RMS -17.5 dBFS\n");
}

TEST(Recording, WithoutAFrameLeavesTheTargetAsItWasAndNothingBeside) {
    const mic::test::TemporaryDirectory directory;
    const std::string target = directory.write("take.wav", "old");
    {
        Recording recording(target, {48000, 1}, 1.0, nullptr);
        EXPECT_EQ(entries(directory.path()), 2u) << "the temporary file is made at once";
        recording.finish();
        std::ostringstream summary;
        recording.summarize(summary, true, std::nullopt);
        EXPECT_EQ(summary.str(), "Stopped before the first frame; nothing was recorded\n");
    }
    EXPECT_EQ(content(target), "old");
    EXPECT_EQ(entries(directory.path()), 1u);
}

}  // namespace
