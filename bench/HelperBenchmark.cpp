// mic-helper against what its users feel, each figure against a baseline measured in the same run
// and spread over alternating rounds (bench/run runs it and prints the table). Black-box: the real
// mic-helper binary on the stand-in, configured by scenario files (MIC_HELPER_SCENARIO), started
// and read by the peer library; the baselines are programs started and read the same way. Row 1,
// the audio path's drop-free capacity, is measured in process (AudioPathBenchmark.cpp), and here
// from outside:
//
//     capacity  frames a second reaching the peer while the simulated capture outruns the path,
//               against a raw sender and a one-hop hand-off making frames back to back
//     realtime  latency from the moment the capture hands a buffer over to the peer's receipt, the
//               helper, the hand-off and a raw paced sender running at the same time; and CPU per
//               second of audio against the raw paced sender
//     loaded    real-time capture with a busy thread on every CPU: no frame dropped, no gap
//     startup   start to the first frame received: mic-helper's Hello against a C++ program of the
//               same structure (two threads and a hand-off), the same program linked with the
//               stand-in (whose own start then runs in it too) and a C program
//     memory    resident memory: its peak, under a peer that stops reading, under a ping flood
//
//     helper_benchmark [--quick] [--loaded-seconds S] [NAME...]
//
// Prints tab-separated lines: "RESULT  measure  mic-helper  baseline  ratio  spread  goal  met
// load" for the table (ratio: the median of the rounds' ratios; spread: their min and max; load:
// the load average when the row was judged) and "NOTE  text" for the details behind it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "mac/protocol/frame/Frame.h"
#include "mac/protocol/message/Request.h"
#include "mac/protocol/message/Response.h"
#include "peer/Connection.h"
#include "peer/HelperLauncher.h"
#include "peer/HelperProcess.h"
#include "peer/Listener.h"
#include "tests/support/RampCheck.h"
#include "tests/support/TemporaryDirectory.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using mic::protocol::Frame;
using mic::protocol::FrameType;

constexpr const char* kHelper = MIC_HELPER_PATH;
constexpr const char* kStartupBaselineC = STARTUP_BASELINE_C_PATH;
constexpr const char* kSenderBaseline = SENDER_BASELINE_PATH;
constexpr const char* kSenderBaselineOnStandIn = SENDER_BASELINE_STANDIN_PATH;

/// What every audio row captures: 48 kHz stereo, in frames of 20 ms.
constexpr mic::protocol::CaptureFormat kFormat{48000, 2};
constexpr int kFrameSamples = 960 * 2;
constexpr int kFrameBytes = 2 * kFrameSamples;
constexpr double kRealTimeFramesPerSecond = 50;
/// The helper's writer keeps at most this many audio frames; the hand-off uses the same bound.
constexpr int kBound = 50;

/// How long and how often; --quick shortens everything.
struct Settings {
    int rounds = 5;
    /// Capacity: rounds, and each contender's measured span in a round, after its first frames.
    int capacityRounds = 10;
    Clock::duration capacityWindow = 1s;
    /// Real time: each round's measured span (at 50 frames a second, 600 frames).
    Clock::duration realtimeWindow = 12s;
    Clock::duration loadedSpan = 60s;
    int startsPerRound = 16;
    Clock::duration stalledSpan = 20s;
    long floodPings = 2'000'000;
    Clock::duration floodLimit = 30s;

    void quicken() {
        rounds = 3;
        capacityRounds = 4;
        capacityWindow = 500ms;
        realtimeWindow = 4s;
        loadedSpan = 10s;
        startsPerRound = 6;
        stalledSpan = 8s;
        floodPings = 400'000;
        floodLimit = 10s;
    }
};

// ---- Reporting ---------------------------------------------------------------------------------

std::string number(double value, int decimals) {
    std::ostringstream text;
    text.setf(std::ios::fixed);
    text.precision(decimals);
    text << value;
    return text.str();
}

double seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

/// The value at `fraction` (0 to 1) of the sorted values, by the nearest rank.
double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) {
        return NAN;
    }
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(fraction * double(values.size())));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

/// The rounds' ratios: their median (what the table judges) and their spread.
struct Ratios {
    std::vector<double> values;
    double median() const { return percentile(values, 0.5); }
    std::string spread() const {
        return number(percentile(values, 0), 2) + "-" + number(percentile(values, 1), 2);
    }
};

/// The machine's load average over the last minute as the system gives it, or "-" where no
/// /proc/loadavg gives it: a verdict on this shared machine holds only at its load.
std::string loadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string lastMinute;
    return file >> lastMinute ? lastMinute : "-";
}

/// One row of the table, with the load average when its verdict was made.
void result(const std::string& measure, const std::string& helper, const std::string& baseline,
            const std::string& ratio, const std::string& spread, const std::string& goal,
            bool met) {
    const std::string verdict = goal == "-" ? "" : met ? "yes" : "NO";
    std::cout << "RESULT\t" << measure << "\t" << helper << "\t" << baseline << "\t" << ratio
              << "\t" << spread << "\t" << goal << "\t" << verdict << "\t" << loadAverage() << "\n"
              << std::flush;
}

void note(const std::string& text) {
    std::cout << "NOTE\t" << text << "\n" << std::flush;
}

// ---- Processes ---------------------------------------------------------------------------------

/// A program under measurement and the peer's connection to it: the helper, started by the peer
/// library's launcher, or a baseline program.
struct Contender {
    std::unique_ptr<mic::peer::HelperLauncher> helper;
    std::unique_ptr<mic::peer::HelperProcess> baseline;
    std::unique_ptr<mic::peer::Connection> connection;

    mic::peer::HelperProcess& process() { return helper ? helper->process() : *baseline; }
};

/// The benchmark's files: the helper's token and the scenario files.
class Files {
  public:
    Files() { folder_.write("token", "bench-token-0123456789\n"); }

    std::string token() const { return folder_ / "token"; }

    /// Writes a scenario file and returns its path.
    std::string scenario(const std::string& text) {
        return folder_.write("scenario-" + std::to_string(++scenarios_), text);
    }

  private:
    mic::test::TemporaryDirectory folder_;
    int scenarios_ = 0;
};

/// Starts the baseline `program` with `arguments` followed by "--port N" of a new listener, and
/// `environment` added to the benchmark's own, and accepts its connection.
Contender start(const std::string& program, std::vector<std::string> arguments,
                const std::map<std::string, std::string>& environment = {}) {
    mic::peer::Listener listener;
    arguments.insert(arguments.end(), {"--port", std::to_string(listener.port())});
    Contender contender;
    contender.baseline =
        std::make_unique<mic::peer::HelperProcess>(program, arguments, environment);
    contender.connection = listener.accept(10s);
    if (!contender.connection) {
        throw std::runtime_error(program + " did not connect");
    }
    return contender;
}

/// mic-helper on the scenario file `scenario`, its Hello read.
Contender startHelper(const Files& files, const std::string& scenario,
                      std::optional<int> receiveBufferBytes = std::nullopt) {
    Contender contender;
    contender.helper = std::make_unique<mic::peer::HelperLauncher>(
        kHelper, files.token(),
        std::map<std::string, std::string>{{"MIC_HELPER_SCENARIO", scenario}}, receiveBufferBytes);
    contender.connection = contender.helper->connect(10s);
    if (!contender.connection) {
        throw std::runtime_error("mic-helper did not connect");
    }
    const std::optional<Frame> hello = contender.connection->read();
    if (!hello || hello->type() != FrameType::EVENT) {
        throw std::runtime_error("mic-helper sent no Hello");
    }
    return contender;
}

/// The sending baseline with `arguments` (see SenderBaseline.cpp), its frames 48 kHz stereo.
Contender startSender(std::vector<std::string> arguments) {
    arguments.insert(arguments.end(), {"--frame-bytes", std::to_string(kFrameBytes)});
    return start(kSenderBaseline, arguments);
}

/// Opens 48 kHz stereo capture of the USB microphone; audio that comes before the answer goes to
/// `audio`.
void openCapture(mic::peer::Connection& helper,
                 const std::function<void(std::span<const std::uint8_t>)>& audio) {
    helper.sendRequest(mic::protocol::Request::Open{kFormat, "usb-mic"}, 1);
    const mic::protocol::Response answer = helper.awaitResponse(1, [&audio](const Frame& frame) {
        if (frame.type() == FrameType::AUDIO) {
            audio(frame.payload());
        }
    });
    if (!std::holds_alternative<mic::protocol::Response::Opened>(answer.member())) {
        throw std::runtime_error("capture did not open: " + answer.toString());
    }
}

/// One thread's use of the CPU so far: its name ("main" for the main thread), its CPU time from
/// /proc/PID/task/TID/schedstat (nanoseconds, unlike the clock ticks of /proc/PID/stat) and its
/// voluntary context switches from .../status: each is a sleep that something ended, a wake-up.
struct ThreadUse {
    std::string name;
    double seconds = 0;
    double wakeUps = 0;
};

/// Every thread of `pid` by thread id, so in the order they started (ids grow).
std::map<long, ThreadUse> threadUses(pid_t pid) {
    std::map<long, ThreadUse> byId;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        const long tid = std::stol(task.path().filename().string());
        ThreadUse use;
        double nanoseconds = 0;
        std::ifstream(task.path() / "comm") >> use.name;
        std::ifstream(task.path() / "schedstat") >> nanoseconds;
        use.seconds = nanoseconds / 1e9;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("voluntary_ctxt_switches:")) {
                use.wakeUps = std::stod(line.substr(line.find(':') + 1));
            }
        }
        if (tid == pid) {
            use.name = "main";
        }
        byId[tid] = use;
    }
    return byId;
}

// ---- What the peer sees ------------------------------------------------------------------------

/// Counts a stream of ramp frames: frame k starts with sample k × kFrameSamples (16 bits,
/// wrapping), and its samples count on. Frames missing from the count are dropped ones; a frame
/// whose samples do not count on is a gap.
class RampFrames {
  public:
    void add(std::span<const std::uint8_t> payload) {
        ++received_;
        if (payload.size() != kFrameBytes || !mic::test::RampCheck().follows(payload)) {
            ++gaps_;
            return;
        }
        const auto first = static_cast<std::uint16_t>(payload[0] | payload[1] << 8);
        std::int64_t index = next_;
        // A drop of 512 frames in a row would hide (the first samples repeat every 512 frames);
        // the bound of 50 frames never drops that many at once.
        while (static_cast<std::uint16_t>(index * kFrameSamples) != first && index < next_ + 512) {
            ++index;
        }
        dropped_ += index - next_;
        next_ = index + 1;
    }

    std::int64_t received() const { return received_; }
    std::int64_t dropped() const { return dropped_; }
    std::int64_t gaps() const { return gaps_; }

  private:
    std::int64_t next_ = 0;
    std::int64_t received_ = 0;
    std::int64_t dropped_ = 0;
    std::int64_t gaps_ = 0;
};

/// Microseconds from the moment the frame's last samples were handed over (the stand-in's or a
/// sender's clock signal: the low 32 bits of the steady clock's microseconds, over two channels)
/// to `receipt`.
double latencyMicros(std::span<const std::uint8_t> payload, Clock::time_point receipt) {
    const std::uint8_t* last = payload.data() + payload.size() - 4;
    const std::uint32_t stamp =
        std::uint32_t(last[0] | last[1] << 8) | std::uint32_t(last[2] | last[3] << 8) << 16;
    const auto now = static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(receipt.time_since_epoch()).count());
    return double(static_cast<std::uint32_t>(now - stamp));
}

/// Samples a process's resident memory every 50 ms on a thread of its own, keeping every sample.
class MemorySampler {
  public:
    explicit MemorySampler(const mic::peer::HelperProcess& process)
        : thread_([this, &process](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  if (const std::optional<long> kibibytes = process.residentKibibytes()) {
                      std::lock_guard lock(mutex_);
                      samples_.push_back({Clock::now(), *kibibytes});
                  }
                  std::this_thread::sleep_for(50ms);
              }
          }) {}

    struct Sample {
        Clock::time_point at;
        long kibibytes;
    };

    std::vector<Sample> stop() {
        thread_.request_stop();
        thread_.join();
        std::lock_guard lock(mutex_);
        return samples_;
    }

  private:
    std::mutex mutex_;
    std::vector<Sample> samples_;
    std::jthread thread_;
};

long peakOf(const std::vector<MemorySampler::Sample>& samples) {
    long peak = 0;
    for (const auto& sample : samples) {
        peak = std::max(peak, sample.kibibytes);
    }
    return peak;
}

// ---- 1: capacity, black-box --------------------------------------------------------------------

/// What reached a peer that reads as fast as it can, over a measured span.
struct Delivered {
    std::int64_t frames = 0;
    double seconds = 0;

    double perSecond() const { return double(frames) / seconds; }
};

/// Reads frames straight from the descriptor `fd` and counts the audio frames that arrive from
/// `from` until `until`: the peer library's reader copies every frame into a payload of its own,
/// work the in-process row's reader does not do. Throws when the stream ends or stalls.
Delivered readAsFastAsItComes(int fd, Clock::time_point from, Clock::time_point until) {
    std::vector<std::uint8_t> buffer(64 * std::size_t(5 + kFrameBytes));
    std::size_t held = 0;
    std::int64_t frames = 0;
    std::optional<std::pair<Clock::time_point, std::int64_t>> atFrom;
    for (;;) {
        pollfd readable{fd, POLLIN, 0};
        const ssize_t count = ::poll(&readable, 1, 2000) == 1
                                  ? ::recv(fd, buffer.data() + held, buffer.size() - held, 0)
                                  : -1;
        if (count <= 0) {
            throw std::runtime_error("a stream to the peer ended or stalled");
        }
        held += std::size_t(count);
        std::size_t at = 0;
        while (held > at) {
            const std::optional<FrameType> type = FrameType::fromTypeCode(buffer[at]);
            if (!type) {
                throw std::runtime_error("a frame of no known type");
            }
            // The type byte, the request id where there is one, the length.
            const std::size_t header = type->hasRequestId() ? 9 : 5;
            if (held - at < header) {
                break;
            }
            const std::size_t length = std::size_t(buffer[at + header - 4]) << 24 |
                                       std::size_t(buffer[at + header - 3]) << 16 |
                                       std::size_t(buffer[at + header - 2]) << 8 |
                                       buffer[at + header - 1];
            if (header + length > buffer.size()) {
                throw std::runtime_error("a frame larger than the peer's buffer");
            }
            if (held - at < header + length) {
                break;
            }
            frames += *type == FrameType::AUDIO ? 1 : 0;
            at += header + length;
        }
        std::memmove(buffer.data(), buffer.data() + at, held - at);
        held -= at;
        const auto now = Clock::now();
        if (!atFrom && now >= from) {
            atFrom.emplace(now, frames);
        }
        if (now >= until) {
            return {frames - atFrom->second, seconds(now - atFrom->first)};
        }
    }
}

/// Frames a second that reach the peer from the real helper, whose simulated capture makes them
/// as fast as its callback gives the buffers back (`pace fast`, whole buffers), against the raw
/// and hand-off senders making them back to back: each path's capacity, with the device (or the
/// producer) outrunning it, so the helper and the hand-off drop what their bound cannot hold.
void capacity(const Settings& settings) {
    Files files;
    const std::string scenario =
        files.scenario("devices builtin\nsignal ramp\npace fast\nbuffers whole\n");
    const auto sender = [](const std::string& threads) {
        return startSender({"--threads", threads, "--signal", "ramp", "--channels", "2", "--bound",
                            std::to_string(kBound)});
    };
    const std::vector<std::pair<std::string, std::function<Contender()>>> contenders{
        {"mic-helper",
         [&files, &scenario] {
             Contender helper = startHelper(files, scenario);
             helper.connection->sendRequest(mic::protocol::Request::Open{kFormat, "usb-mic"}, 1);
             return helper;
         }},
        {"raw",
         [&sender] {
             return sender("1");
         }},
        {"hand-off",
         [&sender] {
             return sender("2");
         }},
    };
    std::map<std::string, std::vector<double>> rates;
    Ratios toRaw, toHandOff;
    for (int round = 0; round < settings.capacityRounds; ++round) {
        std::map<std::string, double> thisRound;
        for (std::size_t i = 0; i < contenders.size(); ++i) {
            const auto& [name, run] = contenders[(i + std::size_t(round)) % contenders.size()];
            Contender contender = run();
            const auto from = Clock::now() + 300ms;
            const Delivered delivered = readAsFastAsItComes(contender.connection->socket().fd(),
                                                            from, from + settings.capacityWindow);
            contender.connection->socket().reset();
            thisRound[name] = delivered.perSecond();
            rates[name].push_back(delivered.perSecond());
        }
        toRaw.values.push_back(thisRound["mic-helper"] / thisRound["raw"]);
        toHandOff.values.push_back(thisRound["mic-helper"] / thisRound["hand-off"]);
    }
    const auto median = [&rates](const std::string& name) {
        return number(percentile(rates[name], 0.5), 0);
    };
    result("1 capacity to the peer, black-box (frames/s), vs raw sender", median("mic-helper"),
           median("raw"), number(toRaw.median(), 2), toRaw.spread(), ">= 0.90",
           toRaw.median() >= 0.9);
    result("1 capacity to the peer, black-box (frames/s), vs one-hop hand-off",
           median("mic-helper"), median("hand-off"), number(toHandOff.median(), 2),
           toHandOff.spread(), "-", true);
    note("capacity, black-box: 48 kHz stereo, " + std::to_string(settings.capacityRounds) +
         " rounds of " + number(seconds(settings.capacityWindow), 1) +
         " s, one contender at a time in turn, each from 0.3 s after its start; mic-helper on "
         "the stand-in's fast pace and whole buffers (its capture thread makes frames as fast as "
         "the helper's callback gives the buffers back), the baselines unpaced; the peer reads "
         "the socket directly; frames/s are medians, the ratios the median of the rounds'");
}

// ---- 2 and 4: latency and CPU at real time -----------------------------------------------------

/// One contender running at real time, read on a thread of its own until `until`: latencies of
/// the frames received after `from`, and its threads' use of the CPU between the two.
struct RealtimeSide {
    Contender contender;
    std::vector<double> latencies;
    std::int64_t framesInWindow = 0;
    std::map<long, ThreadUse> atFrom;
    std::map<long, ThreadUse> atUntil;

    /// What went wrong on the reading thread, if anything.
    std::string failure;

    void read(Clock::time_point from, Clock::time_point until) {
        try {
            for (;;) {
                const std::optional<Frame> frame = contender.connection->read();
                const auto receipt = Clock::now();
                if (!frame || receipt >= until) {
                    return;
                }
                if (frame->type() == FrameType::AUDIO && receipt >= from) {
                    latencies.push_back(latencyMicros(frame->payload(), receipt));
                    ++framesInWindow;
                }
            }
        } catch (const std::exception& error) {
            failure = error.what();
        }
    }

    /// What each thread used between `from` and `until`, in the order the threads started.
    std::vector<ThreadUse> threadsInWindow() const {
        std::vector<ThreadUse> used;
        for (const auto& [tid, until] : atUntil) {
            const auto from = atFrom.find(tid);
            ThreadUse use = until;
            if (from != atFrom.end()) {
                use.seconds -= from->second.seconds;
                use.wakeUps -= from->second.wakeUps;
            }
            used.push_back(use);
        }
        return used;
    }

    double audioSeconds() const { return double(framesInWindow) / kRealTimeFramesPerSecond; }

    double cpuPerAudioSecond() const {
        double seconds = 0;
        for (const ThreadUse& use : threadsInWindow()) {
            seconds += use.seconds;
        }
        return seconds / audioSeconds();
    }
};

/// A contender's threads over every round, by their place in the order they started: CPU per
/// second of audio and wake-ups per frame, each thread's and the whole process's.
class ThreadTally {
  public:
    void add(const RealtimeSide& side) {
        const std::vector<ThreadUse> used = side.threadsInWindow();
        if (threads_.size() < used.size()) {
            threads_.resize(used.size());
        }
        for (std::size_t i = 0; i < used.size(); ++i) {
            threads_[i].name = used[i].name;
            threads_[i].seconds += used[i].seconds;
            threads_[i].wakeUps += used[i].wakeUps;
        }
        frames_ += side.framesInWindow;
    }

    /// "name CPU ms/s, wake-ups/frame" for every thread that used any CPU, then the total.
    std::string text() const {
        std::string out;
        ThreadUse total{"all", 0, 0};
        const double audioSeconds = double(frames_) / kRealTimeFramesPerSecond;
        const auto describe = [this, audioSeconds](const ThreadUse& use) {
            return use.name + " " + number(use.seconds * 1000 / audioSeconds, 2) + " ms/s " +
                   number(use.wakeUps / double(frames_), 2) + " wake-ups/frame";
        };
        for (const ThreadUse& use : threads_) {
            total.seconds += use.seconds;
            total.wakeUps += use.wakeUps;
            if (use.seconds > 0.001 * audioSeconds / 1000) {
                out += describe(use) + "; ";
            }
        }
        return out + describe(total);
    }

  private:
    std::vector<ThreadUse> threads_;
    std::int64_t frames_ = 0;
};

long realtime(const Settings& settings) {
    Files files;
    // Every buffer whole, as a Mac fills linear PCM input buffers, so the capture thread is woken
    // and called back once per frame, as on a Mac; the stand-in's default varied fill (about 1.33
    // buffers a frame) runs beside it, for its CPU only.
    const std::string scenario = files.scenario("devices builtin\nsignal clock\nbuffers whole\n");
    const std::string variedScenario = files.scenario("devices builtin\nsignal clock\n");
    const std::vector<std::string> paced{"--rate",     "50", "--signal", "clock",
                                         "--channels", "2",  "--bound",  std::to_string(kBound)};
    std::vector<double> helperLatencies, handOffLatencies, rawLatencies;
    Ratios p50, p99, cpu, variedCpu, cpuToHandOff, handOffCpuToRaw;
    long peak = 0;
    std::vector<double> helperCpu, rawCpu, handOffCpu, variedHelperCpu;
    ThreadTally helperThreads, handOffThreads, rawThreads, variedThreads;
    for (int round = 0; round < settings.rounds; ++round) {
        std::vector<RealtimeSide> sides(4);
        RealtimeSide& helper = sides[0];
        RealtimeSide& handOff = sides[1];
        RealtimeSide& raw = sides[2];
        RealtimeSide& varied = sides[3];
        helper.contender = startHelper(files, scenario);
        openCapture(*helper.contender.connection, [](std::span<const std::uint8_t>) {});
        varied.contender = startHelper(files, variedScenario);
        openCapture(*varied.contender.connection, [](std::span<const std::uint8_t>) {});
        std::vector<std::string> arguments = paced;
        arguments.insert(arguments.end(), {"--threads", "2"});
        handOff.contender = startSender(arguments);
        arguments.back() = "1";
        raw.contender = startSender(arguments);
        MemorySampler memory(helper.contender.process());

        const auto from = Clock::now() + 1s;
        const auto until = from + settings.realtimeWindow;
        std::vector<std::jthread> readers;
        for (RealtimeSide& side : sides) {
            readers.emplace_back([&side, from, until] { side.read(from, until); });
        }
        std::this_thread::sleep_until(from);
        for (RealtimeSide& side : sides) {
            side.atFrom = threadUses(side.contender.process().pid());
        }
        std::this_thread::sleep_until(until);
        for (RealtimeSide& side : sides) {
            side.atUntil = threadUses(side.contender.process().pid());
        }
        readers.clear();  // Each reader ends with the first frame after `until`.
        for (const RealtimeSide& side : sides) {
            if (!side.failure.empty() || side.framesInWindow == 0) {
                throw std::runtime_error("a real-time stream failed: " + side.failure);
            }
        }
        peak = std::max(peak, peakOf(memory.stop()));

        p50.values.push_back(percentile(helper.latencies, 0.5) /
                             percentile(handOff.latencies, 0.5));
        p99.values.push_back(percentile(helper.latencies, 0.99) /
                             percentile(handOff.latencies, 0.99));
        cpu.values.push_back(helper.cpuPerAudioSecond() / raw.cpuPerAudioSecond());
        variedCpu.values.push_back(varied.cpuPerAudioSecond() / raw.cpuPerAudioSecond());
        cpuToHandOff.values.push_back(helper.cpuPerAudioSecond() / handOff.cpuPerAudioSecond());
        handOffCpuToRaw.values.push_back(handOff.cpuPerAudioSecond() / raw.cpuPerAudioSecond());
        helperCpu.push_back(helper.cpuPerAudioSecond());
        rawCpu.push_back(raw.cpuPerAudioSecond());
        handOffCpu.push_back(handOff.cpuPerAudioSecond());
        variedHelperCpu.push_back(varied.cpuPerAudioSecond());
        helperThreads.add(helper);
        handOffThreads.add(handOff);
        rawThreads.add(raw);
        variedThreads.add(varied);
        helperLatencies.insert(helperLatencies.end(), helper.latencies.begin(),
                               helper.latencies.end());
        handOffLatencies.insert(handOffLatencies.end(), handOff.latencies.begin(),
                                handOff.latencies.end());
        rawLatencies.insert(rawLatencies.end(), raw.latencies.begin(), raw.latencies.end());
    }
    const auto micros = [](const std::vector<double>& values, double fraction) {
        return number(percentile(values, fraction), 0);
    };
    const double helperP99 = percentile(helperLatencies, 0.99);
    const double handOffP99 = percentile(handOffLatencies, 0.99);
    result("2 latency to the peer, p50 (us), vs hand-off", micros(helperLatencies, 0.5),
           micros(handOffLatencies, 0.5),
           number(percentile(helperLatencies, 0.5) / percentile(handOffLatencies, 0.5), 2),
           p50.spread(), "-", true);
    result("2 latency to the peer, p99 (us), vs hand-off", micros(helperLatencies, 0.99),
           micros(handOffLatencies, 0.99), number(helperP99 / handOffP99, 2), p99.spread(),
           "<= 1.50 and <= 1000 us", helperP99 <= 1.5 * handOffP99 && helperP99 <= 1000);
    result("2 latency to the peer, p99.9 (us), vs hand-off", micros(helperLatencies, 0.999),
           micros(handOffLatencies, 0.999),
           number(percentile(helperLatencies, 0.999) / percentile(handOffLatencies, 0.999), 2), "-",
           "-", true);
    note(
        "latency: 48 kHz stereo at real time, mic-helper, the hand-off and the raw sender running "
        "at the same time, " +
        std::to_string(settings.rounds) + " rounds of " +
        number(seconds(settings.realtimeWindow), 0) + " s; frames: mic-helper " +
        std::to_string(helperLatencies.size()) + ", hand-off " +
        std::to_string(handOffLatencies.size()) + ", raw " + std::to_string(rawLatencies.size()) +
        "; pooled p50/p99/p99.9/max (us): mic-helper " + micros(helperLatencies, 0.5) + "/" +
        micros(helperLatencies, 0.99) + "/" + micros(helperLatencies, 0.999) + "/" +
        micros(helperLatencies, 1) + ", hand-off " + micros(handOffLatencies, 0.5) + "/" +
        micros(handOffLatencies, 0.99) + "/" + micros(handOffLatencies, 0.999) + "/" +
        micros(handOffLatencies, 1) + ", raw " + micros(rawLatencies, 0.5) + "/" +
        micros(rawLatencies, 0.99) + "/" + micros(rawLatencies, 0.999) + "/" +
        micros(rawLatencies, 1) +
        "; measured from the moment the capture hands the buffer with the frame's last samples "
        "over (the stand-in's clock signal) or the sender makes the frame");
    const double helperMs = percentile(helperCpu, 0.5) * 1000;
    const double rawMs = percentile(rawCpu, 0.5) * 1000;
    result("4 CPU per second of audio (ms), whole buffers, vs raw paced sender",
           number(helperMs, 2), number(rawMs, 2), number(cpu.median(), 2), cpu.spread(), "<= 1.50",
           cpu.median() <= 1.5);
    result("4 CPU per second of audio (ms), default varied buffers, vs raw paced sender",
           number(percentile(variedHelperCpu, 0.5) * 1000, 2), number(rawMs, 2),
           number(variedCpu.median(), 2), variedCpu.spread(), "-", true);
    result("4 CPU per second of audio (ms), whole buffers, vs one-hop hand-off",
           number(helperMs, 2), number(percentile(handOffCpu, 0.5) * 1000, 2),
           number(cpuToHandOff.median(), 2), cpuToHandOff.spread(), "-", true);
    note(
        "CPU: every process's threads from /proc/PID/task/*/schedstat over the same windows, "
        "wake-ups from their voluntary context switches; mic-helper on whole buffers (one "
        "callback a frame, as on a Mac) and on the stand-in's default varied buffers (about 1.33 "
        "callbacks a frame) at the same time; the one-hop hand-off took " +
        number(handOffCpuToRaw.median(), 2) + "x the raw sender (" + handOffCpuToRaw.spread() +
        ")");
    note(
        "CPU per thread over all rounds, in the order the threads started (the stand-in's "
        "capture thread, which makes the signal and runs the helper's callback, bears the name "
        "of the thread that started it, the second mic.session): mic-helper: " +
        helperThreads.text() + " | hand-off: " + handOffThreads.text() + " | raw sender: " +
        rawThreads.text() + " | mic-helper, varied buffers: " + variedThreads.text());
    return peak;
}

// ---- 3: real time on a loaded machine ----------------------------------------------------------

long loaded(const Settings& settings) {
    Files files;
    const std::string scenario = files.scenario("devices builtin\nsignal ramp\n");
    std::atomic<bool> busy{true};
    std::vector<std::jthread> burners;
    const unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < cpus; ++i) {
        burners.emplace_back([&busy] {
            std::uint64_t work = 0;
            while (busy.load(std::memory_order_relaxed)) {
                work = work * 6364136223846793005ull + 1;
            }
            if (work == 42) {
                std::cerr << "";
            }
        });
    }
    Contender helper = startHelper(files, scenario);
    RampFrames check;
    const auto feed = [&check](std::span<const std::uint8_t> payload) {
        check.add(payload);
    };
    MemorySampler memory(helper.process());
    const auto start = Clock::now();
    openCapture(*helper.connection, feed);
    Clock::duration longestWait{};
    auto previous = Clock::now();
    while (Clock::now() < start + settings.loadedSpan) {
        const std::optional<Frame> frame = helper.connection->read();
        if (!frame) {
            throw std::runtime_error("mic-helper ended its stream");
        }
        if (frame->type() == FrameType::AUDIO) {
            const auto now = Clock::now();
            longestWait = std::max(longestWait, now - previous);
            previous = now;
            feed(frame->payload());
        }
    }
    const double span = seconds(Clock::now() - start);
    busy = false;
    burners.clear();
    helper.connection->socket().reset();
    const long peak = peakOf(memory.stop());
    const auto expected = static_cast<std::int64_t>(span * kRealTimeFramesPerSecond);
    const bool met = check.dropped() == 0 && check.gaps() == 0 && check.received() >= expected - 3;
    result("3 " + number(seconds(settings.loadedSpan), 0) +
               " s real time, loaded: frames dropped, gaps",
           std::to_string(check.dropped()) + ", " + std::to_string(check.gaps()), "-", "-", "-",
           "0, 0", met);
    note("loaded: a busy thread on each of " + std::to_string(cpus) + " CPUs; " +
         std::to_string(check.received()) + " frames in " + number(span, 1) + " s (" +
         std::to_string(expected) +
         " captured), the ramp checked in every sample; the longest "
         "wait between two frames " +
         number(seconds(longestWait) * 1000, 1) + " ms");
    return peak;
}

// ---- 5: start-up -------------------------------------------------------------------------------

void startup(const Settings& settings) {
    Files files;
    const std::string scenario = files.scenario("devices builtin\n");
    const std::map<std::string, std::string> onScenario{{"MIC_HELPER_SCENARIO", scenario}};
    const std::vector<std::string> handOffOne{"--threads",     "2", "--count", "1",
                                              "--frame-bytes", "64"};
    // Each starts a program and returns it once its first frame has arrived.
    const auto firstFrame = [](Contender contender) {
        if (!contender.connection->read()) {
            throw std::runtime_error("a start-up baseline sent nothing");
        }
        return contender;
    };
    const std::vector<std::pair<std::string, std::function<Contender()>>> programs{
        {"mic-helper",
         [&files, &scenario] {
             return startHelper(files, scenario);
         }},
        {"C++",
         [&firstFrame, &handOffOne] {
             return firstFrame(start(kSenderBaseline, handOffOne));
         }},
        {"C++ on the stand-in",
         [&firstFrame, &handOffOne, &onScenario] {
             return firstFrame(start(kSenderBaselineOnStandIn, handOffOne, onScenario));
         }},
        {"C",
         [&firstFrame] {
             return firstFrame(start(kStartupBaselineC, {}));
         }},
    };
    std::map<std::string, std::vector<double>> millis;
    Ratios toCpp, toCppOnStandIn, toC;
    // The stand-in's own start in each round: the C++ program's median with it less its median
    // without it (ms).
    std::vector<double> standInMillis;
    for (int round = 0; round < settings.rounds; ++round) {
        std::map<std::string, std::vector<double>> thisRound;
        for (int start = 0; start < settings.startsPerRound; ++start) {
            for (std::size_t i = 0; i < programs.size(); ++i) {
                const auto& [name, run] = programs[(i + std::size_t(start)) % programs.size()];
                const auto begin = Clock::now();
                const Contender started = run();
                thisRound[name].push_back(seconds(Clock::now() - begin) * 1000);
            }  // Ends the program, untimed.
        }
        for (const auto& [name, values] : thisRound) {
            millis[name].insert(millis[name].end(), values.begin(), values.end());
        }
        const auto median = [&thisRound](const std::string& name) {
            return percentile(thisRound[name], 0.5);
        };
        toCpp.values.push_back(median("mic-helper") / median("C++"));
        toCppOnStandIn.values.push_back(median("mic-helper") / median("C++ on the stand-in"));
        toC.values.push_back(median("mic-helper") / median("C"));
        standInMillis.push_back(median("C++ on the stand-in") - median("C++"));
    }
    const auto median = [&millis](const std::string& name) {
        return number(percentile(millis[name], 0.5), 2);
    };
    result("5 start-up to Hello, median (ms), vs C++ of the same structure", median("mic-helper"),
           median("C++"), number(toCpp.median(), 2), toCpp.spread(), "<= 1.20",
           toCpp.median() <= 1.2);
    result("5 start-up to Hello, median (ms), vs that C++ linked with the stand-in",
           median("mic-helper"), median("C++ on the stand-in"), number(toCppOnStandIn.median(), 2),
           toCppOnStandIn.spread(), "-", true);
    result("5 start-up to Hello, median (ms), vs C", median("mic-helper"), median("C"),
           number(toC.median(), 2), toC.spread(), "-", true);
    note(
        "start-up: from starting the program (through the peer library, which also makes each a "
        "folder for its output) to its first frame; " +
        std::to_string(settings.rounds * settings.startsPerRound) +
        " starts each, interleaved; the C++ program starts a sender thread and hands it one frame");
    note(
        "start-up: the stand-in's own start (the same C++ program linked with the stand-in, which "
        "sets the simulated Mac up from the helper's scenario file before main, against without "
        "it): " +
        number(percentile(standInMillis, 0.5), 2) + " ms (median of the rounds; from " +
        number(percentile(standInMillis, 0), 2) + " to " + number(percentile(standInMillis, 1), 2) +
        " ms)");
}

// ---- 6: memory ---------------------------------------------------------------------------------

/// Bytes the helper's end of the connection `peerFd` holds unsent in the kernel (its send queue in
/// /proc/net/tcp); -1 when it cannot be found.
long helperSendQueueBytes(int peerFd) {
    sockaddr_in helperEnd{};
    socklen_t size = sizeof helperEnd;
    if (::getpeername(peerFd, reinterpret_cast<sockaddr*>(&helperEnd), &size) != 0) {
        return -1;
    }
    const unsigned port = ntohs(helperEnd.sin_port);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        if (local.size() > 5 && std::stoul(local.substr(local.size() - 4), nullptr, 16) == port) {
            return std::stol(queues.substr(0, queues.find(':')), nullptr, 16);
        }
    }
    return -1;
}

/// Resident memory while the peer stops reading a loud capture: grows until the kernel's buffers
/// and the writer's bound are full, then stays flat.
void stalledPeer(const Settings& settings) {
    Files files;
    // 192 kHz stereo (768 KB/s) fills the kernel's socket buffers within seconds.
    Contender helper = startHelper(files, files.scenario("devices builtin\nsignal ramp\n"), 16384);
    helper.connection->sendRequest(
        mic::protocol::Request::Open{mic::protocol::CaptureFormat{192000, 2}, "usb-mic"}, 1);
    helper.connection->awaitResponse(1);
    const auto start = Clock::now();
    while (Clock::now() < start + 1s) {
        helper.connection->read();
    }
    const long atStop = helper.process().residentKibibytes().value_or(-1);
    // The kernel's buffers are full once the helper's send queue stops growing for a second; the
    // writer's bound of 50 frames (1 s of audio) is full a second later. Judged from then on.
    long queued = 0;
    auto grewAt = Clock::now();
    const auto limit = Clock::now() + settings.stalledSpan;
    while (Clock::now() < grewAt + 1s && Clock::now() < limit) {
        std::this_thread::sleep_for(100ms);
        const long now = helperSendQueueBytes(helper.connection->socket().fd());
        if (now > queued) {
            queued = now;
            grewAt = Clock::now();
        }
    }
    std::this_thread::sleep_for(1500ms);
    const auto judgedFrom = Clock::now();
    const double fullAfter = seconds(judgedFrom - start) - 1;
    MemorySampler memory(helper.process());
    std::this_thread::sleep_until(std::max(limit, judgedFrom + settings.stalledSpan / 2));
    const std::vector<MemorySampler::Sample> samples = memory.stop();
    helper.connection->socket().reset();
    if (samples.empty()) {
        throw std::runtime_error("no memory samples of the stalled helper");
    }
    const long growth = peakOf(samples) - samples.front().kibibytes;
    result("6 VmRSS growth under a peer that stopped reading (KiB)", std::to_string(growth), "-",
           "-", "-", "<= 64", growth <= 64);
    note(
        "stalled peer: 192 kHz stereo, the peer's receive buffer 16 KiB, reading stops at 1 s; "
        "VmRSS " +
        std::to_string(atStop) + " KiB then; the helper's kernel send queue full at " +
        std::to_string(queued / 1024) + " KiB " + number(fullAfter, 1) +
        " s after the stop, counting the writer's bound; VmRSS " +
        std::to_string(samples.front().kibibytes) + " KiB then, at most " +
        std::to_string(peakOf(samples)) + " KiB over the next " +
        number(seconds(samples.back().at - samples.front().at), 1) + " s");
}

/// Resident memory while the peer sends pings as fast as the helper takes them and never reads
/// the echoes.
void pingFlood(const Settings& settings) {
    Files files;
    Contender helper = startHelper(files, files.scenario("devices builtin\n"));
    std::this_thread::sleep_for(200ms);
    const long before = helper.process().residentKibibytes().value_or(-1);
    // A ping frame is its type (4) and a length of 0.
    const std::vector<std::uint8_t> pings = [] {
        std::vector<std::uint8_t> bytes(5 * 13'000, 0);
        for (std::size_t i = 0; i < bytes.size(); i += 5) {
            bytes[i] = 4;
        }
        return bytes;
    }();
    const int fd = helper.connection->socket().fd();
    const std::int64_t wanted = 5 * std::int64_t(settings.floodPings);
    std::int64_t sent = 0;
    const auto start = Clock::now();
    bool refused = false;
    while (sent < wanted && Clock::now() < start + settings.floodLimit) {
        const std::size_t offset = std::size_t(sent % std::int64_t(pings.size()));
        const std::size_t size =
            std::min<std::int64_t>(std::int64_t(pings.size() - offset), wanted - sent);
        const ssize_t count = ::send(fd, pings.data() + offset, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (count > 0) {
            sent += count;
            continue;
        }
        pollfd writable{fd, POLLOUT, 0};
        if (::poll(&writable, 1, 2000) == 0) {
            refused = true;  // The helper stopped reading: the rest would wait in TCP.
            break;
        }
    }
    const double span = seconds(Clock::now() - start);
    // The helper may still be working through what it has read: wait until its memory settles.
    long after = helper.process().residentKibibytes().value_or(-1);
    for (int settled = 0; settled < 3 && Clock::now() < start + settings.floodLimit + 10s;) {
        std::this_thread::sleep_for(200ms);
        const long now = helper.process().residentKibibytes().value_or(-1);
        settled = now == after ? settled + 1 : 0;
        after = now;
    }
    helper.connection->socket().reset();
    const long growth = after - before;
    result("6 VmRSS growth under a ping flood, peer not reading (KiB)", std::to_string(growth), "-",
           "-", "-", "<= 4096", before > 0 && after > 0 && growth <= 4096);
    note("ping flood: " + std::to_string(sent / 5) + " pings of 5 B sent in " + number(span, 1) +
         " s" + (refused ? " (then the helper stopped taking them)" : "") + "; VmRSS " +
         std::to_string(before) + " KiB before, " + std::to_string(after) + " KiB after");
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--quick") {
            settings.quicken();
        } else if (argument == "--loaded-seconds" && i + 1 < argc) {
            settings.loadedSpan = std::chrono::seconds(std::atol(argv[++i]));
        } else {
            names.push_back(argument);
        }
    }
    if (names.empty()) {
        // The loaded row last: its busy threads stay in the load average for minutes, which
        // every row after it would report as its own.
        names = {"capacity", "realtime", "startup", "memory", "loaded"};
    }
    try {
        long peak = 0;
        bool memory = false;
        for (const std::string& name : names) {
            if (name == "capacity") {
                capacity(settings);
            } else if (name == "realtime") {
                peak = std::max(peak, realtime(settings));
            } else if (name == "loaded") {
                peak = std::max(peak, loaded(settings));
            } else if (name == "startup") {
                startup(settings);
            } else if (name == "memory") {
                memory = true;
                stalledPeer(settings);
                pingFlood(settings);
            } else {
                std::cerr << "helper_benchmark: no benchmark " << name << "\n";
                return 2;
            }
        }
        if (memory && peak > 0) {
            result("6 peak VmRSS while capturing (KiB)", std::to_string(peak), "-", "-", "-",
                   "< 8192", peak < 8192);
            note(
                "peak memory: the highest of mic-helper's VmRSS sampled every 50 ms during the "
                "real-time rows");
        }
    } catch (const std::exception& error) {
        std::cerr << "helper_benchmark: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
