#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace mic::tools {

/// Writes 16-bit PCM samples into a WAV file (RIFF, one "fmt " and one "data" chunk). The header
/// goes first with both sizes zero and is rewritten with the real sizes by `finish`, so a file cut
/// short by a crash still reads as a valid, empty WAV.
///
///     WavWriter wav("capture.wav", 48000, 1);
///     wav.write(audioFramePayload);  // little-endian samples, interleaved
///     wav.finish();
///
/// One thread uses it. Owns the open file; destroying an unfinished writer closes the file without
/// patching the header.
class WavWriter {
  public:
    /// Bytes in the header before the first sample.
    static constexpr std::size_t kHeaderBytes = 44;
    /// The most sample bytes a WAV file can hold: its 32-bit RIFF size counts the header too.
    static constexpr std::uint64_t kMaxDataBytes = 0xFFFFFFFFull - (kHeaderBytes - 8) - 1;

    /// Creates (or truncates) the file at `path` and writes the placeholder header. Throws
    /// std::runtime_error naming the file when it cannot be written, std::invalid_argument for a
    /// rate or channel count a WAV header cannot hold.
    WavWriter(const std::string& path, std::int32_t sampleRate, std::int32_t channels);
    ~WavWriter();

    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    /// Appends little-endian 16-bit samples, interleaved as captured. Throws std::runtime_error
    /// when the file cannot be written or would outgrow what a WAV can hold (nothing of `samples`
    /// is written then), std::logic_error after `finish`.
    void write(std::span<const std::uint8_t> samples);

    /// Pads an odd data chunk to an even size as RIFF wants, rewrites the header with the sizes,
    /// and closes the file. Throws std::runtime_error when that fails, std::logic_error when
    /// called twice.
    void finish();

    /// The sample bytes written so far.
    std::uint64_t dataBytes() const { return dataBytes_; }

    /// The bytes the file holds once finished: the header, the samples and any pad byte.
    std::uint64_t fileBytes() const { return kHeaderBytes + dataBytes_ + dataBytes_ % 2; }

    /// The header of a file whose data chunk holds `dataBytes` bytes (without the pad byte). Pure;
    /// any thread.
    static std::array<std::uint8_t, kHeaderBytes> header(std::uint32_t sampleRate,
                                                         std::uint16_t channels,
                                                         std::uint32_t dataBytes);

  private:
    void fail(const char* what) const;

    std::string path_;
    std::uint32_t sampleRate_;
    std::uint16_t channels_;
    std::FILE* file_ = nullptr;
    std::uint64_t dataBytes_ = 0;
};

}  // namespace mic::tools
