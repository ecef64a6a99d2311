#pragma once

namespace standin {

/// How fast the audio queues capture.
enum class Pace {
    /// A buffer comes back when its samples would have been recorded, as on a real device.
    Realtime,
    /// Buffers come back as fast as the callback gives them back: for benchmarks and quick tests.
    Fast,
};

}  // namespace standin
