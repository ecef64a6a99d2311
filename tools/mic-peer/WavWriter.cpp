/*
 * Builds 44-byte PCM WAV headers and streams 16-bit samples after one. The constructor checks the
 * format, notes where the header starts when the stream is a regular file, and writes a first
 * header. That header holds zero sizes for a regular file, or the unknown-length size for anything
 * else. `write` appends samples and counts their bytes; `finish`, called once after the last
 * `write`, pads the data, rewrites the header in place and flushes.
 */
#include "tools/mic-peer/WavWriter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

namespace mic::tools {

namespace detail {

/// Appends `value` as `bytes` little-endian bytes: every integer of a WAV header is little-endian.
template <std::size_t N>
void putLittleEndian(std::array<std::uint8_t, N>& out, std::size_t at, std::uint32_t value,
                     std::size_t bytes) {
    // Low byte first: 48000 (0xBB80) in 4 bytes becomes 80 BB 00 00.
    for (std::size_t i = 0; i < bytes; ++i) {
        out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

template <std::size_t N>
void putTag(std::array<std::uint8_t, N>& out, std::size_t at, const char (&tag)[5]) {
    // Only four characters are copied; the literal's terminating NUL is left out.
    for (std::size_t i = 0; i < 4; ++i) {
        out[at + i] = static_cast<std::uint8_t>(tag[i]);
    }
}

}  // namespace detail

std::array<std::uint8_t, WavWriter::kHeaderBytes> WavWriter::header(std::uint32_t sampleRate,
                                                                    std::uint16_t channels,
                                                                    std::uint32_t dataBytes) {
    constexpr std::uint32_t kBitsPerSample = 16;
    // Bytes per sample frame: 2 channels give 4.
    const std::uint32_t blockAlign = channels * (kBitsPerSample / 8);
    // RIFF wants an even chunk. 101 data bytes give a RIFF size of 36 + 102 = 138, while the data
    // chunk size stays 101.
    const std::uint32_t padded = dataBytes + dataBytes % 2;
    std::array<std::uint8_t, kHeaderBytes> out{};
    detail::putTag(out, 0, "RIFF");
    detail::putLittleEndian(out, 4, static_cast<std::uint32_t>(kHeaderBytes - 8) + padded, 4);
    detail::putTag(out, 8, "WAVE");
    detail::putTag(out, 12, "fmt ");
    detail::putLittleEndian(out, 16, 16, 4);  // the size of the format chunk that follows
    detail::putLittleEndian(out, 20, 1, 2);   // WAVE_FORMAT_PCM
    detail::putLittleEndian(out, 22, channels, 2);
    detail::putLittleEndian(out, 24, sampleRate, 4);
    detail::putLittleEndian(out, 28, sampleRate * blockAlign, 4);  // bytes per second
    detail::putLittleEndian(out, 32, blockAlign, 2);
    detail::putLittleEndian(out, 34, kBitsPerSample, 2);
    detail::putTag(out, 36, "data");
    detail::putLittleEndian(out, 40, dataBytes, 4);
    return out;
}

WavWriter::WavWriter(std::FILE* stream, std::string name, std::int32_t sampleRate,
                     std::int32_t channels)
    : stream_(stream), name_(std::move(name)) {
    // The byte rate is a 32-bit field too: rate × channels × 2 must fit.
    if (sampleRate < 1 || channels < 1 || channels > std::numeric_limits<std::uint16_t>::max() ||
        std::uint64_t(sampleRate) * std::uint64_t(channels) * 2 >
            std::numeric_limits<std::uint32_t>::max()) {
        throw std::invalid_argument("a WAV file cannot hold " + std::to_string(channels) +
                                    " channels at " + std::to_string(sampleRate) + " Hz");
    }
    sampleRate_ = static_cast<std::uint32_t>(sampleRate);
    channels_ = static_cast<std::uint16_t>(channels);
    // Only a regular file can be sought back to. For a pipe or terminal `headerAt_` stays -1, so
    // the header is never rewritten.
    struct stat status {};
    if (::fstat(::fileno(stream_), &status) == 0 && S_ISREG(status.st_mode)) {
        headerAt_ = std::ftell(stream_);
    }
    const auto first = header(sampleRate_, channels_, headerAt_ >= 0 ? 0 : kUnknownDataBytes);
    if (std::fwrite(first.data(), 1, first.size(), stream_) != first.size()) {
        fail("cannot write");
    }
}

void WavWriter::write(std::span<const std::uint8_t> samples) {
    if (finished_) {
        throw std::logic_error("WavWriter::write after finish");
    }
    // The check subtracts rather than adds. `dataBytes_` never exceeds `kMaxDataBytes` for a
    // regular file, so the subtraction cannot wrap. Streams that are not regular files have no
    // limit.
    if (headerAt_ >= 0 && samples.size() > kMaxDataBytes - dataBytes_) {
        throw std::runtime_error(name_ + ": the recording outgrows what a WAV file can hold");
    }
    if (std::fwrite(samples.data(), 1, samples.size(), stream_) != samples.size()) {
        fail("cannot write");
    }
    dataBytes_ += samples.size();
}

void WavWriter::finish() {
    if (finished_) {
        throw std::logic_error("WavWriter::finish called twice");
    }
    // Set before any write, so a second call throws `std::logic_error` even after a failed
    // `finish`.
    finished_ = true;
    // The pad byte goes to the stream but not into `dataBytes_`. `fileBytes` adds it back.
    if (dataBytes_ % 2 != 0 && std::fputc(0, stream_) == EOF) {
        fail("cannot write");
    }
    if (headerAt_ >= 0) {
        // The cast is exact: the check in `write` keeps `dataBytes_` within 32 bits.
        const auto final = header(sampleRate_, channels_, static_cast<std::uint32_t>(dataBytes_));
        // After the rewrite the stream is put back at its end, so it is left positioned after the
        // data.
        if (std::fseek(stream_, headerAt_, SEEK_SET) != 0 ||
            std::fwrite(final.data(), 1, final.size(), stream_) != final.size() ||
            std::fseek(stream_, 0, SEEK_END) != 0) {
            fail("cannot write");
        }
    }
    if (std::fflush(stream_) != 0) {
        fail("cannot write");
    }
}

void WavWriter::fail(const char* what) const {
    throw std::runtime_error(std::string(what) + " " + name_ + ": " + std::strerror(errno));
}

}  // namespace mic::tools
