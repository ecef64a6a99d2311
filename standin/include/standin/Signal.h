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
        /// Every frame of a buffer holds the moment the buffer was handed to the callback, in
        /// microseconds of the steady clock (CLOCK_MONOTONIC): channel c carries bits 16c to
        /// 16c + 15 (channels from the fifth on hold 0). A peer in another process that reads the
        /// clock itself can tell how long each sample took to reach it.
        Clock,
    };

    Kind kind = Kind::Sine;
    /// The tone's frequency; used for Kind::Sine only.
    double hz = 440.0;

    static Signal ramp() { return Signal{Kind::Ramp, 0.0}; }
    static Signal sine(double hz) { return Signal{Kind::Sine, hz}; }
    static Signal clock() { return Signal{Kind::Clock, 0.0}; }

    bool operator==(const Signal&) const = default;
};

}  // namespace standin
