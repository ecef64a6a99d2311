// mic-peer as its users meet it: the real executable, started with a command line, run against
// the real mic-helper on the stand-in (or against a fake helper that misbehaves), and judged by
// its exit status, what it prints and the WAV file it leaves.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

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
#include <thread>
#include <vector>

#include "peer/HelperProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/RampCheck.h"
#include "tests/support/TemporaryDirectory.h"

namespace {

using mic::peer::ExitStatus;
using mic::peer::HelperProcess;
using namespace std::chrono_literals;

// Paths of the two executables these tests start, taken from macros: mic-peer itself, and the fake
// helper that sends a chosen wrong first frame or cuts a recording short.
constexpr const char* kPeer = MIC_PEER_PATH;
constexpr const char* kFakeHelper = MIC_FAKE_HELPER_PATH;

/// One mic-peer run (which finds mic-helper beside itself, as the build puts it) with its own
/// temporary directory as TMPDIR, so that the test sees whether mic-peer leaves anything behind
/// there.
class PeerRun {
  public:
    // Members are built in declaration order: directory_, temporary_, process_. The tmp path needs
    // the directory's path, and start needs temporary_ set before it creates that folder and hands
    // it to mic-peer as TMPDIR.
    PeerRun(std::vector<std::string> arguments, std::map<std::string, std::string> environment)
        : temporary_(directory_.path() / "tmp"),
          process_(start(std::move(arguments), std::move(environment))) {}

    /// Waits for the end; a run still going after 30 s is killed and fails the test.
    ExitStatus exit() {
        // A run that ends within 30 s returns its status. Otherwise the test fails, the process is
        // killed, and its status is read with a wait of 0 ms.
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
        // Left unsorted, because every caller compares the result with an empty list, where order
        // does not matter.
        for (const auto& entry : std::filesystem::directory_iterator(temporary_)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

  private:
    HelperProcess start(std::vector<std::string> arguments,
                        std::map<std::string, std::string> environment) {
        // The folder must exist before the process starts, so that mic-peer gets a usable TMPDIR
        // and leftovers can list the folder afterwards even when it is empty.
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
    // A file that cannot be opened yields an empty vector, which readWav then reports as too
    // short.
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::uint32_t little(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Little-endian: byte i lands at bit 8i, so 0x80 0xBB 0x00 0x00 gives 0xBB80 = 48000. Here
        // count is 2 or 4, and at + count must lie within bytes.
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
    // After the failed size check, returning zeros keeps the offsets below from reading past the
    // end; the caller's own checks on the format then fail.
    if (file.size() < 44) {
        return {};
    }
    // Offsets in the 44-byte header: RIFF tag 0, RIFF size 4, WAVEfmt tags 8, fmt size 16, format
    // 20, channels 22, rate 24, byte rate 28, block size 32, bits 34, data tag 36, data size 40.
    const std::string tags(file.begin(), file.begin() + 44);
    EXPECT_EQ(tags.substr(0, 4), "RIFF");
    EXPECT_EQ(tags.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(tags.substr(36, 4), "data");
    EXPECT_EQ(little(file, 4, 4), file.size() - 8) << "the RIFF size";
    EXPECT_EQ(little(file, 16, 4), 16u);
    EXPECT_EQ(little(file, 20, 2), 1u) << "PCM";
    const WavFormat format{little(file, 22, 2), little(file, 24, 4), little(file, 34, 2),
                           little(file, 40, 4)};
    // Both derived fields assume 2 bytes per sample: 48000 Hz stereo needs a byte rate of 192000
    // and blocks of 4 bytes.
    EXPECT_EQ(little(file, 28, 4), format.sampleRate * format.channels * 2) << "the byte rate";
    EXPECT_EQ(little(file, 32, 2), format.channels * 2) << "the block size";
    // The data size must equal everything after the header, so a file whose data size does not
    // match its length fails here.
    EXPECT_EQ(format.dataBytes, file.size() - 44);
    return format;
}

TEST(MicPeer, ARecordingRefusedBeforeItsFirstFrameLeavesTheOldFileAlone) {
    // mic-peer refuses each case after it starts recording but before any audio frame arrives: an
    // unknown device, a rate too low for a frame, or a channel count the audio system refuses.
    const std::vector<std::pair<const char*, std::vector<std::string>>> cases{
        {"unknown device", {"--device", "nosuch"}},
        {"rate too low for a frame", {"--rate", "500"}},
        {"channels the audio system refuses", {"--channels", "9"}},
    };
    // Each case gets its own folder, so the file list at the end holds only that case's files.
    for (const auto& [name, format] : cases) {
        SCOPED_TRACE(name);
        const mic::test::TemporaryDirectory files;
        const std::string scenario = files.write("scenario", "devices builtin\n");
        // The target is an existing file, so the test sees whether a refused recording replaces or
        // truncates it.
        const std::string keep = files.write("keep.wav", "the recording of yesterday");
        std::vector<std::string> arguments{"--record", "1", "-o", keep};
        arguments.insert(arguments.end(), format.begin(), format.end());
        PeerRun run(arguments, {{"MIC_HELPER_SCENARIO", scenario}});

        const ExitStatus status = run.exit();

        // Status 1 marks a failed run; a later test expects 2 for a wrong command line.
        EXPECT_TRUE(status.exited && status.code == 1) << status.toString();
        const std::vector<std::uint8_t> kept = fileBytes(keep);
        EXPECT_EQ(std::string(kept.begin(), kept.end()), "the recording of yesterday");
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(files.path())) {
            names.push_back(entry.path().filename().string());
        }
        // Sorted because directory_iterator gives no order. A temporary file left beside the
        // target would show up as a third name.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"keep.wav", "scenario"})) << "no stray file";
    }
}

TEST(MicPeer, RecordsTheRampIntoAWavFileAndCleansUp) {
    const mic::test::TemporaryDirectory files;
    const std::string wav = files / "ramp.wav";
    // One run lists the devices, then records 0.5 s from usb-mic in stereo. The scenario's ramp
    // signal lets RampCheck find any sample out of order.
    PeerRun run({"--list", "--record", "0.5", "--device", "usb-mic", "--channels", "2", "-o", wav},
                {{"MIC_HELPER_SCENARIO",
                  files.write("scenario", "devices builtin\nsignal ramp\npace fast\n")}});

    const ExitStatus status = run.exit();

    EXPECT_TRUE(status.exited && status.code == 0)
        << status.toString() << ": " << run.process().standardError();
    EXPECT_EQ(run.process().standardError(), "");
    const std::string out = run.process().standardOutput();
    // The asterisk marks builtin-mic, the default device, and the names line up in one column.
    EXPECT_NE(out.find("  * builtin-mic  Built-in Microphone\n    usb-mic      USB Microphone\n"),
              std::string::npos)
        << out;
    // 0.5 s in frames of 20 ms is 25 frames. The rate 48000 is what mic-peer uses when --rate is
    // not given.
    EXPECT_NE(out.find("  duration  0.50 s: 25 frames of 20 ms\n  format    48000 Hz, 2 channels"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("mic-helper"), std::string::npos) << "no chatter: " << out;
    EXPECT_EQ(out.find('\r'), std::string::npos) << "no level meter when not on a terminal";

    const std::vector<std::uint8_t> file = fileBytes(wav);
    const WavFormat format = readWav(file);
    EXPECT_EQ(format.channels, 2u);
    EXPECT_EQ(format.sampleRate, 48000u);
    EXPECT_EQ(format.bitsPerSample, 16u);
    // 0.5 s × 48000 Hz × 2 channels × 2 bytes = 96000 bytes of samples.
    EXPECT_EQ(format.dataBytes, 48000u / 2 * 2 * 2);
    // ASSERT stops the test on a size mismatch, so the subspan from byte 44 below always lies
    // within the file.
    ASSERT_EQ(file.size(), 44u + format.dataBytes);
    // 48 kHz stereo: frames of 1920 samples, 3840 bytes.
    EXPECT_EQ(mic::test::RampCheck::brokenFrames(std::span(file).subspan(44), 3840), 0);
    EXPECT_EQ(run.leftovers(), std::vector<std::string>{}) << "the token folder is removed";
}

TEST(MicPeer, InterruptStopsTheRecordingWithAValidFile) {
    const mic::test::TemporaryDirectory files;
    const std::string wav = files / "stopped.wav";
    // 60 s is far longer than the test lasts, so only the SIGINT sent below ends the run.
    PeerRun run({"--record", "60", "-o", wav},
                {{"MIC_HELPER_SCENARIO", files.write("scenario", "devices builtin\n")}});
    // In real time, 96 KB a second: the recording, still under its temporary name beside the
    // target, grows past its header within a second.
    ASSERT_TRUE(mic::test::eventually([&files] {
        // Matches the target's name with a leading dot and a trailing dot plus any suffix. A size
        // over 44 bytes means samples already follow the header.
        for (const auto& entry : std::filesystem::directory_iterator(files.path())) {
            if (entry.path().filename().string().starts_with(".stopped.wav.") &&
                entry.file_size() > 44) {
                return true;
            }
        }
        return false;
    }));
    EXPECT_FALSE(std::filesystem::exists(wav)) << "the target appears only at the end";

    ASSERT_EQ(::kill(run.process().pid(), SIGINT), 0);
    const ExitStatus status = run.exit();

    // mic-peer itself exits with 130, which is 128 plus SIGINT's number 2, the status shells
    // report for an interrupt.
    EXPECT_TRUE(status.exited && status.code == 130) << status.toString();
    EXPECT_EQ(run.process().standardError(), "mic-peer: interrupted\n");
    // Standard output reports the early stop with the target's path, the file that is read back
    // below.
    EXPECT_NE(run.process().standardOutput().find("Stopped early; recorded " + wav + "\n"),
              std::string::npos)
        << run.process().standardOutput();
    const WavFormat format = readWav(fileBytes(wav));
    EXPECT_GT(format.dataBytes, 0u);
    // 1920 bytes is one 20 ms mono frame at 48 kHz, so a cut inside a frame would leave a
    // remainder.
    EXPECT_EQ(format.dataBytes % 1920, 0u) << "whole frames of 960 samples";
    EXPECT_EQ(run.leftovers(), std::vector<std::string>{});
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(files.path()),
                            std::filesystem::directory_iterator()),
              2)
        << "the scenario and the recording, no stray file";
}

TEST(MicPeer, AsksPermissionOpensSettingsAndPrintsDeviceChanges) {
    const mic::test::TemporaryDirectory files;
    // The scenario starts with access undecided (permission 0), so --prompt waits for the answer
    // the scenario gives. The scenario also adds late-mic while --watch runs for its one second.
    PeerRun run({"--prompt", "--settings", "--watch", "1"},
                {{"MIC_HELPER_SCENARIO", files.write("scenario", R"(devices builtin
permission 0
prompt grant after=50
at listening+300 device 43 uid=late-mic name="Late Mic" input=1
)")}});

    const ExitStatus status = run.exit();

    EXPECT_TRUE(status.exited && status.code == 0) << status.toString();
    // Progress messages go to standard error, and only these three; results go to standard output
    // and are checked below.
    EXPECT_EQ(run.process().standardError(),
              "Waiting for the user to answer the microphone prompt (at most 5 min).\n"
              "The microphone privacy settings were asked to open.\n"
              "Watching device changes for 1 s.\n");
    const std::string out = run.process().standardOutput();
    // The new device is listed last, after the two built-in ones, and without the asterisk of the
    // default.
    for (const char* line : {"Microphone access: granted\n",
                             "Devices changed:\n  * builtin-mic  Built-in Microphone\n"
                             "    usb-mic      USB Microphone\n    late-mic     Late Mic\n"}) {
        SCOPED_TRACE(line);
        EXPECT_NE(out.find(line), std::string::npos) << out;
    }
}

TEST(MicPeer, SaysTheAuthorisationInWordsAndItsNameOnlyWhenVerbose) {
    struct Case {
        const char* status;  // As the simulated Mac has it.
        bool verbose;
        const char* line;
    };
    // Statuses 0 to 3 each have their own words, and 7 falls outside them and reads as unknown.
    // --verbose appends the status's name in parentheses.
    const Case cases[] = {
        {"0", false, "Microphone access: not decided yet\n"},
        {"1", false, "Microphone access: restricted by a policy\n"},
        {"2", false, "Microphone access: denied\n"},
        {"3", false, "Microphone access: granted\n"},
        {"7", false, "Microphone access: unknown\n"},
        {"1", true, "Microphone access: restricted by a policy (RESTRICTED)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const mic::test::TemporaryDirectory files;
        std::vector<std::string> arguments{"--permission"};
        if (c.verbose) {
            arguments.push_back("--verbose");
        }
        PeerRun run(arguments, {{"MIC_HELPER_SCENARIO",
                                 files.write("scenario", "devices builtin\npermission " +
                                                             std::string(c.status) + "\n")}});

        const ExitStatus status = run.exit();

        EXPECT_TRUE(status.exited && status.code == 0) << status.toString();
        // This is the whole of standard output: --permission prints that single line and nothing
        // else.
        EXPECT_EQ(run.process().standardOutput(), c.line);
    }
}

TEST(MicPeer, SaysOnceThatTheRecordedDeviceLeftAndEachListOfDevicesOnce) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        const char* removed;  // The device's number on the simulated Mac.
        const char* device;
    };
    // Both cases record the device that is later removed, either named with --device or taken as
    // the default when none is given.
    const Case cases[] = {
        {"the device asked for", {"--device", "usb-mic"}, "41", "usb-mic"},
        // Removing the default also makes another the default: two notifications, one list.
        {"the default, as --list showed it", {"--list"}, "40", "builtin-mic"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const mic::test::TemporaryDirectory files;
        std::vector<std::string> arguments{"--record", "1", "-o", files / "take.wav"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        // In real time, so that every change comes while the recording runs; the same list is
        // sent again, then a list with a new device.
        PeerRun run(arguments,
                    {{"MIC_HELPER_SCENARIO", files.write("scenario",
                                                         "devices builtin\n"
                                                         "at listening+300 remove " +
                                                             std::string(c.removed) +
                                                             "\n"
                                                             "at listening+400 notify devices\n"
                                                             "at listening+500 device 43 "
                                                             "uid=late-mic name=\"Late Mic\" "
                                                             "input=1\n")}});

        const ExitStatus status = run.exit();

        EXPECT_TRUE(status.exited && status.code == 0) << status.toString();
        // The removal is reported once, as one line, even though the default case gets two
        // notifications for it.
        EXPECT_EQ(run.process().standardError(), "The device being recorded, " +
                                                     std::string(c.device) +
                                                     ", is gone from the device list.\n");
        const std::string out = run.process().standardOutput();
        std::size_t lists = 0;
        // Counts every "Devices changed:" heading. The unchanged list sent by "notify devices"
        // must not add one, so exactly two remain: one after the removal and one after late-mic.
        for (std::size_t at = out.find("Devices changed:"); at != std::string::npos;
             at = out.find("Devices changed:", at + 1)) {
            ++lists;
        }
        EXPECT_EQ(lists, 2u) << "the device gone, then the new one: " << out;
        EXPECT_NE(out.find("    late-mic"), std::string::npos) << out;
    }
}

TEST(MicPeer, RecordsIntoAFifoForTheReaderAtItsOtherEnd) {
    const mic::test::TemporaryDirectory files;
    const std::string fifo = files / "take.wav";
    const std::string wav = files / "read.wav";
    // A FIFO at the target path: mic-peer writes into it while the shell's cat reads the other
    // end.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // As a user would: `cat take.wav > read.wav & mic-peer -o take.wav`.
    HelperProcess run(
        "/bin/sh",
        {"-c", "cat \"$1\" > \"$2\" & \"$0\" --record 0.5 -o \"$1\"; status=$?; wait; exit $status",
         kPeer, fifo, wav},
        {{"MIC_HELPER_SCENARIO",
          files.write("scenario", "devices builtin\nsignal ramp\npace fast\n")}});

    // The shell runs cat in the background, then mic-peer as $0. It keeps mic-peer's status, waits
    // for cat, and exits with that status, so this is mic-peer's status and read.wav is complete.
    const std::optional<ExitStatus> status = run.waitForExit(30s);

    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->exited && status->code == 0)
        << status->toString() << ": " << run.standardError();
    // mic-peer reports the FIFO's path as the recording, as it does for any other target.
    EXPECT_NE(run.standardOutput().find("Recorded " + fifo + "\n"), std::string::npos)
        << run.standardOutput();
    // mic-peer must write through the FIFO rather than put a regular file in its place.
    EXPECT_TRUE(std::filesystem::is_fifo(fifo)) << "the FIFO stays one";
    const std::vector<std::uint8_t> file = fileBytes(wav);
    // 0.5 s of mono 48 kHz audio is 24000 samples of 2 bytes, so 48000 bytes follow the 44-byte
    // header.
    ASSERT_EQ(file.size(), 44u + 48000u) << "the reader got the header and 0.5 s of samples";
    EXPECT_EQ(little(file, 40, 4), 0x80000000u) << "a length it could not rewind to fix";
    // 1920 bytes is one 20 ms frame of 960 mono samples.
    EXPECT_EQ(mic::test::RampCheck::brokenFrames(std::span(file).subspan(44), 1920), 0);
}

TEST(MicPeer, InterruptEndsTheWaitForAReaderOfTheFifo) {
    const mic::test::TemporaryDirectory files;
    const std::string fifo = files / "take.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // --verbose makes mic-peer print its connection line, which the wait below looks for.
    PeerRun run({"--verbose", "--record", "3", "-o", fifo},
                {{"MIC_HELPER_SCENARIO", files.write("scenario", "devices builtin\n")}});
    // The FIFO is opened right after the Hello: a moment later mic-peer waits for a reader that
    // never comes. A signal that came sooner would stop it before the wait, and the test would
    // pass without testing it, but never fail.
    ASSERT_TRUE(mic::test::eventually([&run] {
        // Matches the verbose line "mic-helper (pid N) connected, protocol version 1.", printed
        // once the Hello is accepted.
        return run.process().standardError().find(") connected,") != std::string::npos;
    }));
    // 200 ms gives mic-peer time to reach the blocking open of the FIFO.
    std::this_thread::sleep_for(200ms);

    ASSERT_EQ(::kill(run.process().pid(), SIGINT), 0);
    const ExitStatus status = run.exit();

    EXPECT_TRUE(status.exited && status.code == 130) << status.toString();
    const std::string error = run.process().standardError();
    // Nothing may come between the connection line and the interrupt line: no recording message
    // and no second failure.
    EXPECT_TRUE(error.ends_with(", protocol version 1.\nmic-peer: interrupted\n")) << error;
    EXPECT_EQ(run.process().standardOutput(), "") << "nothing was recorded, nor said to be";
    EXPECT_EQ(run.leftovers(), std::vector<std::string>{}) << "no token folder left";
    EXPECT_TRUE(std::filesystem::is_fifo(fifo)) << "the FIFO stays one";
}

TEST(MicPeer, ABadHelloEndsTheConnectionWithOneLine) {
    // Modes of the fake helper: each sends one bad first frame, and mic-peer must name the fault
    // in one line.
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
        // --helper starts the fake helper instead of mic-helper. FAKE_HELPER_REPORT makes it
        // record the modes it found and the token before it sends its first frame.
        PeerRun run({"--helper", kFakeHelper, "--list"},
                    {{"FAKE_HELPER_HELLO", hello}, {"FAKE_HELPER_REPORT", report}});

        const ExitStatus status = run.exit();

        EXPECT_TRUE(status.exited && status.code == 1) << status.toString();
        EXPECT_EQ(run.process().standardError(), "mic-peer: " + std::string(message) + "\n");
        EXPECT_EQ(run.process().standardOutput(), "");
        std::ifstream seen(report);
        std::string file;
        std::string folder;
        std::string token;
        // The report reads file=MODE folder=MODE token=TEXT, so >> splits it at the spaces into
        // its three fields.
        seen >> file >> folder >> token;
        // Modes are written in octal: only the owner may read and write the token file, and only
        // the owner may use its folder.
        EXPECT_EQ(file, "file=600");
        EXPECT_EQ(folder, "folder=700");
        // The token itself is 64 characters long after token=.
        EXPECT_EQ(token.size(), std::string("token=").size() + 64) << token;
        tokens.push_back(token);
        EXPECT_EQ(run.leftovers(), std::vector<std::string>{});
    }
    // Each case starts a fresh mic-peer, so two runs' tokens must differ; only the first two are
    // compared.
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
    // A wrong command line exits with 2 and every other failure with 1. The last case's line is
    // only the start of the message, because the helper's own words follow it.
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
         "mic-peer: no input device 'nowhere-mic' (see --list)"},
        {"permission denied",
         {"--record", "1"},
         "devices builtin\npermission 2\n",
         1,
         "mic-peer: microphone access is not granted (see --prompt and --settings)"},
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
        // Recording runs get -o pointing into the test's folder, so no file lands in the working
        // directory.
        if (std::find(arguments.begin(), arguments.end(), "--record") != arguments.end()) {
            arguments.insert(arguments.end(), {"-o", files / "x.wav"});
        }
        PeerRun run(arguments, {{"MIC_HELPER_SCENARIO", files.write("scenario", c.scenario)}});

        const ExitStatus status = run.exit();

        EXPECT_TRUE(status.exited && status.code == c.code) << status.toString();
        const std::string error = run.process().standardError();
        // starts_with, because the last case's message goes on with what the helper said.
        EXPECT_TRUE(error.starts_with(c.line)) << error;
        // Exactly one newline: the failure is a single line, with nothing else on standard error.
        EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
        EXPECT_EQ(run.leftovers(), std::vector<std::string>{});
    }
}

}  // namespace

TEST(MicPeer, StreamsTheWavToStandardOutputWithEveryMessageOnStandardError) {
    // The WAV goes to standard output with -o -, once into a pipe and once straight into a regular
    // file.
    const std::vector<std::pair<const char*, bool>> cases{
        {"into a pipe", true},
        {"into a regular file", false},
    };
    for (const auto& [name, pipe] : cases) {
        SCOPED_TRACE(name);
        const mic::test::TemporaryDirectory files;
        const std::string scenario =
            files.write("scenario", "devices builtin\nsignal ramp\npace fast\n");
        const std::string wav = files / "streamed.wav";
        // A pipe needs a reader: the shell's cat writes what comes through it to the file.
        const std::string command = std::string("\"$0\" --list --record 0.5 -o - ") +
                                    (pipe ? "| cat > \"$1\"" : "> \"$1\"");
        // $0 is mic-peer and $1 is the file. With a pipe, cat copies the stream into the file;
        // otherwise the shell redirects standard output to the file itself.
        HelperProcess run("/bin/sh", {"-c", command, kPeer, wav},
                          {{"MIC_HELPER_SCENARIO", scenario}});

        const std::optional<ExitStatus> status = run.waitForExit(30s);

        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(status->exited && status->code == 0)
            << status->toString() << ": " << run.standardError();
        const std::string error = run.standardError();
        // Even the device list and the summary go to standard error, because standard output
        // carries the WAV.
        for (const char* text :
             {"  * builtin-mic  Built-in Microphone\n", "Recorded standard output\n",
              "  duration  0.50 s: 25 frames of 20 ms\n"}) {
            SCOPED_TRACE(text);
            EXPECT_NE(error.find(text), std::string::npos) << error;
        }
        const std::vector<std::uint8_t> file = fileBytes(wav);
        // ASSERT before the first 44 bytes are taken as the header below.
        ASSERT_EQ(file.size(), 44u + 48000u) << "the header and 0.5 s of 48 kHz mono samples";
        const auto header = std::span(file).first(44);
        if (pipe) {
            // The length is unknown when the header goes out: the sizes say so.
            EXPECT_EQ(little(header, 4, 4), 0x80000024u) << "the RIFF size";
            // The RIFF size just checked, 0x80000024, is this data size plus 36, the header bytes
            // after the RIFF size field. readWav checks the same relation for a finished file.
            EXPECT_EQ(little(header, 40, 4), 0x80000000u) << "the data size";
        } else {
            // In a regular file, readWav checks both sizes against the file's real length.
            EXPECT_EQ(readWav(file).dataBytes, 48000u) << "a file gets its sizes fixed";
        }
        EXPECT_EQ(little(header, 24, 4), 48000u);
        EXPECT_EQ(mic::test::RampCheck::brokenFrames(std::span(file).subspan(44), 1920), 0);
    }
}

TEST(MicPeer, SaysEachFailureOnceInWordsAndTheHelperStatusOnlyWhenItMatters) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string scenario;
        std::string error;  // The whole of standard error.
    };
    // In these texts {scenario} and {pid} are replaced before comparing. A text without a final
    // newline is only the start of standard error.
    const std::vector<Case> cases{
        {"unknown device",
         {"--record", "1", "--device", "nosuch"},
         "devices builtin\n",
         "mic-peer: no input device 'nosuch' (see --list)\n"},
        {"rate whose frame would be empty",
         {"--record", "1", "--rate", "500"},
         "devices builtin\n",
         "mic-peer: mic-helper refused 500 Hz, 1 channel and ended the session\n"},
        {"format the audio system refuses",
         {"--record", "1", "--channels", "9"},
         "devices builtin\n",
         "mic-peer: the audio system refused 48000 Hz, 9 channels\n"},
        {"no default device",
         {"--record", "1"},
         "",
         "mic-peer: no default input device (see --list)\n"},
        {"helper fails before it connects",
         {"--list"},
         "no-such-directive\n",
         "mic-peer: mic-helper ended before it connected (exit 2; it said: {scenario}:1: "},
        {"a failure with --verbose",
         {"--verbose", "--record", "1", "--device", "nosuch"},
         "devices builtin\n",
         "mic-helper (pid {pid}) connected, protocol version 1.\n"
         "mic-peer: no input device 'nosuch' (see --list) (mic-helper exit 0)\n"},
        {"success with --verbose",
         {"--verbose", "--list"},
         "devices builtin\n",
         "mic-helper (pid {pid}) connected, protocol version 1.\n"
         "mic-helper exited with status 0.\n"},
        {"success", {"--list"}, "devices builtin\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const mic::test::TemporaryDirectory files;
        const std::string scenario = files.write("scenario", c.scenario);
        std::vector<std::string> arguments = c.arguments;
        if (std::find(arguments.begin(), arguments.end(), "--record") != arguments.end()) {
            arguments.insert(arguments.end(), {"-o", files / "x.wav"});
        }
        PeerRun run(arguments, {{"MIC_HELPER_SCENARIO", scenario}});

        // The status is not checked; only standard error is judged here.
        run.exit();

        std::string error = run.process().standardError();
        // The helper's pid is the one thing a run cannot know in advance.
        const std::size_t pid = error.find("(pid ");
        if (pid != std::string::npos) {
            // Replaces the digits between "(pid " and ")". For "(pid 123)" at 0 it replaces 3
            // characters from position 5, giving "(pid {pid})". Only the first occurrence is
            // replaced.
            error.replace(pid + 5, error.find(')', pid) - pid - 5, "{pid}");
        }
        std::string expected = c.error;
        if (const std::size_t at = expected.find("{scenario}"); at != std::string::npos) {
            // 10 is the length of {scenario}, and the scenario file's path goes in its place.
            expected.replace(at, 10, scenario);
        }
        // A complete or empty text must match exactly. A prefix must be the only line, and the
        // helper's exit 2 may appear in it once.
        if (expected.ends_with('\n') || expected.empty()) {
            EXPECT_EQ(error, expected);
        } else {
            EXPECT_TRUE(error.starts_with(expected)) << error;
            EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
            // Looks for a second exit 2 after the first. If there is none at all, npos + 1 wraps
            // to 0, and the search from the start finds none either.
            EXPECT_EQ(error.find("exit 2", error.find("exit 2") + 1), std::string::npos)
                << "the helper's status once: " << error;
        }
    }
}

TEST(MicPeer, AReaderThatGoesAwayEndsTheRunCleanly) {
    const mic::test::TemporaryDirectory files;
    const std::string scenario = files.write("scenario", "devices builtin\n");
    const std::string temporary = files / "tmp";
    // TMPDIR is set here by hand, because the run goes through the shell instead of PeerRun.
    std::filesystem::create_directory(temporary);
    // head takes the header and goes; the recording of 60 s then writes into a closed pipe.
    HelperProcess run("/bin/sh",
                      {"-c", "\"$0\" --record 60 -o - | head -c 44 > /dev/null; exit 0", kPeer},
                      {{"MIC_HELPER_SCENARIO", scenario}, {"TMPDIR", temporary}});

    // head exits after the 44 header bytes, so mic-peer's next write to the pipe fails long before
    // its 60 s are up.
    const std::optional<ExitStatus> status = run.waitForExit(30s);

    ASSERT_TRUE(status.has_value());
    // The exact message shows that mic-peer reported the failed write itself rather than ending
    // without a word.
    EXPECT_EQ(run.standardError(), "mic-peer: cannot write standard output: Broken pipe\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temporary),
                            std::filesystem::directory_iterator()),
              0)
        << "no token folder left behind";
}

TEST(MicPeer, ARecordingCutShortAfterItsFirstFramesKeepsThem) {
    const mic::test::TemporaryDirectory files;
    const std::string keep = files.write("keep.wav", "the recording of yesterday");
    // In audio-then-end mode the fake helper sends a right Hello, then two frames of 960 samples,
    // then ends its side of the connection.
    PeerRun run({"--helper", kFakeHelper, "--record", "1", "-o", keep},
                {{"FAKE_HELPER_HELLO", "audio-then-end"}});

    const ExitStatus status = run.exit();

    EXPECT_TRUE(status.exited && status.code == 1) << status.toString();
    // Two frames of 960 samples at the default 48000 Hz are 1920 / 48000 = 0.040 s.
    EXPECT_EQ(run.process().standardError(),
              "mic-peer: mic-helper ended the connection during the recording; the 0.040 s "
              "recorded before are in " +
                  keep + "\n");
    const std::vector<std::uint8_t> file = fileBytes(keep);
    // 1920 bytes per frame: 960 samples of 2 bytes each.
    EXPECT_EQ(readWav(file).dataBytes, 2u * 1920u) << "the two whole frames";
    // The fake helper's ramp runs on across its two frames, so one piece of 3840 bytes must count
    // up without a break.
    EXPECT_EQ(mic::test::RampCheck::brokenFrames(std::span(file).subspan(44), 3840), 0);
    // Only keep.wav remains: the two frames replaced its old content, and no temporary file stays
    // beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(files.path()),
                            std::filesystem::directory_iterator()),
              1)
        << "no stray file";
}
