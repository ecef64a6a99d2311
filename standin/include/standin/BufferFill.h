#pragma once

namespace standin {

/// How much of each queued buffer the audio queues fill before they hand it to the callback while
/// capture runs (a stop hands the oldest buffer back with what was recorded of it either way).
enum class BufferFill {
    /// A whole buffer or, about half the time, part of one (whole frames): consumers that cut the
    /// stream into frames of their own meet every kind of boundary.
    Varied,
    /// Every buffer whole, as a Mac fills linear PCM input buffers: one callback per buffer, so a
    /// benchmark sees as many callbacks and wake-ups as a Mac would cause.
    Whole,
};

}  // namespace standin
