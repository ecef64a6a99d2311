#include "tools/mic-peer/Recording.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>

namespace mic::tools {

Recording::Recording(const std::string& output, protocol::CaptureFormat format, double seconds,
                     std::FILE* standardOutput)
    : output_(output),
      format_(format),
      wantedSamples_(std::max<std::int64_t>(1, std::llround(seconds * format.sampleRate)) *
                     format.channels),
      standardOutput_(standardOutput) {
    if (output_ != "-") {
        file_ = std::make_unique<ReplacingFile>(output_);
    }
}

void Recording::take(std::span<const std::uint8_t> samples) {
    const std::int64_t room = (wantedSamples_ - samples_) * 2;
    if (room <= 0) {
        return;  // Frames that come after the recording's end, before capture is closed.
    }
    const auto used = samples.size() < std::size_t(room) ? samples : samples.first(room);
    if (!wav_) {
        wav_ = std::make_unique<WavWriter>(file_ ? file_->stream() : standardOutput_, name(),
                                           format_.sampleRate, format_.channels);
    }
    wav_->write(used);
    whole_.add(used);
    recent_.add(used);
    samples_ += std::int64_t(used.size() / 2);
    ++frames_;
}

std::string Recording::duration(int decimals) const {
    std::ostringstream text;
    text << std::fixed << std::setprecision(decimals)
         << double(samples_) / format_.channels / format_.sampleRate << " s";
    return text.str();
}

std::string Recording::name() const {
    return file_ ? output_ : "standard output";
}

void Recording::finish() {
    if (!wav_) {
        return;
    }
    wav_->finish();
    if (file_) {
        file_->commit();
    }
}

void Recording::summarize(std::ostream& out, bool stopped,
                          std::optional<std::int32_t> frameSamples) const {
    if (!wav_) {
        out << "Stopped before the first frame; nothing was recorded\n";
        return;
    }
    out << (stopped ? "Stopped early; recorded " : "Recorded ") << name() << "\n"
        << "  frames    " << frames_;
    if (frameSamples) {
        out << " of " << *frameSamples << " samples";
    }
    out << "\n"
        << "  bytes     " << wav_->fileBytes() << " (" << wav_->dataBytes() << " of samples)\n"
        << "  duration  " << duration(3) << " at " << format_.sampleRate << " Hz, "
        << format_.channels << (format_.channels == 1 ? " channel" : " channels") << "\n"
        << "  level     peak " << LevelMeter::format(whole_.peakDbfs()) << ", RMS "
        << LevelMeter::format(whole_.rmsDbfs()) << "\n";
}

}  // namespace mic::tools
