// The helper process as its peer meets it: started with a command line, connected over loopback
// TCP, talked to with the protocol, and watched until it exits.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "mac/helper/Main.h"
#include "mac/protocol/frame/Frame.h"
#include "mac/protocol/frame/FrameReader.h"
#include "mac/protocol/message/wire/Codec.h"
#include "peer/Connection.h"
#include "peer/HelperLauncher.h"
#include "peer/HelperProcess.h"
#include "tests/support/BuiltinDevices.h"
#include "tests/support/Hex.h"
#include "tests/support/RampCheck.h"
#include "tests/support/ReadHello.h"
#include "tests/support/RefusingPort.h"
#include "tests/support/TemporaryDirectory.h"

namespace {

using mic::peer::Connection;
using mic::peer::ExitStatus;
using mic::peer::HelperProcess;
using mic::protocol::AuthStatus;
using mic::protocol::Bytes;
using mic::protocol::Devices;
using mic::protocol::Event;
using mic::protocol::FailureCode;
using mic::protocol::Frame;
using mic::protocol::Request;
using mic::protocol::Response;
using mic::test::builtinDevices;
using namespace std::chrono_literals;

constexpr const char* kHelper = MIC_HELPER_PATH;
constexpr const char* kToken = "tok-e2e-5b7d-91c2";
/// How many bytes of resident memory the helper spends on each byte of its heap: ThreadSanitizer
/// keeps shadow memory beside the heap.
#if defined(__SANITIZE_THREAD__)
constexpr long kHeapCost = 3;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr long kHeapCost = 3;
#else
constexpr long kHeapCost = 1;
#endif
#else
constexpr long kHeapCost = 1;
#endif
/// The bytes of one audio frame at 384 kHz with 8 channels.
constexpr std::size_t kLoudFrameBytes = 2 * 384 * 8 * 20;

/// Waits for the helper's end; a helper still running after ten seconds is killed (and the test
/// fails on the status it gets).
ExitStatus exitOf(HelperProcess& helper) {
    if (const std::optional<ExitStatus> status = helper.waitForExit(10s)) {
        return *status;
    }
    ADD_FAILURE() << "the helper did not exit";
    helper.kill();
    return *helper.waitForExit(0ms);
}

/// A helper started against a listening peer with a scenario and a token file, and the peer's
/// connection once the helper has connected.
class HelperRun {
  public:
    struct Options {
        std::string scenario = "devices builtin\n";
        std::string tokenFile = std::string("  ") + kToken + "\r\n";
        std::optional<int> receiveBufferBytes;
        std::map<std::string, std::string> environment;
    };

    explicit HelperRun(Options options)
        : launch_(kHelper, directory_.write("token", options.tokenFile),
                  withScenario(options.environment, directory_.write("scenario", options.scenario)),
                  options.receiveBufferBytes),
          peer_(launch_.connect(10s)) {
        if (!peer_) {
            throw std::runtime_error("the helper did not connect: " +
                                     launch_.process().standardOutput());
        }
    }

    Connection& peer() { return *peer_; }
    HelperProcess& process() { return launch_.process(); }

    /// Reads the Hello that opens every session.
    Event::Hello hello() { return mic::test::readHello(*peer_); }

  private:
    static std::map<std::string, std::string> withScenario(std::map<std::string, std::string> env,
                                                           const std::string& scenario) {
        env["MIC_HELPER_SCENARIO"] = scenario;
        return env;
    }

    mic::test::TemporaryDirectory directory_;
    mic::peer::HelperLauncher launch_;
    std::unique_ptr<Connection> peer_;
};

/// Options for a run with `text` as its scenario and everything else as usual.
HelperRun::Options scenario(const std::string& text) {
    HelperRun::Options options;
    options.scenario = text;
    return options;
}

TEST(MicHelper, StartUpFailuresPrintOneLineAndExitWithStatusOne) {
    const mic::test::TemporaryDirectory directory;
    // Held for the whole test: a port merely found free could be taken by a test running beside.
    const mic::test::RefusingPort refusing;
    const std::string free = std::to_string(refusing.number());
    std::string arabicFree;  // The free port in Arabic-Indic digits, U+0660 to U+0669.
    for (const char digit : free) {
        arabicFree += "\xD9";
        arabicFree += static_cast<char>(0xA0 + (digit - '0'));
    }
    std::filesystem::create_directory(directory.path() / "dir");
    const std::map<std::string, std::string> names{
        {"{good}", directory.write("good", "abc\n")},
        {"{bom}", directory.write("bom", "\xEF\xBB\xBF  \n")},
        {"{empty}", directory.write("empty", "")},
        {"{blank}", directory.write("blank", " \t\r\n \n")},
        {"{long}", directory.write("long", std::string(mic::helper::kMaxTokenFileBytes + 1, 't'))},
        {"{missing}", directory / "missing"},
        {"{dir}", directory / "dir"},
        {"{free}", free},
        {"{arabic-free}", arabicFree},
    };
    const auto fill = [&names](std::string text) {
        for (const auto& [name, value] : names) {
            for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name)) {
                text.replace(at, name.size(), value);
            }
        }
        return text;
    };
    struct Case {
        std::vector<std::string> arguments;
        std::string line;
    };
    const std::vector<Case> cases{
        {{}, "--port is missing."},
        {{"--port"}, "--port is missing."},
        {{"--port=123", "--token-file", "{good}"}, "--port is missing."},
        {{"--port", "abc", "--token-file", "{missing}"}, "--port is missing."},
        {{"--port", " 123", "--token-file", "{good}"}, "--port is missing."},
        {{"--port", "2147483648", "--token-file", "{good}"}, "--port is missing."},
        {{"--port", "\xEF\xBC\x91\xEF\xBD\x81", "--token-file", "{good}"}, "--port is missing."},
        {{"--port", "123"}, "--token-file is missing."},
        {{"--port", "123", "--token-file"}, "--token-file is missing."},
        {{"--port", "{free}", "--token-file", "{missing}"},
         "Cannot read the token from {missing}."},
        {{"--port", "{free}", "--token-file", "{missing}/"},
         "Cannot read the token from {missing}/."},
        {{"--port", "{free}", "--token-file", "{dir}"}, "Cannot read the token from {dir}."},
        {{"--port", "{free}", "--token-file", "{empty}"}, "Cannot read the token from {empty}."},
        {{"--port", "{free}", "--token-file", "{blank}"}, "Cannot read the token from {blank}."},
        // Read up to a bound only: an endless file fails there instead of filling the memory.
        {{"--port", "{free}", "--token-file", "{long}"}, "Cannot read the token from {long}."},
        {{"--port", "{free}", "--token-file", "/dev/zero"},
         "Cannot read the token from /dev/zero."},
        {{"--port", "{free}", "--token-file", "{good}"}, "Nothing is listening on port {free}."},
        {{"--port", "+{free}", "--token-file", "{good}"}, "Nothing is listening on port {free}."},
        {{"--port", "0{free}", "--token-file", "{good}/"}, "Nothing is listening on port {free}."},
        {{"--port", "{arabic-free}", "--token-file", "{good}"},
         "Nothing is listening on port {free}."},
        {{"--port", "65536", "--token-file", "{good}"}, "Nothing is listening on port 65536."},
        {{"--port", "-2147483648", "--token-file", "{good}"},
         "Nothing is listening on port -2147483648."},
        // A token of a byte-order mark alone is not empty: start-up goes on to the connection.
        {{"--port", "{free}", "--token-file", "{bom}"}, "Nothing is listening on port {free}."},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments;
        for (const std::string& argument : c.arguments) {
            arguments.push_back(fill(argument));
        }
        SCOPED_TRACE(testing::PrintToString(arguments));
        HelperProcess helper(kHelper, arguments);

        const ExitStatus status = exitOf(helper);

        EXPECT_TRUE(status.exited) << status.toString();
        EXPECT_EQ(status.code, 1);
        EXPECT_EQ(helper.standardOutput(), fill(c.line) + "\n");
        EXPECT_EQ(helper.standardError(), "");
    }
}

TEST(MicHelper, HoldsAWholeConversation) {
    HelperRun run(scenario(R"(devices builtin
signal ramp
permission 0
prompt grant after=100
at listening+2000 device 43 uid=late-mic name="Late Mic" input=1
)"));
    Connection& peer = run.peer();

    const Event::Hello hello = run.hello();
    EXPECT_TRUE(hello.token == kToken);
    EXPECT_EQ(hello.pid, run.process().pid());
    EXPECT_EQ(hello.version, 1);

    peer.sendRequest(Request::ListDevices{}, 1);
    EXPECT_EQ(peer.awaitResponse(1), Response(builtinDevices()));
    peer.sendRequest(Request::Permission{false}, 2);
    EXPECT_EQ(peer.awaitResponse(2), Response(Response::Permission{AuthStatus::NOT_DETERMINED}));
    peer.sendRequest(Request::Permission{true}, 3);
    EXPECT_EQ(peer.awaitResponse(3), Response(Response::Permission{AuthStatus::AUTHORIZED}));

    // Audio frames may come before the answer to the open request: capture already runs then.
    mic::test::RampCheck ramp;
    int audioFrames = 0;
    const auto audio = [&ramp, &audioFrames](const Frame& frame) {
        ASSERT_EQ(frame.type(), mic::protocol::FrameType::AUDIO);
        ASSERT_EQ(frame.payload().size(), 1920u);
        EXPECT_TRUE(ramp.follows(frame.payload())) << "frame " << audioFrames << " breaks the ramp";
        ++audioFrames;
    };
    peer.sendRequest(Request::Open{{48000, 1}, std::nullopt}, 4);
    EXPECT_EQ(peer.awaitResponse(4, audio), Response(Response::Opened{{48000, 1}, 960}));

    Devices withLateMic = builtinDevices();
    withLateMic.devices.push_back({"late-mic", "Late Mic"});
    std::optional<int> audioFramesAtEvent;
    while (!audioFramesAtEvent || audioFrames < *audioFramesAtEvent + 3) {
        const std::optional<Frame> frame = peer.read();
        ASSERT_TRUE(frame.has_value());
        if (frame->type() == mic::protocol::FrameType::EVENT) {
            EXPECT_EQ(mic::protocol::decodeEvent(frame->payload()), Event(withLateMic));
            audioFramesAtEvent = audioFrames;
        } else {
            audio(*frame);
        }
    }
    EXPECT_GE(*audioFramesAtEvent, 1) << "the device was added during capture";

    peer.sendRequest(Request::Close{}, 5);
    EXPECT_EQ(peer.awaitResponse(5, audio), Response(Response::Closed{}));
    peer.sendRequest(Request::ListDevices{}, 6);
    EXPECT_EQ(peer.awaitResponse(6,
                                 [](const Frame& frame) {
                                     ADD_FAILURE()
                                         << "a frame of type " << int{frame.type().typeCode()}
                                         << " after capture was closed";
                                 }),
              Response(withLateMic));

    peer.socket().close();
    const ExitStatus status = exitOf(run.process());
    EXPECT_TRUE(status.exited && status.code == 0) << status.toString();
    EXPECT_EQ(run.process().standardOutput(), "");
    EXPECT_EQ(run.process().standardError(), "");
}

TEST(MicHelper, DeniedPermissionRefusesCapture) {
    HelperRun run(scenario("devices builtin\npermission 0\nprompt deny after=50\n"));
    Connection& peer = run.peer();
    run.hello();

    peer.sendRequest(Request::Permission{true}, 1);
    EXPECT_EQ(peer.awaitResponse(1), Response(Response::Permission{AuthStatus::DENIED}));
    peer.sendRequest(Request::Open{{48000, 1}, std::nullopt}, 2);
    EXPECT_EQ(peer.awaitResponse(2), Response(Response::Failure{FailureCode::PERMISSION_DENIED,
                                                                "Microphone access is DENIED."}));

    peer.socket().close();
    const ExitStatus status = exitOf(run.process());
    EXPECT_TRUE(status.exited && status.code == 0) << status.toString();
}

// A 1 MiB device id holding a NUL: the answer echoes the id cut, so it fits in one frame, and the
// conversation goes on.
TEST(MicHelper, AHugeDeviceIdGetsAnAnswerThatFits) {
    HelperRun run(scenario("devices builtin\npermission 3\n"));
    Connection& peer = run.peer();
    run.hello();
    std::string id = "usb-mic";
    id += '\0';
    id.resize(mic::protocol::MAX_FRAME_SIZE - 64, 'i');

    peer.sendRequest(Request::Open{{48000, 1}, id}, 1);
    const Response answer = peer.awaitResponse(1);

    const auto* failure = std::get_if<Response::Failure>(&answer.member());
    ASSERT_NE(failure, nullptr) << answer.toString().substr(0, 200);
    EXPECT_EQ(failure->code, FailureCode::DEVICE_NOT_FOUND);
    EXPECT_EQ(failure->message, "No such input device: usb-mic" + std::string(1, '\0') +
                                    std::string(256 - 8, 'i') + "\xE2\x80\xA6.");
    peer.sendRequest(Request::ListDevices{}, 2);
    EXPECT_EQ(peer.awaitResponse(2), Response(builtinDevices()));

    peer.socket().close();
    const ExitStatus status = exitOf(run.process());
    EXPECT_TRUE(status.exited && status.code == 0) << status.toString();
}

TEST(MicHelper, PeerGoingAwayDuringCaptureEndsTheHelperQuietly) {
    const std::vector<std::pair<const char*, void (*)(mic::peer::PeerSocket&)>> cases{
        {"orderly close",
         [](mic::peer::PeerSocket& socket) {
             socket.close();
         }},
        {"reset",
         [](mic::peer::PeerSocket& socket) {
             socket.reset();
         }},
    };
    for (const auto& [name, goAway] : cases) {
        SCOPED_TRACE(name);
        HelperRun run(scenario("devices builtin\n"));
        Connection& peer = run.peer();
        run.hello();
        peer.sendRequest(Request::Open{{48000, 2}, "usb-mic"}, 1);
        ASSERT_EQ(peer.awaitResponse(1), Response(Response::Opened{{48000, 2}, 1920}));
        for (int i = 0; i < 5; ++i) {
            ASSERT_TRUE(peer.read().has_value());
        }

        goAway(peer.socket());

        const ExitStatus status = exitOf(run.process());
        EXPECT_TRUE(status.exited) << "no signal ends it: " << status.toString();
        EXPECT_EQ(status.code, 0);
        EXPECT_EQ(run.process().standardOutput(), "");
        EXPECT_EQ(run.process().standardError(), "");
    }
}

TEST(MicHelper, MalformedInputEndsTheHelperWithStatusZero) {
    const std::vector<std::pair<const char*, const char*>> cases{
        {"unknown frame type", "05 00 00 00 00"},
        {"frame size out of bounds", "03 00 10 00 01"},
        {"undecodable request", R"(00 00 00 00 01 00 00 00 07 a5 "hello" 80)"},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        HelperRun run(scenario("devices builtin\n"));
        Connection& peer = run.peer();
        run.hello();
        peer.sendRequest(Request::Open{{16000, 1}, std::nullopt}, 1);
        ASSERT_EQ(peer.awaitResponse(1), Response(Response::Opened{{16000, 1}, 320}));

        const Bytes malformed = mic::test::bytes(bytes);
        ASSERT_EQ(::send(peer.socket().fd(), malformed.data(), malformed.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(malformed.size()));

        const ExitStatus status = exitOf(run.process());
        EXPECT_TRUE(status.exited && status.code == 0) << status.toString();
        EXPECT_EQ(run.process().standardOutput(), "");
        EXPECT_EQ(run.process().standardError(), "");
    }
}

TEST(MicHelper, MemoryStaysBoundedWhileThePeerStopsReading) {
    // The loudest format the audio system takes: 384 kHz, 8 channels, 120 KiB a frame, about
    // 6 MB a second. A small receive buffer makes the helper's sends block soon after the peer
    // stops reading; from then on an unbounded writer queue would grow by that rate.
    std::map<std::string, std::string> environment;
    // NOTE: AddressSanitizer keeps freed memory in quarantine, which would grow by the rate of
    // the dropped frames whatever the writer does; the helper of this test keeps almost none.
    const char* asan = std::getenv("ASAN_OPTIONS");
    environment["ASAN_OPTIONS"] =
        std::string(asan != nullptr ? asan : "") + ":quarantine_size_mb=1";
    HelperRun::Options options = scenario("devices builtin\nsignal ramp\n");
    options.receiveBufferBytes = 4096;
    options.environment = environment;
    HelperRun run(options);
    Connection& peer = run.peer();
    run.hello();
    peer.sendRequest(Request::Open{{384000, 8}, std::nullopt}, 1);
    ASSERT_EQ(peer.awaitResponse(1), Response(Response::Opened{{384000, 8}, 384 * 8 * 20}));
    for (int i = 0; i < 25; ++i) {
        ASSERT_TRUE(peer.read().has_value());
    }
    const std::optional<long> before = run.process().residentKibibytes();
    ASSERT_TRUE(before.has_value());

    std::this_thread::sleep_for(5s);  // The peer stops reading.
    const std::optional<long> after = run.process().residentKibibytes();
    ASSERT_TRUE(after.has_value());

    // Reading again: whole frames, each a stretch of the ramp, then the answer to close.
    int frames = 0;
    const auto wholeFrames = [&frames](const Frame& frame) {
        ASSERT_EQ(frame.type(), mic::protocol::FrameType::AUDIO);
        ASSERT_EQ(frame.payload().size(), kLoudFrameBytes);
        mic::test::RampCheck ramp;
        EXPECT_TRUE(ramp.follows(frame.payload()));
        ++frames;
    };
    peer.sendRequest(Request::Close{}, 2);
    EXPECT_EQ(peer.awaitResponse(2, wholeFrames), Response(Response::Closed{}));
    peer.socket().close();
    const ExitStatus status = exitOf(run.process());
    EXPECT_TRUE(status.exited && status.code == 0) << status.toString();

    const long grownKibibytes = *after - *before;
    RecordProperty("rss_before_kib", std::to_string(*before));
    RecordProperty("rss_growth_kib", std::to_string(grownKibibytes));
    std::cout << "helper VmRSS " << *before << " KiB before the stall, " << *after
              << " KiB after 5 s; frames read after it: " << frames << "\n";
    // The bound lets at most 50 frames (6 MiB) wait; five seconds of this audio are 30 MiB.
    EXPECT_LT(grownKibibytes, 16 * 1024 * kHeapCost);
}

}  // namespace
