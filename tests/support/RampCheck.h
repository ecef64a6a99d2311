#pragma once

// Checks audio against the stand-in's ramp signal, whose 16-bit little-endian samples count up by
// one (wrapping at 65535), across frames as they arrive:
//
//     mic::test::RampCheck ramp;
//     EXPECT_TRUE(ramp.follows(frame.payload()));  // for each audio frame, in order
//     ramp.restart();                              // after frames were dropped on purpose
//
// Header-only; any test may use it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace mic::test {

class RampCheck {
  public:
    /// False at the first sample that does not follow the one before it (in this frame or the
    /// last one given). An odd last byte is ignored.
    bool follows(std::span<const std::uint8_t> frame) {
        for (std::size_t i = 0; i + 1 < frame.size(); i += 2) {
            const auto sample = static_cast<std::uint16_t>(frame[i] | (frame[i + 1] << 8));
            if (last_ && sample != static_cast<std::uint16_t>(*last_ + 1)) {
                return false;
            }
            last_ = sample;
        }
        return true;
    }

    /// Forgets the last sample: the next frame may start anywhere (after frames were dropped).
    void restart() { last_.reset(); }

    /// The number of pieces of `frameBytes` in `data` (the last may be shorter) inside which the
    /// samples do not count up by one. Frames that the helper drops for a slow reader leave gaps
    /// between whole frames, never inside one, so those gaps are not counted.
    static int brokenFrames(std::span<const std::uint8_t> data, std::size_t frameBytes) {
        int broken = 0;
        for (std::size_t start = 0; start < data.size(); start += frameBytes) {
            RampCheck ramp;
            broken += ramp.follows(data.subspan(start, std::min(frameBytes, data.size() - start)))
                          ? 0
                          : 1;
        }
        return broken;
    }

  private:
    std::optional<std::uint16_t> last_;
};

}  // namespace mic::test
