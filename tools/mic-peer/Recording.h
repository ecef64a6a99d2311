#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <span>
#include <string>

#include "mac/protocol/audio/CaptureFormat.h"
#include "tools/mic-peer/LevelMeter.h"
#include "tools/mic-peer/OutputFile.h"
#include "tools/mic-peer/WavWriter.h"

namespace mic::tools {

/// One recording of mic-peer: the samples of the helper's audio frames, cut at the length asked
/// for, as a WAV file that replaces its target only once the recording is finished (see
/// OutputFile for the targets written in place), or as a WAV stream on standard output; and the
/// loudness of what was taken.
///
///     Recording recording("capture.wav", {48000, 1}, 3.0, stdout);
///     while (!recording.complete()) recording.take(nextAudioFramePayload());
///     recording.finish();
///     recording.summarize(std::cout, false);
///
/// Nothing is written before the first frame: a recording that ends without one leaves a file it
/// would replace as it was and no file behind. One thread uses it.
class Recording {
  public:
    /// `output` names the file, or is "-" for `standardOutput`, which must outlive the recording.
    /// Opens the output at once (see OutputFile; `stopped` may end the wait for a FIFO's reader).
    /// Throws std::runtime_error naming the file when that fails, OutputFile::Stopped when
    /// `stopped` ended the wait.
    Recording(
        const std::string& output, protocol::CaptureFormat format, double seconds,
        std::FILE* standardOutput, const std::function<bool()>& stopped = [] { return false; });

    /// Takes the samples of one audio frame, as many as the recording still wants (frames that
    /// come after the end are dropped). The first frame's size is taken as every frame's, as the
    /// helper sends them. Throws std::runtime_error when they cannot be written.
    void take(std::span<const std::uint8_t> samples);

    /// Whether every sample asked for has been taken.
    bool complete() const { return samples_ >= wantedSamples_; }

    /// Whether a frame has been taken, and with it the WAV begun.
    bool started() const { return wav_ != nullptr; }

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

    /// Prints what was written: where, how long and in how many frames, in which format, how many
    /// bytes, and how loud; `stopped` says it ended early.
    void summarize(std::ostream& out, bool stopped) const;

  private:
    /// How long `samples` samples of every channel last.
    double seconds(std::int64_t samples) const;
    double milliseconds(std::int64_t samples) const;

    std::string output_;
    protocol::CaptureFormat format_;
    std::int64_t wantedSamples_;
    std::FILE* standardOutput_;
    std::unique_ptr<OutputFile> file_;
    std::unique_ptr<WavWriter> wav_;
    LevelMeter whole_;
    LevelMeter recent_;
    /// Samples written (of every channel), and in a whole frame (none before a frame that has
    /// any).
    std::int64_t samples_ = 0;
    std::int64_t frameSamples_ = 0;
};

}  // namespace mic::tools
