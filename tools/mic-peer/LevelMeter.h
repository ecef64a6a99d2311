#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace mic::tools {

/// The loudness of 16-bit samples: the peak and the root mean square, in decibels relative to full
/// scale (0 dBFS is the loudest sample, silence is minus infinity).
///
///     LevelMeter meter;
///     meter.add(audioFramePayload);
///     std::cout << LevelMeter::bar(meter.peakDbfs(), 30) << " " << meter.peakDbfs();
///
/// One thread uses it.
class LevelMeter {
  public:
    /// The quietest level a bar shows; anything below draws an empty bar.
    static constexpr double kFloorDbfs = -60.0;

    /// Takes little-endian 16-bit samples; an odd last byte is ignored.
    void add(std::span<const std::uint8_t> samples);

    /// Forgets every sample added so far.
    void clear() { *this = LevelMeter(); }

    /// The number of samples added.
    std::uint64_t samples() const { return samples_; }

    /// The largest magnitude added, in dBFS; minus infinity for none or silence.
    double peakDbfs() const;

    /// The root mean square of the samples added, in dBFS; minus infinity for none or silence.
    double rmsDbfs() const;

    /// A bar of `width` characters, '#' for the part of kFloorDbfs..0 dBFS that `dbfs` reaches
    /// and '-' for the rest. Pure; any thread.
    static std::string bar(double dbfs, int width);

    /// "-12.3 dBFS", or "silence" for minus infinity. Pure; any thread.
    static std::string format(double dbfs);

  private:
    std::uint64_t samples_ = 0;
    std::int32_t peak_ = 0;
    double sumOfSquares_ = 0.0;
};

}  // namespace mic::tools
