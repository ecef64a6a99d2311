#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace mic::tools {

/// Writes 16-bit PCM samples as a WAV stream (RIFF, one "fmt " and one "data" chunk) to a stdio
/// stream. Into a regular file the header goes first with both sizes zero and is rewritten with
/// the real sizes by `finish`, so a file cut short by a crash still reads as a valid, empty WAV.
/// Into anything else (a pipe, a terminal) the header says the length is unknown, as recording
/// tools write it for a pipe, and readers take the samples up to the stream's end.
///
///     ReplacingFile file("capture.wav");
///     WavWriter wav(file.stream(), "capture.wav", 48000, 1);
///     wav.write(audioFramePayload);  // little-endian samples, interleaved
///     wav.finish();
///     file.commit();
///
/// One thread uses it. Does not own the stream, which must outlive it and which it never closes.
class WavWriter {
  public:
    /// Bytes in the header before the first sample.
    static constexpr std::size_t kHeaderBytes = 44;
    /// The most sample bytes a WAV file can hold: its 32-bit RIFF size counts the header too.
    static constexpr std::uint64_t kMaxDataBytes = 0xFFFFFFFFull - (kHeaderBytes - 8) - 1;
    /// The data size that a header written before the length is known gives (arecord's choice
    /// for a pipe); the RIFF size is the header's 36 bytes more.
    static constexpr std::uint32_t kUnknownDataBytes = 0x80000000;

    /// Writes the header to `stream` at its current position. `name` names the stream in
    /// messages. Throws std::runtime_error naming it when it cannot be written,
    /// std::invalid_argument for a rate or channel count a WAV header cannot hold.
    WavWriter(std::FILE* stream, std::string name, std::int32_t sampleRate, std::int32_t channels);

    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    /// Appends little-endian 16-bit samples, interleaved as captured. Throws std::runtime_error
    /// when the stream cannot be written or a regular file would outgrow what a WAV can hold
    /// (nothing of `samples` is written then), std::logic_error after `finish`.
    void write(std::span<const std::uint8_t> samples);

    /// Pads an odd data chunk to an even size as RIFF wants, rewrites the header with the sizes
    /// when the stream is a regular file, and flushes the stream. Throws std::runtime_error when
    /// that fails, std::logic_error when called twice.
    void finish();

    /// The sample bytes written so far.
    std::uint64_t dataBytes() const { return dataBytes_; }

    /// The bytes the WAV holds once finished: the header, the samples and any pad byte.
    std::uint64_t fileBytes() const { return kHeaderBytes + dataBytes_ + dataBytes_ % 2; }

    /// The header of a file whose data chunk holds `dataBytes` bytes (without the pad byte). Pure;
    /// any thread.
    static std::array<std::uint8_t, kHeaderBytes> header(std::uint32_t sampleRate,
                                                         std::uint16_t channels,
                                                         std::uint32_t dataBytes);

  private:
    [[noreturn]] void fail(const char* what) const;

    std::FILE* stream_;
    std::string name_;
    std::uint32_t sampleRate_;
    std::uint16_t channels_;
    /// Where the header starts, for rewriting it; none when the stream is no regular file.
    long headerAt_ = -1;
    bool finished_ = false;
    std::uint64_t dataBytes_ = 0;
};

}  // namespace mic::tools
