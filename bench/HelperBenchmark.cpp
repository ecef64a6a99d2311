// The helper against the limits that matter to its users, each measured against a baseline in the
// same run (see bench/run, which runs them all and prints the table):
//
//     audio-path    frames per second from the stand-in's capture thread (pace fast) through the
//                   accumulator, Frame.Audio, the SerialWriter and the socket to a reading peer,
//                   against one thread sending equal frames over an equal loopback socket
//     latency       input callback to the peer's receipt, median and 99th percentile, in real
//                   time, against the same baseline's send-to-receipt time
//     startup       spawning mic-helper to its Hello, against spawning a program that connects
//                   and writes five bytes
//     capture-cost  mic-helper's CPU time and peak memory over 10 s of real-time 48 kHz stereo,
//                   against a program sending equal frames at the same pace
//     stalled-peer  mic-helper's resident memory while its peer reads nothing for 29 s
//
// Every subcommand prints tab-separated lines: "RESULT  row  measured  baseline  ratio  goal  met"
// for the table, and "NOTE  text" for the details behind it.

#include <AudioToolbox/AudioToolbox.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "bench/ChildProcess.h"
#include "mac/helper/Main.h"
#include "mac/helper/capture/AudioQueueMicrophone.h"
#include "mac/helper/connection/PosixSocket.h"
#include "mac/helper/connection/SerialWriter.h"
#include "mac/io/BufferedSink.h"
#include "mac/protocol/frame/FrameWriter.h"
#include "mac/protocol/message/Event.h"
#include "mac/protocol/message/wire/Codec.h"
#include "peer/Connection.h"
#include "peer/Listener.h"
#include "standin/Mac.h"
#include "standin/Scenario.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using mic::protocol::CaptureFormat;
using mic::protocol::Frame;

constexpr const char* kHelper = MIC_HELPER_PATH;
constexpr const char* kStartupBaseline = STARTUP_BASELINE_PATH;
constexpr const char* kSenderBaseline = SENDER_BASELINE_PATH;
/// One frame every 20 ms: how the helper paces real-time audio.
constexpr auto kFramePeriod = 20ms;

// ---- Reporting ---------------------------------------------------------------------------------

std::string number(double value, int decimals) {
    std::ostringstream text;
    text.setf(std::ios::fixed);
    text.precision(decimals);
    text << value;
    return text.str();
}

void result(const std::string& row, const std::string& measured, const std::string& baseline,
            const std::string& ratio, const std::string& goal, bool met) {
    std::cout << "RESULT\t" << row << "\t" << measured << "\t" << baseline << "\t" << ratio << "\t"
              << goal << "\t" << (met ? "yes" : "NO") << "\n"
              << std::flush;
}

void note(const std::string& text) {
    std::cout << "NOTE\t" << text << "\n" << std::flush;
}

double seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) {
        return NAN;
    }
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(fraction * double(values.size())));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

// ---- Files and processes -----------------------------------------------------------------------

/// A private folder with a token file and scenario files, removed at the end.
class Workspace {
  public:
    Workspace() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "mic-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
        std::ofstream(path_ / "token") << kToken << "\n";
    }
    ~Workspace() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    static constexpr const char* kToken = "bench-token-0123456789";

    std::string tokenFile() const { return (path_ / "token").string(); }

    std::string scenario(const std::string& name, const std::string& text) const {
        std::ofstream(path_ / name) << text;
        return (path_ / name).string();
    }

  private:
    std::filesystem::path path_;
};

/// mic-helper started against `listener` with `scenarioFile`, connected, its Hello read.
struct HelperRun {
    std::unique_ptr<mic::bench::ChildProcess> process;
    std::unique_ptr<mic::peer::Connection> peer;
};

HelperRun startHelper(const Workspace& workspace, mic::peer::Listener& listener,
                      const std::string& scenarioFile) {
    HelperRun run;
    run.process = std::make_unique<mic::bench::ChildProcess>(
        kHelper,
        std::vector<std::string>{"--port", std::to_string(listener.port()), "--token-file",
                                 workspace.tokenFile()},
        std::map<std::string, std::string>{{"MIC_HELPER_SCENARIO", scenarioFile}});
    run.peer = listener.accept(10s);
    const std::optional<Frame> hello = run.peer->read();
    if (!hello || hello->type() != mic::protocol::FrameType::EVENT) {
        throw std::runtime_error("mic-helper sent no Hello");
    }
    return run;
}

/// Sends Open and reads until its answer; returns the audio frames that came before it.
int openCapture(mic::peer::Connection& peer, CaptureFormat format, const char* device) {
    int early = 0;
    peer.sendRequest(mic::protocol::Request::Open{format, device}, 1);
    const mic::protocol::Response answer =
        peer.awaitResponse(1, [&early](const Frame& frame) { early += frame.type() == 3; });
    if (!std::holds_alternative<mic::protocol::Response::Opened>(answer.member())) {
        throw std::runtime_error("capture did not open: " + answer.toString());
    }
    return early;
}

/// A field of /proc/PID/status in kibibytes: "VmRSS" (resident now) or "VmHWM" (the peak).
std::optional<long> statusKibibytes(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
        }
    }
    return std::nullopt;
}

/// CPU time of one thread, from /proc/PID/task/TID/schedstat (nanoseconds, unlike the ticks of
/// /proc/PID/stat).
double threadSeconds(pid_t pid, const std::string& tid) {
    double nanoseconds = 0;
    std::ifstream("/proc/" + std::to_string(pid) + "/task/" + tid + "/schedstat") >> nanoseconds;
    return nanoseconds / 1e9;
}

/// CPU time of the threads of `pid` by name; the main thread is "main".
std::map<std::string, double> threadSecondsByName(pid_t pid) {
    std::map<std::string, double> byName;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        const std::string tid = task.path().filename().string();
        std::string name;
        std::ifstream(task.path() / "comm") >> name;
        byName[tid == std::to_string(pid) ? "main" : name] += threadSeconds(pid, tid);
    }
    return byName;
}

// ---- The audio path in this process ------------------------------------------------------------

/// The place of each received frame in capture order, from the ramp: frame k starts with sample
/// k × frameSamples (mod 2^16). Frames the writer dropped show as skipped places.
class FrameSequence {
  public:
    explicit FrameSequence(std::int64_t frameSamples) : frameSamples_(frameSamples) {}

    std::int64_t place(std::span<const std::uint8_t> payload) {
        const auto first = static_cast<std::uint16_t>(payload[0] | (payload[1] << 8));
        std::int64_t index = next_;
        while (static_cast<std::uint16_t>(index * frameSamples_) != first &&
               index < next_ + 100'000) {
            ++index;
        }
        dropped_ += index - next_;
        next_ = index + 1;
        return index;
    }
    std::int64_t dropped() const { return dropped_; }

  private:
    std::int64_t frameSamples_;
    std::int64_t next_ = 0;
    std::int64_t dropped_ = 0;
};

/// A loopback TCP connection: the peer's end, and the other end made by the helper's own
/// connection rule (no-delay set).
struct Loopback {
    std::unique_ptr<mic::peer::Connection> peer;
    int senderFd = -1;
};

Loopback loopback() {
    mic::peer::Listener listener;
    const std::optional<int> fd = mic::helper::connectLoopback(listener.port());
    if (!fd) {
        throw std::runtime_error("no loopback connection");
    }
    return {listener.accept(5s), *fd};
}

/// What the peer saw of one run of an audio path.
struct PathRun {
    std::int64_t received = 0;  ///< Frames received inside the measured window.
    double windowSeconds = 0;
    std::int64_t dropped = 0;
    std::vector<double> latencyMicros;
    /// The share of one CPU that each thread of this process used while the path ran.
    std::string threadLoad;
    double framesPerSecond() const { return double(received) / windowSeconds; }
};

/// The CPU time of every thread of this process, by thread id, with its name; the main thread
/// (the peer's reader here) is named "reader".
std::map<std::string, std::pair<std::string, double>> ownThreads() {
    std::map<std::string, std::pair<std::string, double>> threads;
    const std::string self = std::to_string(::getpid());
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        const std::string tid = task.path().filename().string();
        std::string name;
        std::ifstream(task.path() / "comm") >> name;
        threads[tid] = {tid == self ? "reader" : name, threadSeconds(::getpid(), tid)};
    }
    return threads;
}

/// "mic.writer 85%, ..." for the threads that ran between the two snapshots.
std::string threadLoad(const std::map<std::string, std::pair<std::string, double>>& before,
                       const std::map<std::string, std::pair<std::string, double>>& after,
                       double elapsed) {
    std::ostringstream text;
    for (const auto& [tid, thread] : after) {
        const auto earlier = before.find(tid);
        const double used =
            thread.second - (earlier == before.end() ? 0.0 : earlier->second.second);
        if (used / elapsed >= 0.05) {
            text << (text.tellp() > 0 ? ", " : "") << thread.first << " "
                 << number(100 * used / elapsed, 0) << "%";
        }
    }
    return text.str();
}

/// Reads audio frames for `warmup + window`, counting those inside the window; `place` gives each
/// frame's index in sending order, and each receipt is stamped against `stamps` when given.
PathRun readPath(mic::peer::Connection& peer, Clock::duration warmup, Clock::duration window,
                 const std::function<std::int64_t(const Frame&)>& place,
                 std::vector<std::pair<std::int64_t, Clock::time_point>>* receipts) {
    PathRun run;
    const auto start = Clock::now();
    for (;;) {
        const std::optional<Frame> frame = peer.read();
        const auto now = Clock::now();
        if (!frame) {
            throw std::runtime_error("the stream ended");
        }
        if (now >= start + warmup + window) {
            break;
        }
        const std::int64_t index = place(*frame);
        if (now >= start + warmup) {
            ++run.received;
            if (receipts != nullptr) {
                receipts->emplace_back(index, now);
            }
        }
    }
    run.windowSeconds = seconds(window);
    return run;
}

std::vector<double> latencies(
    const std::vector<std::pair<std::int64_t, Clock::time_point>>& receipts,
    const std::vector<Clock::time_point>& stamps, std::size_t stamped) {
    std::vector<double> micros;
    for (const auto& [index, at] : receipts) {
        if (index >= 0 && std::size_t(index) < std::min(stamps.size(), stamped)) {
            micros.push_back(std::chrono::duration<double, std::micro>(at - stamps[index]).count());
        }
    }
    return micros;
}

/// The helper's audio path: the stand-in's capture thread, the microphone's accumulator,
/// Frame.Audio and the SerialWriter over the helper's PosixSocket, read by a peer on this thread.
PathRun helperPath(CaptureFormat format, standin::Pace pace, Clock::duration warmup,
                   Clock::duration window) {
    standin::Scenario scenario = standin::Scenario::builtin();
    scenario.signal = standin::Signal::ramp();
    scenario.pace = pace;
    standin::Mac::reset(scenario);

    Loopback pair = loopback();
    mic::helper::PosixSocket socket(pair.senderFd);
    mic::io::BufferedSink sink(socket);
    const bool stamping = pace == standin::Pace::Realtime;
    std::vector<Clock::time_point> stamps(stamping ? 100'000 : 0);
    std::atomic<std::size_t> produced{0};
    std::vector<std::pair<std::int64_t, Clock::time_point>> receipts;
    FrameSequence sequence(mic::helper::AudioQueueMicrophone::frameSamples(format));
    PathRun run;
    {
        mic::helper::SerialWriter writer(mic::protocol::FrameWriter(sink),
                                         [&socket] { socket.shutdown(); });
        mic::helper::AudioQueueMicrophone microphone;
        microphone.open(format,
                        format.channels > 1 ? std::optional<std::string>("usb-mic") : std::nullopt,
                        [&writer, &stamps, &produced](mic::protocol::Bytes frame) {
                            const std::size_t index = produced.fetch_add(1);
                            if (index < stamps.size()) {
                                stamps[index] = Clock::now();
                            }
                            writer.send(Frame(Frame::Audio{std::move(frame)}));
                        });
        const auto threadsBefore = ownThreads();
        const auto readFrom = Clock::now();
        run = readPath(
            *pair.peer, warmup, window,
            [&sequence](const Frame& frame) { return sequence.place(frame.payload()); },
            stamping ? &receipts : nullptr);
        run.threadLoad = threadLoad(threadsBefore, ownThreads(), seconds(Clock::now() - readFrom));
        microphone.close();
        pair.peer->socket().reset();
    }  // The writer drains here: its writes fail at once on the reset connection.
    socket.close();
    run.dropped = sequence.dropped();
    run.latencyMicros = latencies(receipts, stamps, produced.load());
    return run;
}

/// The baseline: one thread sending one prebuilt frame of `payloadBytes` over an equal loopback
/// socket, back to back or one every 20 ms, read by the same peer code.
PathRun baselinePath(std::size_t payloadBytes, bool paced, Clock::duration warmup,
                     Clock::duration window) {
    Loopback pair = loopback();
    // An audio frame: type 3, the big-endian length, the payload.
    const auto length = static_cast<std::uint32_t>(payloadBytes);
    std::vector<std::uint8_t> frame(5 + payloadBytes, 0x11);
    frame[0] = 3;
    for (int i = 0; i < 4; ++i) {
        frame[1 + i] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
    }
    std::vector<Clock::time_point> stamps(paced ? 100'000 : 0);
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> sent{0};
    std::thread sender([&] {
        const auto start = Clock::now();
        for (std::size_t index = 0; !stop.load(std::memory_order_relaxed); ++index) {
            if (paced) {
                std::this_thread::sleep_until(start + index * kFramePeriod);
            }
            if (index < stamps.size()) {
                stamps[index] = Clock::now();
            }
            std::size_t done = 0;
            while (done < frame.size()) {
                const ssize_t count =
                    ::send(pair.senderFd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
                if (count <= 0) {
                    return;
                }
                done += std::size_t(count);
            }
            sent.store(index + 1);
        }
    });
    std::vector<std::pair<std::int64_t, Clock::time_point>> receipts;
    std::int64_t next = 0;
    const auto threadsBefore = ownThreads();
    const auto readFrom = Clock::now();
    PathRun run = readPath(
        *pair.peer, warmup, window, [&next](const Frame&) { return next++; },
        paced ? &receipts : nullptr);
    run.threadLoad = threadLoad(threadsBefore, ownThreads(), seconds(Clock::now() - readFrom));
    stop.store(true);
    pair.peer->socket().reset();
    sender.join();
    ::close(pair.senderFd);
    run.latencyMicros = latencies(receipts, stamps, sent.load());
    return run;
}

// ---- The benchmarks ----------------------------------------------------------------------------

void audioPath() {
    for (const CaptureFormat format : {CaptureFormat{48000, 1}, CaptureFormat{48000, 2}}) {
        const std::string name = format.channels == 1 ? "mono" : "stereo";
        const std::size_t payload =
            2 * std::size_t(mic::helper::AudioQueueMicrophone::frameSamples(format));
        const PathRun helper = helperPath(format, standin::Pace::Fast, 300ms, 2s);
        const PathRun baseline = baselinePath(payload, false, 300ms, 2s);
        const double ratio = helper.framesPerSecond() / baseline.framesPerSecond();
        result("1 audio path, 48 kHz " + name + " (frames/s)", number(helper.framesPerSecond(), 0),
               number(baseline.framesPerSecond(), 0), number(ratio, 2), ">= 0.80", ratio >= 0.8);
        note("audio path " + name + ": " + std::to_string(helper.received) + " frames of " +
             std::to_string(payload) + " B in " + number(helper.windowSeconds, 1) + " s (" +
             number(helper.framesPerSecond() * double(payload) / 1e6, 1) + " MB/s); " +
             std::to_string(helper.dropped) +
             " frames captured faster than the socket took them were dropped by the writer's "
             "bound; threads: " +
             helper.threadLoad +
             " (the stand-in's capture thread is the "
             "second helper_benchmar); baseline " +
             number(baseline.framesPerSecond() * double(payload) / 1e6, 1) +
             " MB/s, threads: " + baseline.threadLoad);
    }
}

void latency() {
    for (const CaptureFormat format : {CaptureFormat{48000, 1}, CaptureFormat{48000, 2}}) {
        const std::string name = format.channels == 1 ? "mono" : "stereo";
        const std::size_t payload =
            2 * std::size_t(mic::helper::AudioQueueMicrophone::frameSamples(format));
        const PathRun helper = helperPath(format, standin::Pace::Realtime, 200ms, 5s);
        const PathRun baseline = baselinePath(payload, true, 200ms, 5s);
        const double helperMedian = percentile(helper.latencyMicros, 0.5);
        const double helperP99 = percentile(helper.latencyMicros, 0.99);
        const double baseMedian = percentile(baseline.latencyMicros, 0.5);
        const double baseP99 = percentile(baseline.latencyMicros, 0.99);
        result("2 latency, 48 kHz " + name + ", median (us)", number(helperMedian, 0),
               number(baseMedian, 0), number(helperMedian / baseMedian, 2), "-", true);
        result("2 latency, 48 kHz " + name + ", p99 (us)", number(helperP99, 0), number(baseP99, 0),
               number(helperP99 / baseP99, 2), "<= 2.00", helperP99 <= 2 * baseP99);
        note("latency " + name + ": " + std::to_string(helper.latencyMicros.size()) + " frames (" +
             std::to_string(helper.dropped) + " dropped), max " +
             number(percentile(helper.latencyMicros, 1.0), 0) + " us; baseline " +
             std::to_string(baseline.latencyMicros.size()) + " frames, max " +
             number(percentile(baseline.latencyMicros, 1.0), 0) + " us");
    }
}

void startup() {
    const Workspace workspace;
    const std::string scenario = workspace.scenario("builtin", "devices builtin\n");
    std::vector<double> helperMillis;
    std::vector<double> baselineMillis;
    constexpr int kRounds = 25;
    for (int round = 0; round < kRounds; ++round) {
        {
            mic::peer::Listener listener;
            const auto start = Clock::now();
            HelperRun run = startHelper(workspace, listener, scenario);
            helperMillis.push_back(seconds(Clock::now() - start) * 1000);
            run.peer->socket().close();
            run.process->wait();
        }
        {
            mic::peer::Listener listener;
            const auto start = Clock::now();
            mic::bench::ChildProcess process(kStartupBaseline,
                                             {"--port", std::to_string(listener.port())});
            std::unique_ptr<mic::peer::Connection> peer = listener.accept(10s);
            const std::optional<Frame> ping = peer->read();
            baselineMillis.push_back(seconds(Clock::now() - start) * 1000);
            if (!ping || ping->type() != mic::protocol::FrameType::PING) {
                throw std::runtime_error("the start-up baseline sent no ping");
            }
            process.wait();
        }
    }
    const double helper = percentile(helperMillis, 0.5);
    const double baseline = percentile(baselineMillis, 0.5);
    result("3 start-up to Hello, median (ms)", number(helper, 2), number(baseline, 2),
           number(helper / baseline, 2), "<= 1.50", helper <= 1.5 * baseline);
    note("start-up over " + std::to_string(kRounds) + " rounds: mic-helper p10 " +
         number(percentile(helperMillis, 0.1), 2) + " ms, p90 " +
         number(percentile(helperMillis, 0.9), 2) + " ms; baseline p10 " +
         number(percentile(baselineMillis, 0.1), 2) + " ms, p90 " +
         number(percentile(baselineMillis, 0.9), 2) + " ms");
}

/// The stand-in's own CPU time for one second of real-time capture in `format`, measured in this
/// process with an audio queue whose callback only gives the buffer back: the share of the
/// helper's CPU time that a Mac spends in its audio system, not in the helper.
double standinSecondsPerSecond(CaptureFormat format, Clock::duration span) {
    standin::Scenario scenario = standin::Scenario::builtin();
    scenario.signal = standin::Signal::ramp();
    standin::Mac::reset(scenario);
    AudioStreamBasicDescription description{};
    description.mSampleRate = format.sampleRate;
    description.mFormatID = kAudioFormatLinearPCM;
    description.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    description.mBytesPerPacket = 2 * UInt32(format.channels);
    description.mFramesPerPacket = 1;
    description.mBytesPerFrame = 2 * UInt32(format.channels);
    description.mChannelsPerFrame = UInt32(format.channels);
    description.mBitsPerChannel = 16;
    const AudioQueueInputCallback giveBack = [](void*, AudioQueueRef queue,
                                                AudioQueueBufferRef buffer, const AudioTimeStamp*,
                                                UInt32, const AudioStreamPacketDescription*) {
        AudioQueueEnqueueBuffer(queue, buffer, 0, nullptr);
    };
    AudioQueueRef queue = nullptr;
    if (AudioQueueNewInput(&description, giveBack, nullptr, nullptr, nullptr, 0, &queue) != noErr) {
        throw std::runtime_error("no audio queue");
    }
    for (int i = 0; i < 3; ++i) {
        AudioQueueBufferRef buffer = nullptr;
        AudioQueueAllocateBuffer(
            queue, UInt32(2 * mic::helper::AudioQueueMicrophone::frameSamples(format)), &buffer);
        AudioQueueEnqueueBuffer(queue, buffer, 0, nullptr);
    }
    rusage before{};
    rusage after{};
    ::getrusage(RUSAGE_SELF, &before);
    AudioQueueStart(queue, nullptr);
    std::this_thread::sleep_for(span);
    AudioQueueStop(queue, true);
    ::getrusage(RUSAGE_SELF, &after);
    AudioQueueDispose(queue, true);
    const auto cpu = [](const rusage& usage) {
        return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    return (cpu(after) - cpu(before)) / seconds(span);
}

void captureCost() {
    const Workspace workspace;
    const CaptureFormat format{48000, 2};
    constexpr int kFrames = 500;  // 10 s
    const auto payload = 2 * mic::helper::AudioQueueMicrophone::frameSamples(format);

    mic::bench::ChildProcess::End helperEnd;
    std::map<std::string, double> helperThreads;
    long helperPeak = 0;
    // The main thread only runs the application's run loop while capture runs, which sleeps
    // until a block comes; whatever it uses then is counted apart with the stand-in's.
    double runLoop = 0;
    {
        mic::peer::Listener listener;
        HelperRun run = startHelper(workspace, listener,
                                    workspace.scenario("ramp", "devices builtin\nsignal ramp\n"));
        int frames = openCapture(*run.peer, format, "usb-mic");
        const std::string main = std::to_string(run.process->pid());
        const double mainAtOpen = threadSeconds(run.process->pid(), main);
        while (frames < kFrames) {
            const std::optional<Frame> frame = run.peer->read();
            if (!frame) {
                throw std::runtime_error("mic-helper ended the stream");
            }
            frames += frame->type() == mic::protocol::FrameType::AUDIO;
        }
        helperThreads = threadSecondsByName(run.process->pid());
        runLoop = threadSeconds(run.process->pid(), main) - mainAtOpen;
        // NOTE: not wait4's ru_maxrss: posix_spawn starts the child in the parent's memory, and
        // Linux carries that memory's peak over into the child's at exec.
        helperPeak = statusKibibytes(run.process->pid(), "VmHWM").value_or(-1);
        run.peer->socket().close();
        helperEnd = run.process->wait();
    }
    mic::bench::ChildProcess::End baselineEnd;
    long baselinePeak = 0;
    {
        mic::peer::Listener listener;
        mic::bench::ChildProcess process(
            kSenderBaseline,
            {"--port", std::to_string(listener.port()), "--frame-bytes", std::to_string(payload),
             "--count", std::to_string(kFrames), "--period-us", "20000"});
        std::unique_ptr<mic::peer::Connection> peer = listener.accept(10s);
        for (int frames = 0; frames < kFrames; ++frames) {
            if (!peer->read()) {
                throw std::runtime_error("the sending baseline ended the stream");
            }
        }
        baselinePeak = statusKibibytes(process.pid(), "VmHWM").value_or(-1);
        peer->socket().close();
        baselineEnd = process.wait();
    }
    const double standin = standinSecondsPerSecond(format, 2s) * kFrames * seconds(kFramePeriod);
    const double helper = helperEnd.cpuSeconds();
    const double baseline = baselineEnd.cpuSeconds();
    const double own = std::max(0.0, helper - standin - runLoop);
    result("4 CPU, 10 s 48 kHz stereo, stand-in apart (ms)", number(own * 1000, 1),
           number(baseline * 1000, 1), number(own / baseline, 2), "<= 2.00", own <= 2 * baseline);
    result("4 CPU, 10 s 48 kHz stereo, all (ms)", number(helper * 1000, 1),
           number(baseline * 1000, 1), number(helper / baseline, 2), "-", true);
    result("4 peak memory, VmHWM (KiB)", std::to_string(helperPeak), std::to_string(baselinePeak),
           number(double(helperPeak) / double(baselinePeak), 2), "< 8192 KiB",
           helperPeak > 0 && helperPeak < 8192);
    std::string threads;
    for (const auto& [name, cpu] : helperThreads) {
        threads += " " + name + " " + number(cpu * 1000, 1) + " ms;";
    }
    note(
        "capture cost: counted apart as the stand-in's, its capture (signal, pacing, callbacks; "
        "measured in-process) " +
        number(standin * 1000, 1) + " ms for 10 s and its run loop on the main thread " +
        "during capture " + number(runLoop * 1000, 1) + " ms; mic-helper exited " +
        (helperEnd.exitedWithZero() ? "0" : "non-zero") +
        "; its threads before the end:" + threads);
}

/// Bytes waiting in the kernel on both sides of the helper's connection to `listenerPort`: its
/// send queue (from /proc/net/tcp) and the peer's receive queue.
std::int64_t queuedBytes(std::uint16_t listenerPort, int peerFd) {
    std::int64_t total = 0;
    int waiting = 0;
    if (::ioctl(peerFd, FIONREAD, &waiting) == 0) {
        total += waiting;
    }
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        if (remote.size() > 5 &&
            std::stoul(remote.substr(remote.size() - 4), nullptr, 16) == listenerPort) {
            total += std::stoll(queues.substr(0, queues.find(':')), nullptr, 16);
        }
    }
    return total;
}

constexpr CaptureFormat kStalledFormat{192000, 2};

void stalledPeer() {
    const Workspace workspace;
    mic::peer::Listener listener;
    HelperRun run = startHelper(workspace, listener,
                                workspace.scenario("ramp", "devices builtin\nsignal ramp\n"));
    // Loud enough (768 KB/s) for the kernel's socket buffers, some 4 MB, to fill within seconds;
    // at 48 kHz they would take most of the 30 s.
    openCapture(*run.peer, kStalledFormat, "usb-mic");
    const auto start = Clock::now();
    while (Clock::now() < start + 1s) {
        run.peer->read();
    }
    struct Sample {
        double at;
        long rss;
        std::int64_t queued;
    };
    std::vector<Sample> samples;
    for (auto next = Clock::now(); next < start + 30s; next += 100ms) {
        std::this_thread::sleep_until(next);
        samples.push_back({seconds(Clock::now() - start),
                           statusKibibytes(run.process->pid(), "VmRSS").value_or(-1),
                           queuedBytes(listener.port(), run.peer->socket().fd())});
    }
    run.peer->socket().reset();
    const bool exited = run.process->wait().exitedWithZero();

    // The kernel's buffers are full once the queued bytes reach their largest; from then on every
    // frame waits in the writer, whose bound of 50 frames (1 s) is reached a second later.
    const std::int64_t full =
        std::max_element(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) {
            return a.queued < b.queued;
        })->queued;
    const auto fullAt = std::find_if(samples.begin(), samples.end(),
                                     [full](const Sample& s) { return s.queued >= full; });
    const double boundAt = fullAt->at + 1.5;
    const auto after = std::find_if(samples.begin(), samples.end(),
                                    [boundAt](const Sample& s) { return s.at >= boundAt; });
    if (after == samples.end() || samples.back().at - after->at < 10) {
        result("5 stalled peer, VmRSS growth after the writer's bound (KiB)", "-", "-", "-",
               "<= 64 KiB", false);
        note("stalled peer: the kernel buffers took until " + number(fullAt->at, 1) +
             " s to fill; too late to judge");
        return;
    }
    long highest = after->rss;
    for (auto sample = after; sample != samples.end(); ++sample) {
        highest = std::max(highest, sample->rss);
    }
    const long growth = highest - after->rss;
    result("5 stalled peer, VmRSS growth after the writer's bound (KiB)", std::to_string(growth),
           "-", "-", "<= 64 KiB", growth <= 64);
    std::ostringstream text;
    text << "stalled peer (192 kHz stereo, 768 KB/s, frames of 15 KiB; reads stop at 1 s): "
         << "kernel buffers full at " << number(fullAt->at, 1) << " s (" << full / 1024
         << " KiB); VmRSS";
    for (const double at : {1.0, 2.0, 5.0, 10.0, 20.0, 29.9}) {
        const auto sample = std::find_if(samples.begin(), samples.end(),
                                         [at](const Sample& s) { return s.at >= at; });
        if (sample != samples.end()) {
            text << " " << number(sample->at, 1) << " s: " << sample->rss << " KiB, "
                 << sample->queued / 1024 << " KiB queued;";
        }
    }
    text << " judged from " << number(after->at, 1) << " s (" << after->rss << " KiB) to 30 s;"
         << " mic-helper exited " << (exited ? "0" : "non-zero");
    note(text.str());
}

}  // namespace

int main(int argc, char** argv) {
    const std::map<std::string, void (*)()> benchmarks{
        {"audio-path", audioPath},     {"latency", latency},          {"startup", startup},
        {"capture-cost", captureCost}, {"stalled-peer", stalledPeer},
    };
    std::vector<std::string> names(argv + 1, argv + argc);
    if (names.empty()) {
        names = {"audio-path", "latency", "startup", "capture-cost", "stalled-peer"};
    }
    try {
        for (const std::string& name : names) {
            const auto benchmark = benchmarks.find(name);
            if (benchmark == benchmarks.end()) {
                std::cerr << "helper_benchmark: no benchmark " << name << "\n";
                return 2;
            }
            benchmark->second();
        }
    } catch (const std::exception& error) {
        std::cerr << "helper_benchmark: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
