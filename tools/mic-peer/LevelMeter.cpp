/*
 * Accumulates 16-bit little-endian samples into a running sample count, peak magnitude and sum of
 * squares, which peakDbfs and rmsDbfs turn into decibels relative to 32768, while the static bar
 * and format render any level as text.
 */
#include "tools/mic-peer/LevelMeter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace mic::tools {

namespace detail {

/// Full scale: the magnitude of the most negative 16-bit sample.
constexpr double kFullScale = 32768.0;

}  // namespace detail

void LevelMeter::add(std::span<const std::uint8_t> samples) {
    for (std::size_t i = 0; i + 1 < samples.size(); i += 2) {
        // Bytes 0x00, 0x80 give -32768; widening to 32 bits before abs keeps its magnitude 32768,
        // which 16 bits cannot hold.
        const auto sample = static_cast<std::int16_t>(
            static_cast<std::uint16_t>(samples[i] | (samples[i + 1] << 8)));
        const std::int32_t magnitude = std::abs(std::int32_t{sample});
        peak_ = std::max(peak_, magnitude);
        sumOfSquares_ += double(magnitude) * double(magnitude);
        ++samples_;
    }
}

double LevelMeter::peakDbfs() const {
    if (peak_ == 0) {
        return -std::numeric_limits<double>::infinity();
    }
    return 20.0 * std::log10(peak_ / detail::kFullScale);
}

double LevelMeter::rmsDbfs() const {
    if (sumOfSquares_ == 0.0) {
        return -std::numeric_limits<double>::infinity();
    }
    return 20.0 * std::log10(std::sqrt(sumOfSquares_ / double(samples_)) / detail::kFullScale);
}

std::string LevelMeter::bar(double dbfs, int width) {
    // For -15 dBFS and width 20: 1 - (-15 / -60) = 0.75, rounded to 15 '#' and 5 '-'; levels above
    // 0 or below the floor clamp.
    const double reach = std::isfinite(dbfs) ? std::clamp(1.0 - dbfs / kFloorDbfs, 0.0, 1.0) : 0.0;
    const int filled = static_cast<int>(std::lround(reach * width));
    return std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(std::max(0, width - filled)), '-');
}

std::string LevelMeter::format(double dbfs) {
    if (!std::isfinite(dbfs)) {
        return "silence";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f dBFS", dbfs);
    return text;
}

}  // namespace mic::tools
