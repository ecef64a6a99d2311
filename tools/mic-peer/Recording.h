#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>

#include "mac/protocol/audio/CaptureFormat.h"
#include "tools/mic-peer/LevelMeter.h"
#include "tools/mic-peer/ReplacingFile.h"
#include "tools/mic-peer/WavWriter.h"

namespace mic::tools {

/// One recording of mic-peer: the samples of the helper's audio frames, cut at the length asked
/// for, as a WAV file that replaces its target only once the recording is finished, or as a WAV
/// stream on standard output; and the loudness of what was taken.
///
///     Recording recording("capture.wav", {48000, 1}, 3.0, stdout);
///     while (!recording.complete()) recording.take(nextAudioFramePayload());
///     recording.finish();
///     recording.summarize(std::cout, false, 960);
///
/// Nothing is written before the first frame: a recording that ends without one leaves the target
/// as it was and no file behind. One thread uses it.
class Recording {
  public:
    /// `output` names the file, or is "-" for `standardOutput`, which must outlive the recording.
    /// Makes the temporary file beside the target at once. Throws std::runtime_error naming the
    /// file when it cannot be made.
    Recording(const std::string& output, protocol::CaptureFormat format, double seconds,
              std::FILE* standardOutput);

    /// Takes the samples of one audio frame, as many as the recording still wants (frames that
    /// come after the end are dropped). Throws std::runtime_error when they cannot be written.
    void take(std::span<const std::uint8_t> samples);

    /// Whether every sample asked for has been taken.
    bool complete() const { return samples_ >= wantedSamples_; }

    /// The frames taken so far.
    std::int64_t frames() const { return frames_; }

    /// The sound taken so far in seconds with `decimals` decimals: "0.420 s".
    std::string duration(int decimals) const;

    /// The loudness of the samples taken since the meter was last cleared, for a live meter.
    LevelMeter& recent() { return recent_; }

    /// "capture.wav", or "standard output".
    std::string name() const;

    /// Whether the recording goes to a file (and not to standard output).
    bool toFile() const { return file_ != nullptr; }

    /// Finishes the WAV and puts the file in place. Without a frame taken, writes nothing and
    /// leaves the target as it was. Throws std::runtime_error when that fails.
    void finish();

    /// Prints what was recorded: where, how many frames (of `frameSamples` each, when known) and
    /// bytes, how long, in which format, and how loud; `stopped` says it ended early.
    void summarize(std::ostream& out, bool stopped, std::optional<std::int32_t> frameSamples) const;

  private:
    std::string output_;
    protocol::CaptureFormat format_;
    std::int64_t wantedSamples_;
    std::FILE* standardOutput_;
    std::unique_ptr<ReplacingFile> file_;
    std::unique_ptr<WavWriter> wav_;
    LevelMeter whole_;
    LevelMeter recent_;
    std::int64_t samples_ = 0;
    std::int64_t frames_ = 0;
};

}  // namespace mic::tools
