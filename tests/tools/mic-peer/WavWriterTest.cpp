/*
 * Checks the WAV writer: the bytes of its static header, what a finished writer leaves in a file,
 * the header an unfinished one leaves, the unknown-length header it writes into a pipe, and the
 * arguments and calls it refuses. A writer sits on an open stdio stream plus a name, takes samples
 * through write, and finish completes the output. dataBytes and fileBytes then report what went
 * out. After the first test pins the header's bytes, later tests rebuild expected output with
 * header itself and check only the data around it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/Hex.h"
#include "tests/support/TemporaryDirectory.h"
#include "tools/mic-peer/WavWriter.h"

namespace {

using mic::tools::WavWriter;

// Reads the whole file in binary mode, so no byte is translated on the way in.
std::vector<std::uint8_t> fileBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

/// A stdio stream on a new file, closed at the end of the scope.
class OpenFile {
  public:
    // "wb" creates or empties the file, so each OpenFile starts from nothing. A failed open throws
    // rather than handing WavWriter a null stream.
    explicit OpenFile(const std::string& path) : stream_(std::fopen(path.c_str(), "wb")) {
        if (stream_ == nullptr) {
            throw std::runtime_error("cannot open " + path);
        }
    }
    ~OpenFile() { std::fclose(stream_); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    std::FILE* get() const { return stream_; }

  private:
    std::FILE* stream_;
};

TEST(WavWriter, HeaderSaysFormatAndSizesLittleEndian) {
    struct Case {
        std::uint32_t sampleRate;
        std::uint16_t channels;
        std::uint32_t dataBytes;
        const char* bytes;
    };
    const Case cases[] = {
        {48000, 1, 4,
         R"("RIFF" 28 00 00 00 "WAVE" "fmt " 10 00 00 00 01 00 01 00 80 bb 00 00 00 77 01 00
            02 00 10 00 "data" 04 00 00 00)"},
        // An odd data chunk is followed by a pad byte, which the RIFF size counts.
        {44100, 2, 3,
         R"("RIFF" 28 00 00 00 "WAVE" "fmt " 10 00 00 00 01 00 02 00 44 ac 00 00 10 b1 02 00
            04 00 10 00 "data" 03 00 00 00)"},
        {384000, 8, 0xFFFFFFDA,
         R"("RIFF" fe ff ff ff "WAVE" "fmt " 10 00 00 00 01 00 08 00 00 dc 05 00 00 c0 5d 00
            10 00 10 00 "data" da ff ff ff)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sampleRate) + " Hz, " + std::to_string(c.channels) + " ch");
        const auto header = WavWriter::header(c.sampleRate, c.channels, c.dataBytes);
        EXPECT_EQ(mic::test::hex(header), mic::test::hex(mic::test::bytes(c.bytes)));
    }
}

TEST(WavWriter, FinishedFileIsTheHeaderThenTheSamples) {
    struct Case {
        const char* name;
        std::vector<std::vector<std::uint8_t>> writes;
        const char* data;  // What follows the header.
    };
    const std::vector<Case> cases{
        {"nothing", {}, ""},
        {"two writes", {{0x01, 0x02, 0x03}, {0x04}}, "01 02 03 04"},
        {"odd size, padded", {{0x01, 0x02, 0x03}}, "01 02 03 00"},
    };
    const mic::test::TemporaryDirectory directory;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = directory / "out.wav";
        std::size_t written = 0;
        // The same path is reopened for every case and emptied by "wb", so no case sees an earlier
        // case's bytes.
        const OpenFile file(path);
        WavWriter wav(file.get(), path, 48000, 1);
        for (const auto& piece : c.writes) {
            wav.write(piece);
            written += piece.size();
        }
        wav.finish();

        // The header is built from the bytes actually written, not the padded count. In the odd
        // case 3 bytes go in, the header says 3, and the file holds 01 02 03 and then a pad byte
        // of 00.
        const auto header = WavWriter::header(48000, 1, static_cast<std::uint32_t>(written));
        std::vector<std::uint8_t> expected(header.begin(), header.end());
        const auto data = mic::test::bytes(c.data);
        expected.insert(expected.end(), data.begin(), data.end());
        // The stream is still open here, so the comparison holds only if finish has pushed
        // everything out of the stdio buffer.
        EXPECT_EQ(mic::test::hex(fileBytes(path)), mic::test::hex(expected));
        EXPECT_EQ(wav.dataBytes(), written);
        // fileBytes counts the header and any pad byte. The odd case gives kHeaderBytes + 4.
        EXPECT_EQ(wav.fileBytes(), expected.size());
    }
}

TEST(WavWriter, UnfinishedFileIsAnEmptyWav) {
    const mic::test::TemporaryDirectory directory;
    const std::string path = directory / "cut.wav";
    {
        const OpenFile file(path);
        // wav is declared after file, so it is destroyed first while the stream is still open, and
        // fclose then flushes whatever it left. The unfinished writer must leave a header that
        // says zero data bytes.
        WavWriter wav(file.get(), path, 16000, 1);
        wav.write(mic::test::bytes("01 02"));
    }
    const std::vector<std::uint8_t> bytes = fileBytes(path);
    ASSERT_GE(bytes.size(), WavWriter::kHeaderBytes);
    const auto empty = WavWriter::header(16000, 1, 0);
    EXPECT_EQ(mic::test::hex(std::span(bytes).first(WavWriter::kHeaderBytes)),
              mic::test::hex(empty));
}

TEST(WavWriter, IntoAPipeTheHeaderSaysTheLengthIsUnknown) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // fdopen gives the write end to the stream. The fclose below closes it, and only then does the
    // read loop see end of file. Three bytes fit in the pipe, so writing everything before reading
    // does not block.
    std::FILE* writing = ::fdopen(ends[1], "wb");
    ASSERT_NE(writing, nullptr);
    {
        WavWriter wav(writing, "standard output", 48000, 1);
        wav.write(mic::test::bytes("01 02 03"));
        wav.finish();
        EXPECT_EQ(wav.dataBytes(), 3u);
    }
    std::fclose(writing);
    std::vector<std::uint8_t> received;
    std::uint8_t block[256];
    for (ssize_t count; (count = ::read(ends[0], block, sizeof block)) > 0;) {
        received.insert(received.end(), block, block + count);
    }
    ::close(ends[0]);

    const auto header = WavWriter::header(48000, 1, WavWriter::kUnknownDataBytes);
    EXPECT_EQ(mic::test::hex(header),
              mic::test::hex(mic::test::bytes(R"("RIFF" 24 00 00 80 "WAVE" "fmt " 10 00 00 00
                  01 00 01 00 80 bb 00 00 00 77 01 00 02 00 10 00 "data" 00 00 00 80)")));
    std::vector<std::uint8_t> expected(header.begin(), header.end());
    const auto data = mic::test::bytes("01 02 03 00");
    expected.insert(expected.end(), data.begin(), data.end());
    EXPECT_EQ(mic::test::hex(received), mic::test::hex(expected));
}

TEST(WavWriter, RefusesWhatItCannotWrite) {
    const mic::test::TemporaryDirectory directory;
    const OpenFile file(directory / "out.wav");
    // 65536 is one past what the 16-bit channel field holds, and a rate of 0 is refused as well.
    EXPECT_THROW(WavWriter(file.get(), "a.wav", 48000, 65536), std::invalid_argument);
    EXPECT_THROW(WavWriter(file.get(), "b.wav", 0, 1), std::invalid_argument);
    // The byte rate, rate × channels × 2, must fit its 32-bit field.
    EXPECT_THROW(WavWriter(file.get(), "c.wav", 2'000'000'000, 2), std::invalid_argument);

    WavWriter wav(file.get(), "d.wav", 48000, 1);
    // Once finished, the writer refuses both a further write and a second finish.
    wav.finish();
    EXPECT_THROW(wav.write(mic::test::bytes("00 00")), std::logic_error);
    EXPECT_THROW(wav.finish(), std::logic_error);
}

}  // namespace
