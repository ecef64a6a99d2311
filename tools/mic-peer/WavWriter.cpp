#include "tools/mic-peer/WavWriter.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace mic::tools {

namespace detail {

/// Appends `value` as `bytes` little-endian bytes: every integer of a WAV header is little-endian.
template <std::size_t N>
void putLittleEndian(std::array<std::uint8_t, N>& out, std::size_t at, std::uint32_t value,
                     std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i) {
        out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

template <std::size_t N>
void putTag(std::array<std::uint8_t, N>& out, std::size_t at, const char (&tag)[5]) {
    for (std::size_t i = 0; i < 4; ++i) {
        out[at + i] = static_cast<std::uint8_t>(tag[i]);
    }
}

}  // namespace detail

std::array<std::uint8_t, WavWriter::kHeaderBytes> WavWriter::header(std::uint32_t sampleRate,
                                                                    std::uint16_t channels,
                                                                    std::uint32_t dataBytes) {
    constexpr std::uint32_t kBitsPerSample = 16;
    const std::uint32_t blockAlign = channels * (kBitsPerSample / 8);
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

WavWriter::WavWriter(const std::string& path, std::int32_t sampleRate, std::int32_t channels)
    : path_(path) {
    // The byte rate is a 32-bit field too: rate × channels × 2 must fit.
    if (sampleRate < 1 || channels < 1 || channels > std::numeric_limits<std::uint16_t>::max() ||
        std::uint64_t(sampleRate) * std::uint64_t(channels) * 2 >
            std::numeric_limits<std::uint32_t>::max()) {
        throw std::invalid_argument("a WAV file cannot hold " + std::to_string(channels) +
                                    " channels at " + std::to_string(sampleRate) + " Hz");
    }
    sampleRate_ = static_cast<std::uint32_t>(sampleRate);
    channels_ = static_cast<std::uint16_t>(channels);
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) {
        fail("cannot create");
    }
    const auto placeholder = header(sampleRate_, channels_, 0);
    if (std::fwrite(placeholder.data(), 1, placeholder.size(), file_) != placeholder.size()) {
        fail("cannot write");
    }
}

WavWriter::~WavWriter() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

void WavWriter::write(std::span<const std::uint8_t> samples) {
    if (file_ == nullptr) {
        throw std::logic_error("WavWriter::write after finish");
    }
    if (samples.size() > kMaxDataBytes - dataBytes_) {
        throw std::runtime_error(path_ + ": the recording outgrows what a WAV file can hold");
    }
    if (std::fwrite(samples.data(), 1, samples.size(), file_) != samples.size()) {
        fail("cannot write");
    }
    dataBytes_ += samples.size();
}

void WavWriter::finish() {
    if (file_ == nullptr) {
        throw std::logic_error("WavWriter::finish called twice");
    }
    if (dataBytes_ % 2 != 0 && std::fputc(0, file_) == EOF) {
        fail("cannot write");
    }
    const auto final = header(sampleRate_, channels_, static_cast<std::uint32_t>(dataBytes_));
    if (std::fseek(file_, 0, SEEK_SET) != 0 ||
        std::fwrite(final.data(), 1, final.size(), file_) != final.size() ||
        std::fflush(file_) != 0) {
        fail("cannot write");
    }
    std::FILE* file = file_;
    file_ = nullptr;
    if (std::fclose(file) != 0) {
        fail("cannot write");
    }
}

void WavWriter::fail(const char* what) const {
    throw std::runtime_error(std::string(what) + " " + path_ + ": " + std::strerror(errno));
}

}  // namespace mic::tools
