#pragma once

namespace standin {

/// What every simulated device "hears". Deterministic, so that tests can check captured samples.
struct Signal {
    enum class Kind {
        /// The interleaved samples count 0, 1, 2, ... as 16-bit signed values, wrapping at 32767 to
        /// -32768: any gap, overlap or reordering of captured bytes shows.
        Ramp,
        /// A tone of `hz` at a quarter of full scale, the same on every channel.
        Sine,
    };

    Kind kind = Kind::Sine;
    /// The tone's frequency; used for Kind::Sine only.
    double hz = 440.0;

    static Signal ramp() { return Signal{Kind::Ramp, 0.0}; }
    static Signal sine(double hz) { return Signal{Kind::Sine, hz}; }

    bool operator==(const Signal&) const = default;
};

}  // namespace standin
