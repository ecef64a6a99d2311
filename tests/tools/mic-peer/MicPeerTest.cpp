// mic-peer as its users meet it: the real executable, started with a command line, run against
// the real mic-helper on the stand-in (or against a fake helper that misbehaves), and judged by
// its exit status, what it prints and the WAV file it leaves.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "peer/HelperProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/TemporaryDirectory.h"

namespace {

using mic::peer::ExitStatus;
using mic::peer::HelperProcess;
using namespace std::chrono_literals;

constexpr const char* kPeer = MIC_PEER_PATH;
constexpr const char* kFakeHelper = MIC_FAKE_HELPER_PATH;

/// One mic-peer run (which finds mic-helper beside itself, as the build puts it) with its own
/// temporary directory as TMPDIR, so that the test sees whether mic-peer leaves anything behind
/// there.
class PeerRun {
  public:
    PeerRun(std::vector<std::string> arguments, std::map<std::string, std::string> environment)
        : temporary_(directory_.path() / "tmp"),
          process_(start(std::move(arguments), std::move(environment))) {}

    /// Waits for the end; a run still going after 30 s is killed and fails the test.
    ExitStatus exit() {
        if (const std::optional<ExitStatus> status = process_.waitForExit(30s)) {
            return *status;
        }
        ADD_FAILURE() << "mic-peer did not exit";
        process_.kill();
        return *process_.waitForExit(0ms);
    }

    HelperProcess& process() { return process_; }
    const mic::test::TemporaryDirectory& directory() const { return directory_; }

    /// What mic-peer left in its temporary directory.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(temporary_)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

  private:
    HelperProcess start(std::vector<std::string> arguments,
                        std::map<std::string, std::string> environment) {
        std::filesystem::create_directory(temporary_);
        environment["TMPDIR"] = temporary_.string();
        return HelperProcess(kPeer, arguments, environment);
    }

    mic::test::TemporaryDirectory directory_;
    std::filesystem::path temporary_;
    HelperProcess process_;
};

std::vector<std::uint8_t> fileBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::uint32_t little(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        value |= std::uint32_t{bytes[at + i]} << (8 * i);
    }
    return value;
}

/// The parts of a 44-byte PCM WAV header that a player reads.
struct WavFormat {
    std::uint32_t channels;
    std::uint32_t sampleRate;
    std::uint32_t bitsPerSample;
    std::uint32_t dataBytes;
};

/// Checks the header's fixed fields and that its sizes match the file; returns the format.
WavFormat readWav(const std::vector<std::uint8_t>& file) {
    EXPECT_GE(file.size(), 44u);
    if (file.size() < 44) {
        return {};
    }
    const std::string tags(file.begin(), file.begin() + 44);
    EXPECT_EQ(tags.substr(0, 4), "RIFF");
    EXPECT_EQ(tags.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(tags.substr(36, 4), "data");
    EXPECT_EQ(little(file, 4, 4), file.size() - 8) << "the RIFF size";
    EXPECT_EQ(little(file, 16, 4), 16u);
    EXPECT_EQ(little(file, 20, 2), 1u) << "PCM";
    const WavFormat format{little(file, 22, 2), little(file, 24, 4), little(file, 34, 2),
                           little(file, 40, 4)};
    EXPECT_EQ(little(file, 28, 4), format.sampleRate * format.channels * 2) << "the byte rate";
    EXPECT_EQ(little(file, 32, 2), format.channels * 2) << "the block size";
    EXPECT_EQ(format.dataBytes, file.size() - 44);
    return format;
}

/// Counts the places where the 16-bit samples of `data` do not count up by one, looking only
/// inside each frame of `frameBytes`: frames that the helper drops for a slow reader leave gaps
/// between whole frames, never inside one.
int brokenFrames(std::span<const std::uint8_t> data, std::size_t frameBytes) {
    int broken = 0;
    for (std::size_t start = 0; start < data.size(); start += frameBytes) {
        const auto frame = data.subspan(start, std::min(frameBytes, data.size() - start));
        for (std::size_t i = 2; i + 1 < frame.size(); i += 2) {
            const auto previous = static_cast<std::uint16_t>(frame[i - 2] | (frame[i - 1] << 8));
            const auto sample = static_cast<std::uint16_t>(frame[i] | (frame[i + 1] << 8));
            if (sample != static_cast<std::uint16_t>(previous + 1)) {
                ++broken;
                break;
            }
        }
    }
    return broken;
}

TEST(MicPeer, RecordsTheRampIntoAWavFileAndCleansUp) {
    const mic::test::TemporaryDirectory files;
    const std::string wav = files / "ramp.wav";
    PeerRun run({"--list", "--record", "0.5", "--device", "usb-mic", "--channels", "2", "-o", wav},
                {{"MIC_HELPER_SCENARIO",
                  files.write("scenario", "devices builtin\nsignal ramp\npace fast\n")}});

    const ExitStatus status = run.exit();

    EXPECT_TRUE(status.exited && status.code == 0)
        << status.toString() << ": " << run.process().standardError();
    EXPECT_EQ(run.process().standardError(), "");
    const std::string out = run.process().standardOutput();
    EXPECT_NE(out.find("  * builtin-mic  Built-in Microphone\n    usb-mic      USB Microphone\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("  duration  0.500 s at 48000 Hz, 2 channels\n"), std::string::npos) << out;
    EXPECT_NE(out.find("mic-helper exited with status 0.\n"), std::string::npos) << out;
    EXPECT_EQ(out.find('\r'), std::string::npos) << "no level meter when not on a terminal";

    const std::vector<std::uint8_t> file = fileBytes(wav);
    const WavFormat format = readWav(file);
    EXPECT_EQ(format.channels, 2u);
    EXPECT_EQ(format.sampleRate, 48000u);
    EXPECT_EQ(format.bitsPerSample, 16u);
    EXPECT_EQ(format.dataBytes, 48000u / 2 * 2 * 2);
    ASSERT_EQ(file.size(), 44u + format.dataBytes);
    // 48 kHz stereo: frames of 1920 samples, 3840 bytes.
    EXPECT_EQ(brokenFrames(std::span(file).subspan(44), 3840), 0);
    EXPECT_EQ(run.leftovers(), std::vector<std::string>{}) << "the token folder is removed";
}

TEST(MicPeer, InterruptStopsTheRecordingWithAValidFile) {
    const mic::test::TemporaryDirectory files;
    const std::string wav = files / "stopped.wav";
    PeerRun run({"--record", "60", "-o", wav},
                {{"MIC_HELPER_SCENARIO", files.write("scenario", "devices builtin\n")}});
    // In real time, 96 KB a second: the file grows past its header within a second.
    ASSERT_TRUE(mic::test::eventually(
        [&wav] { return std::filesystem::exists(wav) && std::filesystem::file_size(wav) > 44; }));

    ASSERT_EQ(::kill(run.process().pid(), SIGINT), 0);
    const ExitStatus status = run.exit();

    EXPECT_TRUE(status.exited && status.code == 130) << status.toString();
    EXPECT_EQ(run.process().standardError(), "mic-peer: interrupted\n");
    EXPECT_NE(run.process().standardOutput().find("Stopped early; recorded " + wav + "\n"),
              std::string::npos)
        << run.process().standardOutput();
    const WavFormat format = readWav(fileBytes(wav));
    EXPECT_GT(format.dataBytes, 0u);
    EXPECT_EQ(format.dataBytes % 1920, 0u) << "whole frames of 960 samples";
    EXPECT_EQ(run.leftovers(), std::vector<std::string>{});
}

TEST(MicPeer, AsksPermissionOpensSettingsAndPrintsDeviceChanges) {
    const mic::test::TemporaryDirectory files;
    PeerRun run({"--prompt", "--settings", "--watch", "1"},
                {{"MIC_HELPER_SCENARIO", files.write("scenario", R"(devices builtin
permission 0
prompt grant after=50
at 300 device 43 uid=late-mic name="Late Mic" input=1
)")}});

    const ExitStatus status = run.exit();

    EXPECT_TRUE(status.exited && status.code == 0) << status.toString();
    EXPECT_EQ(run.process().standardError(), "");
    const std::string out = run.process().standardOutput();
    for (const char* line : {"Microphone access: AUTHORIZED\n",
                             "The microphone privacy settings were asked to open.\n",
                             "Devices changed:\n  * builtin-mic  Built-in Microphone\n"
                             "    usb-mic      USB Microphone\n    late-mic     Late Mic\n"}) {
        SCOPED_TRACE(line);
        EXPECT_NE(out.find(line), std::string::npos) << out;
    }
}

TEST(MicPeer, ABadHelloEndsTheConnectionWithOneLine) {
    const std::vector<std::pair<const char*, const char*>> cases{
        {"wrong-token", "mic-helper's Hello carries a wrong token; ending the connection"},
        {"wrong-version",
         "mic-helper speaks protocol version 2, mic-peer speaks 1; ending the connection"},
        {"ping", "mic-helper's first frame is no Hello event; ending the connection"},
    };
    std::vector<std::string> tokens;
    for (const auto& [hello, message] : cases) {
        SCOPED_TRACE(hello);
        const mic::test::TemporaryDirectory files;
        const std::string report = files / "report";
        PeerRun run({"--helper", kFakeHelper, "--list"},
                    {{"FAKE_HELPER_HELLO", hello}, {"FAKE_HELPER_REPORT", report}});

        const ExitStatus status = run.exit();

        EXPECT_TRUE(status.exited && status.code == 1) << status.toString();
        EXPECT_EQ(run.process().standardError(),
                  "mic-peer: " + std::string(message) + " (mic-helper exit 0)\n");
        EXPECT_EQ(run.process().standardOutput(), "");
        std::ifstream seen(report);
        std::string file;
        std::string folder;
        std::string token;
        seen >> file >> folder >> token;
        EXPECT_EQ(file, "file=600");
        EXPECT_EQ(folder, "folder=700");
        EXPECT_EQ(token.size(), std::string("token=").size() + 64) << token;
        tokens.push_back(token);
        EXPECT_EQ(run.leftovers(), std::vector<std::string>{});
    }
    EXPECT_NE(tokens[0], tokens[1]) << "every run makes a new token";
}

TEST(MicPeer, FailuresAreOneLineAndANonZeroStatus) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string scenario;
        int code;
        std::string line;
    };
    const std::vector<Case> cases{
        {"wrong command line",
         {"--rate", "8000"},
         "devices builtin\n",
         2,
         "mic-peer: --rate goes with --record (see mic-peer --help)"},
        {"no such helper",
         {"--helper", "/nonexistent/mic-helper"},
         "devices builtin\n",
         1,
         "mic-peer: cannot run the helper /nonexistent/mic-helper: No such file or directory"},
        {"unknown device",
         {"--record", "1", "--device", "nowhere-mic"},
         "devices builtin\n",
         1,
         "mic-peer: opening capture failed: "},
        {"permission denied",
         {"--record", "1"},
         "devices builtin\npermission 2\n",
         1,
         "mic-peer: opening capture failed: PERMISSION_DENIED: "},
        {"helper fails to start",
         {"--list"},
         "no-such-directive\n",
         1,
         "mic-peer: mic-helper ended before it connected (exit 2; it said: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const mic::test::TemporaryDirectory files;
        std::vector<std::string> arguments = c.arguments;
        if (std::find(arguments.begin(), arguments.end(), "--record") != arguments.end()) {
            arguments.insert(arguments.end(), {"-o", files / "x.wav"});
        }
        PeerRun run(arguments, {{"MIC_HELPER_SCENARIO", files.write("scenario", c.scenario)}});

        const ExitStatus status = run.exit();

        EXPECT_TRUE(status.exited && status.code == c.code) << status.toString();
        const std::string error = run.process().standardError();
        EXPECT_TRUE(error.starts_with(c.line)) << error;
        EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
        EXPECT_EQ(run.leftovers(), std::vector<std::string>{});
    }
}

}  // namespace
