/*
 * Writes captured 16-bit samples as a WAV, into a file or onto standard output, stopping at a
 * sample count fixed at construction. The constructor computes that count and opens the file.
 * `take` cuts each frame to the room left, writes it and feeds both level trackers. `finish`
 * completes the WAV and commits the file, and `summarize` reports what was written. Nothing is
 * written before the first `take`, which creates the writer.
 */
#include "tools/mic-peer/Recording.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>

namespace mic::tools {

namespace detail {

/// `value` with at most `most` decimals, and at least `least`: trimmed(0.5, 3, 2) is "0.50",
/// trimmed(0.001, 3, 2) "0.001", trimmed(20, 2, 0) "20".
std::string trimmed(double value, int most, int least) {
    std::ostringstream text;
    // 0.5 with `most` 3 first prints as "0.500".
    text << std::fixed << std::setprecision(most) << value;
    std::string out = text.str();
    // Strips zeros down to `least` decimals: "0.500" with `least` 2 becomes "0.50", and "20.00"
    // with `least` 0 becomes "20.".
    for (int decimals = most; decimals > least && out.back() == '0'; --decimals) {
        out.pop_back();
    }
    // The point goes only when every decimal went: "20." becomes "20".
    if (out.back() == '.') {
        out.pop_back();
    }
    return out;
}

}  // namespace detail

// The count is interleaved samples: 1.5 s at 48000 Hz and 2 channels is 72000 × 2 = 144000. A
// length that rounds to no sample frame still gets one, times the channels.
Recording::Recording(const std::string& output, protocol::CaptureFormat format, double seconds,
                     std::FILE* standardOutput, const std::function<bool()>& stopped)
    : output_(output),
      format_(format),
      wantedSamples_(std::max<std::int64_t>(1, std::llround(seconds * format.sampleRate)) *
                     format.channels),
      standardOutput_(standardOutput) {
    if (output_ != "-") {
        file_ = std::make_unique<OutputFile>(output_, stopped);
    }
}

void Recording::take(std::span<const std::uint8_t> samples) {
    // Room in bytes, at 2 bytes per sample.
    const std::int64_t room = (wantedSamples_ - samples_) * 2;
    if (room <= 0) {
        return;  // Frames that come after the recording's end, before capture is closed.
    }
    // With 100 bytes of room, a 960-byte frame is cut to its first 100.
    const auto used = samples.size() < std::size_t(room) ? samples : samples.first(room);
    if (!wav_) {
        wav_ = std::make_unique<WavWriter>(file_ ? file_->stream() : standardOutput_, name(),
                                           format_.sampleRate, format_.channels);
    }
    // The frame size comes from the first frame before any cut, so `summarize` counts whole frames
    // correctly.
    if (frameSamples_ == 0) {
        frameSamples_ = std::int64_t(samples.size() / 2);
    }
    wav_->write(used);
    whole_.add(used);
    recent_.add(used);
    samples_ += std::int64_t(used.size() / 2);
}

std::string Recording::duration(int decimals) const {
    std::ostringstream text;
    text << std::fixed << std::setprecision(decimals) << seconds(samples_) << " s";
    return text.str();
}

std::string Recording::name() const {
    return file_ ? output_ : "standard output";
}

void Recording::finish() {
    // Nothing was written, so there is no header to complete and no file to commit.
    if (!wav_) {
        return;
    }
    wav_->finish();
    if (file_) {
        file_->commit();
    }
}

void Recording::summarize(std::ostream& out, bool stopped) const {
    if (!wav_) {
        out << "Stopped before the first frame; nothing was recorded\n";
        return;
    }
    out << (stopped ? "Stopped early; recorded " : "Recorded ") << name() << "\n"
        << "  duration  " << detail::trimmed(seconds(samples_), 3, 2) << " s";
    // Everything said here comes from what was written: the last frame may have been cut.
    if (frameSamples_ > 0) {
        // With frames of 960 samples at 48000 Hz stereo (10 ms) and 2000 samples written: 2 frames
        // and 80 samples left, printed as "2 frames of 10 ms and 0.83 ms of the next".
        const std::int64_t frames = samples_ / frameSamples_;
        const std::int64_t rest = samples_ % frameSamples_;
        const std::string frame = detail::trimmed(milliseconds(frameSamples_), 2, 0) + " ms";
        out << ": ";
        if (frames > 0) {
            out << frames << (frames == 1 ? " frame of " : " frames of ") << frame;
        }
        if (rest > 0) {
            out << (frames > 0 ? " and " : "") << detail::trimmed(milliseconds(rest), 2, 0)
                << " ms of " << (frames > 0 ? "the next" : "a frame of " + frame);
        }
    }
    out << "\n"
        << "  format    " << format_.sampleRate << " Hz, " << format_.channels
        << (format_.channels == 1 ? " channel" : " channels") << ", 16-bit\n"
        << "  bytes     " << wav_->fileBytes() << " (" << wav_->dataBytes() << " of samples)\n"
        << "  level     peak " << LevelMeter::format(whole_.peakDbfs()) << ", RMS "
        << LevelMeter::format(whole_.rmsDbfs()) << "\n";
}

double Recording::seconds(std::int64_t samples) const {
    // Divides the interleaved count by the channels, then by the rate.
    return double(samples) / format_.channels / format_.sampleRate;
}

double Recording::milliseconds(std::int64_t samples) const {
    return seconds(samples) * 1000;
}

}  // namespace mic::tools
