#include "tools/mic-peer/PeerSession.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <variant>

#include "mac/protocol/message/Event.h"
#include "mac/protocol/message/wire/Codec.h"
#include "peer/TimeoutException.h"
#include "tools/mic-peer/LevelMeter.h"
#include "tools/mic-peer/TokenFolder.h"
#include "tools/mic-peer/WavWriter.h"

namespace mic::tools {

using namespace std::chrono_literals;

namespace detail {

using Clock = std::chrono::steady_clock;

/// The protocol version this peer speaks.
constexpr std::int32_t kVersion = 1;
/// How long the helper may take to connect, and to exit once the connection has ended.
constexpr auto kConnectLimit = 10s;
constexpr auto kExitLimit = 10s;
/// A prompted permission request waits for a person to answer.
constexpr auto kPromptLimit = 5min;
/// How often the level meter is redrawn.
constexpr auto kMeterPeriod = 100ms;
constexpr int kMeterWidth = 30;

/// A signal asked the run to stop.
struct Interrupted {};

/// The first line of `text` that is not blank, without its line feed; empty when none.
std::string firstLine(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find_first_not_of(" \t\r") != std::string::npos) {
            if (line.ends_with('\r')) {
                line.pop_back();
            }
            return line;
        }
    }
    return "";
}

/// "; it said: ..." with the first line the helper printed, or nothing.
std::string whatItSaid(const peer::HelperProcess& process) {
    std::string said = firstLine(process.standardOutput());
    if (said.empty()) {
        said = firstLine(process.standardError());
    }
    return said.empty() ? "" : "; it said: " + said;
}

/// The answer `response` as a T, or an error naming `what` was asked.
template <typename T>
T expect(const protocol::Response& response, const std::string& what) {
    if (const auto* failure = std::get_if<protocol::Response::Failure>(&response.member())) {
        throw std::runtime_error(what + " failed: " + std::string(protocol::name(failure->code)) +
                                 ": " + failure->message);
    }
    if (const auto* answer = std::get_if<T>(&response.member())) {
        return *answer;
    }
    throw std::runtime_error(what + ": the helper gave an unexpected answer, " +
                             response.toString());
}

std::string fixed(double value, int decimals) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(decimals) << value;
    return text.str();
}

}  // namespace detail

PeerSession::PeerSession(PeerOptions options, std::string helperPath, std::ostream& out,
                         bool terminal, InterruptWatch& interrupts)
    : options_(std::move(options)),
      helperPath_(std::move(helperPath)),
      out_(out),
      terminal_(terminal),
      interrupts_(interrupts) {}

int PeerSession::run() {
    const TokenFolder tokens;
    peer::Listener listener;
    peer::HelperProcess process(helperPath_, {"--port", std::to_string(listener.port()),
                                              "--token-file", tokens.file().string()});
    std::optional<std::string> failure;
    bool interrupted = false;
    {
        std::unique_ptr<peer::Connection> helper;
        try {
            helper = accept(listener, process);
            // The stop action ends only our sending: the helper reads the end of the stream, ends
            // its session and closes, so whatever we wait for next returns soon.
            const InterruptWatch::Registration stop(
                interrupts_, [&socket = helper->socket()] { socket.shutdownWrite(); });
            converse(*helper, tokens.token());
        } catch (const detail::Interrupted&) {
            interrupted = true;
        } catch (const std::exception& error) {
            interrupted = interrupts_.requested();
            failure = error.what();
        }
        clearMeter();
    }  // The connection ends here.

    const auto limit = failure ? std::chrono::milliseconds(2s) : detail::kExitLimit;
    std::optional<peer::ExitStatus> status = process.waitForExit(limit);
    if (interrupted) {
        out_.flush();
        return kInterrupted;
    }
    if (failure) {
        if (status) {
            *failure += " (mic-helper " + status->toString() + detail::whatItSaid(process) + ")";
        }
        throw std::runtime_error(*failure);
    }
    if (!status) {
        process.kill();
        throw std::runtime_error(
            "mic-helper did not exit within 10 s of the connection's end; "
            "it was killed");
    }
    if (status->exited) {
        out_ << "mic-helper exited with status " << status->code << ".\n";
    } else {
        out_ << "mic-helper was ended by signal " << status->signal << ".\n";
    }
    out_.flush();
    if (!status->exited || status->code != 0) {
        throw std::runtime_error("mic-helper ended with " + status->toString() +
                                 detail::whatItSaid(process));
    }
    return 0;
}

std::unique_ptr<peer::Connection> PeerSession::accept(peer::Listener& listener,
                                                      peer::HelperProcess& process) {
    const auto deadline = detail::Clock::now() + detail::kConnectLimit;
    for (;;) {
        try {
            return listener.accept(100ms);
        } catch (const peer::TimeoutException&) {
        }
        throwIfInterrupted();
        if (const std::optional<peer::ExitStatus> status = process.waitForExit(0ms)) {
            throw std::runtime_error("mic-helper ended before it connected (" + status->toString() +
                                     detail::whatItSaid(process) + ")");
        }
        if (detail::Clock::now() >= deadline) {
            throw std::runtime_error("mic-helper did not connect within 10 s");
        }
    }
}

void PeerSession::converse(peer::Connection& helper, const std::string& token) {
    checkHello(helper, token);
    if (options_.permission != PeerOptions::Permission::None) {
        askPermission(helper);
    }
    if (options_.list) {
        listDevices(helper);
    }
    if (options_.settings) {
        openSettings(helper);
    }
    if (options_.recordSeconds) {
        record(helper);
    }
    if (options_.watchSeconds) {
        watch(helper);
    }
}

void PeerSession::checkHello(peer::Connection& helper, const std::string& token) {
    const std::optional<protocol::Frame> frame = helper.read();
    if (!frame) {
        throwIfInterrupted();
        throw std::runtime_error("mic-helper closed the connection without a Hello");
    }
    const auto* event = std::get_if<protocol::Frame::Event>(&frame->member());
    if (event == nullptr) {
        throw std::runtime_error(
            "mic-helper's first frame is no Hello event; ending the connection");
    }
    const protocol::Event decoded = [&event] {
        try {
            return protocol::decodeEvent(event->payload);
        } catch (const std::exception& error) {
            throw std::runtime_error(std::string("mic-helper's Hello cannot be decoded (") +
                                     error.what() + "); ending the connection");
        }
    }();
    const auto* hello = std::get_if<protocol::Event::Hello>(&decoded.member());
    if (hello == nullptr) {
        throw std::runtime_error("mic-helper's first event is no Hello; ending the connection");
    }
    if (hello->token != token) {
        throw std::runtime_error("mic-helper's Hello carries a wrong token; ending the connection");
    }
    if (hello->version != detail::kVersion) {
        throw std::runtime_error("mic-helper speaks protocol version " +
                                 std::to_string(hello->version) + ", mic-peer speaks " +
                                 std::to_string(detail::kVersion) + "; ending the connection");
    }
    out_ << "mic-helper (pid " << hello->pid << ") connected, protocol version " << hello->version
         << ".\n";
}

protocol::Response PeerSession::ask(peer::Connection& helper, const protocol::Request& request,
                                    std::chrono::milliseconds timeout) {
    throwIfInterrupted();
    const std::int32_t id = nextRequestId_++;
    helper.sendRequest(request, id);
    helper.setTimeout(timeout);
    try {
        protocol::Response response =
            helper.awaitResponse(id, [this](const protocol::Frame& frame) { onOtherFrame(frame); });
        helper.setTimeout(std::chrono::seconds(10));
        return response;
    } catch (const std::runtime_error&) {
        throwIfInterrupted();
        throw;
    }
}

void PeerSession::askPermission(peer::Connection& helper) {
    const bool prompt = options_.permission == PeerOptions::Permission::Prompt;
    const auto answer = detail::expect<protocol::Response::Permission>(
        ask(helper, protocol::Request::Permission{prompt},
            prompt ? std::chrono::milliseconds(detail::kPromptLimit) : std::chrono::seconds(10)),
        "the permission request");
    out_ << "Microphone access: " << protocol::name(answer.status) << "\n";
}

void PeerSession::listDevices(peer::Connection& helper) {
    printDevices("Input devices (* marks the default):",
                 detail::expect<protocol::Devices>(ask(helper, protocol::Request::ListDevices{}),
                                                   "listing the devices"));
}

void PeerSession::openSettings(peer::Connection& helper) {
    detail::expect<protocol::Response::SettingsOpened>(
        ask(helper, protocol::Request::OpenSettings{}), "opening the settings");
    out_ << "The microphone privacy settings were asked to open.\n";
}

void PeerSession::record(peer::Connection& helper) {
    throwIfInterrupted();
    const protocol::CaptureFormat format{options_.sampleRate, options_.channels};
    const std::int64_t wantedSamples =
        std::max<std::int64_t>(1, std::llround(*options_.recordSeconds * format.sampleRate)) *
        format.channels;
    WavWriter wav(options_.output, format.sampleRate, format.channels);
    LevelMeter whole;
    LevelMeter recent;
    std::int64_t samples = 0;
    std::int64_t frames = 0;
    std::optional<std::int32_t> frameSamples;
    auto nextMeter = detail::Clock::now();

    const auto showMeter = [&] {
        if (!terminal_ || detail::Clock::now() < nextMeter) {
            return;
        }
        nextMeter = detail::Clock::now() + detail::kMeterPeriod;
        const double seconds = double(samples) / format.channels / format.sampleRate;
        out_ << "\r  " << detail::fixed(seconds, 1) << " s  ["
             << LevelMeter::bar(recent.peakDbfs(), detail::kMeterWidth) << "]  "
             << LevelMeter::format(recent.peakDbfs()) << "      " << std::flush;
        meterShown_ = true;
        recent.clear();
    };
    const auto take = [&](const protocol::Frame::Audio& audio) {
        const std::int64_t room = (wantedSamples - samples) * 2;
        if (room <= 0) {
            return;  // Frames that come after the recording's end, before capture is closed.
        }
        const auto used = audio.payload.size() < std::size_t(room)
                              ? std::span<const std::uint8_t>(audio.payload)
                              : std::span<const std::uint8_t>(audio.payload).first(room);
        wav.write(used);
        whole.add(used);
        recent.add(used);
        samples += std::int64_t(used.size() / 2);
        ++frames;
        showMeter();
    };

    const std::int32_t openId = nextRequestId_++;
    helper.sendRequest(protocol::Request::Open{format, options_.device}, openId);
    bool stopped = false;
    // Audio frames may come before the answer: capture already runs when the helper answers.
    while (!frameSamples || samples < wantedSamples) {
        if (interrupts_.requested()) {
            stopped = true;
            break;
        }
        std::optional<protocol::Frame> frame;
        try {
            frame = helper.read();
        } catch (const std::exception&) {
            if (!interrupts_.requested()) {
                throw;
            }
        }
        if (!frame) {
            if (interrupts_.requested()) {
                stopped = true;
                break;
            }
            throw std::runtime_error("mic-helper ended the connection during the recording");
        }
        if (const auto* audio = std::get_if<protocol::Frame::Audio>(&frame->member())) {
            take(*audio);
            continue;
        }
        const auto* response = std::get_if<protocol::Frame::Response>(&frame->member());
        if (response == nullptr || response->requestId != openId) {
            onOtherFrame(*frame);
            continue;
        }
        const auto opened = detail::expect<protocol::Response::Opened>(
            protocol::decodeResponse(response->payload), "opening capture");
        if (opened.format != format || opened.frameSamples <= 0) {
            throw std::runtime_error("opening capture: the helper answered " +
                                     protocol::Response(opened).toString() + " for " +
                                     format.toString());
        }
        frameSamples = opened.frameSamples;
    }
    clearMeter();
    if (!stopped) {
        // Frames still on their way are dropped: the file already holds all it should.
        detail::expect<protocol::Response::Closed>(ask(helper, protocol::Request::Close{}),
                                                   "closing capture");
    }
    wav.finish();

    const double seconds = double(samples) / format.channels / format.sampleRate;
    out_ << (stopped ? "Stopped early; recorded " : "Recorded ") << options_.output << "\n"
         << "  frames    " << frames;
    if (frameSamples) {
        out_ << " of " << *frameSamples << " samples";
    }
    out_ << "\n"
         << "  bytes     " << wav.fileBytes() << " (" << wav.dataBytes() << " of samples)\n"
         << "  duration  " << detail::fixed(seconds, 3) << " s at " << format.sampleRate << " Hz, "
         << format.channels << (format.channels == 1 ? " channel" : " channels") << "\n"
         << "  level     peak " << LevelMeter::format(whole.peakDbfs()) << ", RMS "
         << LevelMeter::format(whole.rmsDbfs()) << "\n";
    if (stopped) {
        throw detail::Interrupted{};
    }
}

void PeerSession::watch(peer::Connection& helper) {
    throwIfInterrupted();
    out_ << "Watching device changes for " << *options_.watchSeconds << " s.\n" << std::flush;
    const auto deadline =
        detail::Clock::now() + std::chrono::duration_cast<detail::Clock::duration>(
                                   std::chrono::duration<double>(*options_.watchSeconds));
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - detail::Clock::now());
        if (left <= 0ms || interrupts_.requested()) {
            break;
        }
        helper.setTimeout(left);
        std::optional<protocol::Frame> frame;
        try {
            frame = helper.read();
        } catch (const peer::TimeoutException&) {
            break;  // The watch is over; nothing else is read from the connection.
        }
        if (!frame) {
            throwIfInterrupted();
            throw std::runtime_error("mic-helper ended the connection during the watch");
        }
        onOtherFrame(*frame);
    }
    throwIfInterrupted();
}

void PeerSession::onOtherFrame(const protocol::Frame& frame) {
    if (const auto* event = std::get_if<protocol::Frame::Event>(&frame.member())) {
        const protocol::Event decoded = protocol::decodeEvent(event->payload);
        if (const auto* devices = std::get_if<protocol::Devices>(&decoded.member())) {
            printDevices("Devices changed:", *devices);
        }
    }
}

void PeerSession::printDevices(const char* title, const protocol::Devices& devices) {
    clearMeter();
    out_ << title << "\n";
    if (devices.devices.empty()) {
        out_ << "    (none)\n";
    }
    std::size_t idWidth = 0;
    for (const protocol::DeviceInfo& device : devices.devices) {
        idWidth = std::max(idWidth, device.id.size());
    }
    for (const protocol::DeviceInfo& device : devices.devices) {
        out_ << (device.id == devices.defaultId ? "  * " : "    ") << std::left
             << std::setw(static_cast<int>(idWidth)) << device.id << "  " << device.name << "\n";
    }
    if (devices.defaultId && std::none_of(devices.devices.begin(), devices.devices.end(),
                                          [&devices](const protocol::DeviceInfo& device) {
                                              return device.id == *devices.defaultId;
                                          })) {
        out_ << "    (the default, " << *devices.defaultId << ", is not listed)\n";
    }
    out_ << std::flush;
}

void PeerSession::clearMeter() {
    if (meterShown_) {
        out_ << "\r" << std::string(detail::kMeterWidth + 40, ' ') << "\r" << std::flush;
        meterShown_ = false;
    }
}

void PeerSession::throwIfInterrupted() const {
    if (interrupts_.requested()) {
        throw detail::Interrupted{};
    }
}

}  // namespace mic::tools
