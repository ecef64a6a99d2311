/*
 * Tests LevelMeter. The meter takes little-endian 16-bit samples and reports their count, peak and
 * RMS in dBFS. Static helpers draw a level as a bar and format it as text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tools/mic-peer/LevelMeter.h"

namespace {

using mic::tools::LevelMeter;

constexpr double kSilence = -std::numeric_limits<double>::infinity();

// Two bytes per sample, low byte first, as the meter reads them: -16384 is 0xC000 and gives 0x00,
// 0xC0.
std::vector<std::uint8_t> littleEndian(const std::vector<std::int16_t>& samples) {
    std::vector<std::uint8_t> bytes;
    for (const std::int16_t sample : samples) {
        const auto bits = static_cast<std::uint16_t>(sample);
        bytes.push_back(static_cast<std::uint8_t>(bits & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(bits >> 8));
    }
    return bytes;
}

TEST(LevelMeter, MeasuresPeakAndRmsInDbfs) {
    struct Case {
        const char* name;
        std::vector<std::int16_t> samples;
        double peak;
        double rms;
    };
    // Full scale is 32768, so -32768 gives 0 dBFS and ±16384 gives 20·log10(0.5) ≈ -6.0206. For
    // {32767, 0} the RMS is 32767/√2, about -3.0106.
    const std::vector<Case> cases{
        {"nothing", {}, kSilence, kSilence},
        {"silence", {0, 0, 0}, kSilence, kSilence},
        {"full scale, negative", {-32768}, 0.0, 0.0},
        {"half scale, both signs", {16384, -16384}, -6.0206, -6.0206},
        {"one loud sample of two", {32767, 0}, -0.0003, -3.0106},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LevelMeter meter;
        meter.add(littleEndian(c.samples));
        EXPECT_EQ(meter.samples(), c.samples.size());
        for (const auto& [measured, expected] :
             {std::pair{meter.peakDbfs(), c.peak}, std::pair{meter.rmsDbfs(), c.rms}}) {
            // Silence is minus infinity, and infinity minus infinity is NaN, so EXPECT_NEAR would
            // fail; exact equality is used instead.
            if (std::isinf(expected)) {
                EXPECT_EQ(measured, expected);
            } else {
                EXPECT_NEAR(measured, expected, 0.0001);
            }
        }
    }
}

TEST(LevelMeter, IgnoresAnOddLastByteAndForgetsOnClear) {
    LevelMeter meter;
    // 0x00, 0x40 is 16384, which is half scale; the odd 0xFF is dropped.
    meter.add(std::vector<std::uint8_t>{0x00, 0x40, 0xFF});
    EXPECT_EQ(meter.samples(), 1u);
    EXPECT_NEAR(meter.peakDbfs(), -6.0206, 0.0001);
    meter.clear();
    EXPECT_EQ(meter.samples(), 0u);
    EXPECT_EQ(meter.peakDbfs(), kSilence);
}

TEST(LevelMeter, BarFillsFromTheFloorToFullScale) {
    struct Case {
        double dbfs;
        int width;
        const char* bar;
    };
    // The bar runs from -60 dBFS (empty) to 0 dBFS (full), so -30 fills half of 10. Any level
    // below -60, silence included, stays empty, and any level above 0 stays full.
    const Case cases[] = {
        {0.0, 10, "##########"}, {-30.0, 10, "#####-----"}, {-60.0, 10, "----------"},
        {-90.0, 4, "----"},      {kSilence, 4, "----"},     {3.0, 4, "####"},
        {-6.0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.dbfs) + " dBFS, width " + std::to_string(c.width));
        EXPECT_EQ(LevelMeter::bar(c.dbfs, c.width), c.bar);
    }
}

TEST(LevelMeter, FormatsOneDecimalOrSilence) {
    EXPECT_EQ(LevelMeter::format(-12.34), "-12.3 dBFS");
    EXPECT_EQ(LevelMeter::format(kSilence), "silence");
}

}  // namespace
