/*
 * Runs one client session against the helper process and reports its results on the caller's
 * streams. `run` starts the helper with a token file, waits for its connection, and lets
 * `converse` do the asked steps in a fixed order: check the Hello, then permission, device list,
 * settings, recording and watch. Requests draw unique ids from `nextRequestId_`, and any frame
 * that is not the one awaited goes to `onOtherFrame`. `shown_` holds the last printed device list;
 * it suppresses repeated notifications and supplies the default device that `record` names. A
 * signal shuts down the sending side and surfaces as `detail::Interrupted`. Failures are kept as
 * text until the helper has exited, then rethrown with its exit status.
 */
#include "tools/mic-peer/PeerSession.h"

#include <algorithm>
#include <cstdio>
#include <iomanip>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <variant>

#include "mac/protocol/message/Event.h"
#include "mac/protocol/message/wire/Codec.h"
#include "peer/HelperLauncher.h"
#include "peer/TimeoutException.h"
#include "tools/mic-peer/LevelMeter.h"
#include "tools/mic-peer/TokenFolder.h"

namespace mic::tools {

using namespace std::chrono_literals;

namespace detail {

using Clock = std::chrono::steady_clock;

/// The protocol version this peer speaks.
constexpr std::int32_t kVersion = 1;
/// How long the helper may take to connect, and to exit once the connection has ended.
constexpr auto kConnectLimit = 10s;
// Only a run without a failure waits this long; after a failure `run` waits 2 s.
constexpr auto kExitLimit = 10s;
/// A prompted permission request waits for a person to answer.
constexpr auto kPromptLimit = 5min;
/// How often the level meter is redrawn.
constexpr auto kMeterPeriod = 100ms;
// Characters in the bar; `clearMeter` blanks this width plus 40 to also cover the duration,
// brackets and level text.
constexpr int kMeterWidth = 30;
/// The audio system's statuses that mic-peer puts into words: no such device, and a format it
/// does not take ('fmt?').
constexpr std::int64_t kInvalidDeviceStatus = -66680;
// Both are compared with the number `audioStatus` reads from a failure's message in `openFailure`.
constexpr std::int64_t kUnsupportedFormatStatus = 0x666D743F;

/// A signal asked the run to stop.
struct Interrupted {};

/// The first line of `text` that is not blank, without its line feed; empty when none.
std::string firstLine(const std::string& text) {
    // `getline` drops the line feed but keeps the CR of a CRLF line. A line of only spaces, tabs
    // and CRs counts as blank: "\n  \r\nerror: x\r\n" gives "error: x".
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
    // Standard error is consulted only when standard output has no non-blank line.
    std::string said = firstLine(process.standardOutput());
    if (said.empty()) {
        said = firstLine(process.standardError());
    }
    return said.empty() ? "" : "; it said: " + said;
}

/// The answer `response` as a T, or an error naming `what` was asked.
template <typename T>
T expect(const protocol::Response& response, const std::string& what) {
    // A Failure is checked before the wanted alternative, giving "<what> failed: CODE: message".
    if (const auto* failure = std::get_if<protocol::Response::Failure>(&response.member())) {
        throw std::runtime_error(what + " failed: " + std::string(protocol::name(failure->code)) +
                                 ": " + failure->message);
    }
    if (const auto* answer = std::get_if<T>(&response.member())) {
        return *answer;
    }
    // Any alternative other than Failure and T lands here.
    throw std::runtime_error(what + ": the helper gave an unexpected answer, " +
                             response.toString());
}

/// The authorisation in words a person reads.
std::string_view words(protocol::AuthStatus status) {
    // UNKNOWN falls through to the same "unknown" as a value outside the listed cases.
    switch (status) {
        case protocol::AuthStatus::NOT_DETERMINED:
            return "not decided yet";
        case protocol::AuthStatus::RESTRICTED:
            return "restricted by a policy";
        case protocol::AuthStatus::DENIED:
            return "denied";
        case protocol::AuthStatus::AUTHORIZED:
            return "granted";
        case protocol::AuthStatus::UNKNOWN:
            break;
    }
    return "unknown";
}

/// "48000 Hz, 2 channels".
std::string words(const protocol::CaptureFormat& format) {
    // {44100, 1} gives "44100 Hz, 1 channel"; any count other than 1 takes the plural.
    return std::to_string(format.sampleRate) + " Hz, " + std::to_string(format.channels) +
           (format.channels == 1 ? " channel" : " channels");
}

/// The audio system's status in a failure's message "CoreAudio status: N.", when it has one.
std::optional<std::int64_t> audioStatus(const std::string& message) {
    constexpr std::string_view kLead = "CoreAudio status: ";
    // Without the exact lead the message is treated as carrying no status.
    if (!message.starts_with(kLead)) {
        return std::nullopt;
    }
    // Extraction stops at the trailing ".", so "CoreAudio status: -66680." gives -66680; text that
    // is not a number gives nullopt.
    std::istringstream number(message.substr(kLead.size()));
    std::int64_t status = 0;
    if (!(number >> status)) {
        return std::nullopt;
    }
    return status;
}

/// "'fmt?' " for a status made of four printable characters, as the audio system's are, else "".
std::string fourCharacters(std::int64_t status) {
    std::string text;
    // Reads the low 32 bits from the most significant byte down. A byte outside ' '..'~' gives "",
    // so a negative status, whose top byte is 0xFF, and a small one such as 1, whose top bytes are
    // 0, print without characters.
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto character = static_cast<char>((status >> shift) & 0xFF);
        if (character < ' ' || character > '~') {
            return "";
        }
        text += character;
    }
    return "'" + text + "' ";
}

/// A refused open request in words for people.
std::string openFailure(const protocol::Response::Failure& failure,
                        const protocol::CaptureFormat& format,
                        const std::optional<std::string>& device) {
    // The message names the device when the user chose one, since otherwise the default was looked
    // for.
    const std::string noDevice = device ? "no input device '" + *device + "' (see --list)"
                                        : "no default input device (see --list)";
    // Codes with their own words return here; INTERNAL goes on to the status in its message.
    switch (failure.code) {
        case protocol::FailureCode::PERMISSION_DENIED:
            return "microphone access is not granted (see --prompt and --settings)";
        case protocol::FailureCode::DEVICE_NOT_FOUND:
            return noDevice;
        case protocol::FailureCode::INTERNAL:
            break;
    }
    const std::optional<std::int64_t> status = audioStatus(failure.message);
    // Comparing the optional with a value is false when no status was found, so a message without
    // one falls to the last line.
    if (status == kInvalidDeviceStatus) {
        return noDevice;
    }
    if (status == kUnsupportedFormatStatus) {
        return "the audio system refused " + words(format);
    }
    if (status) {
        // Any other status: 1 gives "(status 1)", because its bytes are not printable.
        return "the audio system refused to start capture (status " + fourCharacters(*status) +
               std::to_string(*status) + ")";
    }
    return "opening capture failed: " + failure.message;
}

}  // namespace detail

// Only binds the streams and the watch; nothing is launched until `run`.
PeerSession::PeerSession(PeerOptions options, std::string helperPath, Streams streams,
                         InterruptWatch& interrupts)
    : options_(std::move(options)),
      helperPath_(std::move(helperPath)),
      // The recording itself is the data on standard output: everything else goes beside it.
      data_(options_.recordSeconds && options_.output == "-" ? streams.status : streams.data),
      status_(streams.status),
      wav_(streams.wav),
      terminal_(streams.statusIsTerminal),
      interrupts_(interrupts) {}

// Every path out of the inner block ends the connection before the helper is waited for, so the
// helper sees the end of its session before `run` waits for its exit.
int PeerSession::run() {
    // Lives for the whole run, so the token file stays readable while the helper connects.
    const TokenFolder tokens;
    peer::HelperLauncher launch(helperPath_, tokens.file());
    peer::HelperProcess& process = launch.process();
    std::optional<std::string> failure;
    // Set when the message already names the helper's exit status, so `helperEnding` is not added
    // a second time.
    bool statusSaid = false;
    bool interrupted = false;
    {
        // Scoped to this block so the connection closes before `waitForExit` below.
        std::unique_ptr<peer::Connection> helper;
        try {
            // The predicate lets a signal end the connection wait early; a null result is then
            // sorted into interrupted, exited or timed out.
            helper =
                launch.connect(detail::kConnectLimit, [this] { return interrupts_.requested(); });
            if (!helper) {
                throwIfInterrupted();
                // A zero wait only polls whether the helper has already ended.
                if (const std::optional<peer::ExitStatus> status = process.waitForExit(0ms)) {
                    statusSaid = true;
                    throw std::runtime_error("mic-helper ended before it connected (" +
                                             status->toString() + detail::whatItSaid(process) +
                                             ")");
                }
                throw std::runtime_error("mic-helper did not connect within 10 s");
            }
            // The stop action ends only our sending: the helper reads the end of the stream, ends
            // its session and closes, so whatever we wait for next returns soon.
            const InterruptWatch::Registration stop(
                interrupts_, [&socket = helper->socket()] { socket.shutdownWrite(); });
            converse(*helper, tokens.token());
        } catch (const detail::Interrupted&) {
            interrupted = true;
        } catch (const OutputFile::Stopped&) {
            interrupted = true;  // A signal ended the wait for a reader of the FIFO recorded into.
        } catch (const std::exception& error) {
            // An error raised while a signal was pending counts as an interruption, and its text
            // is then not reported, since `interrupted` is checked first.
            interrupted = interrupts_.requested();
            failure = error.what();
        }
        // Erases a live meter line so it is not left under a message or a summary.
        clearMeter();
    }  // The connection ends here.

    // After a failure the helper gets only 2 s, so the error is reported promptly.
    const auto limit = failure ? std::chrono::milliseconds(2s) : detail::kExitLimit;
    const std::optional<peer::ExitStatus> status = process.waitForExit(limit);
    // Data reaches the caller before the exit status is returned or an error thrown.
    data_.flush();
    // An interruption wins over both a failure and a bad exit status.
    if (interrupted) {
        return kInterrupted;
    }
    if (failure) {
        throw std::runtime_error(*failure + (statusSaid ? "" : helperEnding(process, status)));
    }
    // No status means the helper still ran when the limit ran out.
    if (!status) {
        process.kill();
        throw std::runtime_error(
            "mic-helper did not exit within 10 s of the connection's end; it was killed");
    }
    // A signal death or a nonzero code both fail the run.
    if (!status->exited || status->code != 0) {
        throw std::runtime_error("mic-helper ended with " + status->toString() +
                                 detail::whatItSaid(process));
    }
    if (options_.verbose) {
        status_ << "mic-helper exited with status 0.\n" << std::flush;
    }
    return 0;
}

std::string PeerSession::helperEnding(peer::HelperProcess& process,
                                      const std::optional<peer::ExitStatus>& status) const {
    // Nothing is added when the helper is still running, or when it exited with 0 and --verbose is
    // off; with --verbose even a clean exit is named.
    if (!status || (status->exited && status->code == 0 && !options_.verbose)) {
        return "";
    }
    return " (mic-helper " + status->toString() + detail::whatItSaid(process) + ")";
}

void PeerSession::converse(peer::Connection& helper, const std::string& token) {
    // The Hello is checked before any request. `record` depends on this order too: it takes the
    // default device only from a list that `listDevices` printed earlier in the same run.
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
    // The helper must speak first: its first frame has to be a Hello event.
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
    // Decoding errors are rethrown with the connection context; the lambda lets `decoded` stay
    // const.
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
    // Only a process that read the token file can carry the matching token.
    if (hello->token != token) {
        throw std::runtime_error("mic-helper's Hello carries a wrong token; ending the connection");
    }
    if (hello->version != detail::kVersion) {
        throw std::runtime_error("mic-helper speaks protocol version " +
                                 std::to_string(hello->version) + ", mic-peer speaks " +
                                 std::to_string(detail::kVersion) + "; ending the connection");
    }
    if (options_.verbose) {
        status_ << "mic-helper (pid " << hello->pid << ") connected, protocol version "
                << hello->version << ".\n"
                << std::flush;
    }
}

// Sends `request` under a fresh id, then waits for the response with that id. Frames arriving
// meanwhile go to `onOtherFrame`, so device changes are still printed during a long wait.
protocol::Response PeerSession::ask(peer::Connection& helper, const protocol::Request& request,
                                    std::chrono::milliseconds timeout) {
    throwIfInterrupted();
    // Ids start at 1 and only grow, so each request in the session has its own; `record` draws
    // from the same counter.
    const std::int32_t id = nextRequestId_++;
    helper.sendRequest(request, id);
    helper.setTimeout(timeout);
    try {
        protocol::Response response =
            helper.awaitResponse(id, [this](const protocol::Frame& frame) { onOtherFrame(frame); });
        // Puts back the 10 s default after a success, so a 5 min prompt limit does not carry over
        // to later requests.
        helper.setTimeout(std::chrono::seconds(10));
        return response;
    } catch (const std::runtime_error&) {
        // An error caused by the shutdown a signal triggered turns into an interruption instead of
        // a failure.
        throwIfInterrupted();
        throw;
    }
}

void PeerSession::askPermission(peer::Connection& helper) {
    // Returns only the status of a Permission answer; a Failure or any other answer throws via
    // `expect`.
    const auto check = [this, &helper](bool prompt, std::chrono::milliseconds timeout) {
        return detail::expect<protocol::Response::Permission>(
                   ask(helper, protocol::Request::Permission{prompt}, timeout),
                   "the permission request")
            .status;
    };
    // Asked without a prompt first: only an undecided authorisation opens one, and only then
    // does the run wait for a person.
    protocol::AuthStatus status = check(false, 10s);
    // With the None mode `askPermission` is not called at all, so only Prompt can open the prompt
    // here.
    if (options_.permission == PeerOptions::Permission::Prompt &&
        status == protocol::AuthStatus::NOT_DETERMINED) {
        status_ << "Waiting for the user to answer the microphone prompt (at most 5 min).\n"
                << std::flush;
        try {
            status = check(true, detail::kPromptLimit);
        } catch (const peer::TimeoutException&) {
            throw std::runtime_error("nobody answered the microphone prompt within 5 min");
        }
    }
    // The result is data, so it goes to `data_`, which is standard error when the recording is on
    // standard output.
    data_ << "Microphone access: " << detail::words(status);
    if (options_.verbose) {
        data_ << " (" << protocol::name(status) << ")";
    }
    data_ << "\n" << std::flush;
}

void PeerSession::listDevices(peer::Connection& helper) {
    // The answer is printed, which also sets `shown_` for a later recording's default device.
    printDevices("Input devices (* marks the default):",
                 detail::expect<protocol::Devices>(ask(helper, protocol::Request::ListDevices{}),
                                                   "listing the devices"));
}

void PeerSession::openSettings(peer::Connection& helper) {
    // Only the success alternative is accepted; the note goes to the status stream.
    detail::expect<protocol::Response::SettingsOpened>(
        ask(helper, protocol::Request::OpenSettings{}), "opening the settings");
    status_ << "The microphone privacy settings were asked to open.\n" << std::flush;
}

void PeerSession::record(peer::Connection& helper) {
    throwIfInterrupted();
    // The default device is known only from a list seen before: mic-peer asks for none of its own.
    recorded_ = {options_.device ? options_.device
                 : shown_        ? shown_->defaultId
                                 : std::nullopt,
                 false};
    // The constructor opens the output file unless it is "-". The predicate lets a signal end a
    // wait on a FIFO, which `run` catches as `OutputFile::Stopped`.
    Recording recording(options_.output, {options_.sampleRate, options_.channels},
                        *options_.recordSeconds, wav_, [this] { return interrupts_.requested(); });
    // Open is sent here and not through `ask`, because audio frames can arrive before its answer
    // and `capture` must write them.
    const std::int32_t openId = nextRequestId_++;
    helper.sendRequest(
        protocol::Request::Open{{options_.sampleRate, options_.channels}, options_.device}, openId);
    std::optional<std::int32_t> frameSamples;
    bool stopped = false;
    std::optional<std::string> failure;
    try {
        // True when a signal stopped the capture.
        stopped = capture(helper, recording, openId, frameSamples);
        clearMeter();
        if (!stopped) {
            // Frames still on their way are dropped: the recording already holds all it should.
            detail::expect<protocol::Response::Closed>(ask(helper, protocol::Request::Close{}),
                                                       "closing capture");
        }
    } catch (const detail::Interrupted&) {
        stopped = true;
    } catch (const std::exception& error) {
        // A failure before the first sample is rethrown as is.
        if (!recording.started()) {
            throw;  // The target stays as it was.
        }
        // Samples were already written, so the error is kept until the partial recording is
        // finished.
        failure = error.what();
    }
    clearMeter();
    if (failure) {
        // A recording on standard output is not finished here; only its error text is passed on.
        if (!recording.toFile()) {
            throw std::runtime_error(*failure);
        }
        // Completes the WAV and commits the file, so the message can point at a playable partial
        // recording.
        recording.finish();
        throw std::runtime_error(*failure + "; the " + recording.duration(3) +
                                 " recorded before are in " + recording.name());
    }
    // Cleared so device changes seen later, during a watch, say nothing about the recorded device.
    recorded_ = {};
    recording.finish();
    // The summary goes to `data_`, even for a stopped recording.
    recording.summarize(data_, stopped);
    data_.flush();
    if (stopped) {
        // Rethrown after the file is finished so `run` returns kInterrupted, and the watch step is
        // skipped.
        throw detail::Interrupted{};
    }
}

bool PeerSession::capture(peer::Connection& helper, Recording& recording, std::int32_t openId,
                          std::optional<std::int32_t>& frameSamples) {
    const protocol::CaptureFormat format{options_.sampleRate, options_.channels};
    // Audio frames may come before the answer: capture already runs when the helper answers.
    while (!frameSamples || !recording.complete()) {
        // Checked before each read, so a signal stops the capture within one frame.
        if (interrupts_.requested()) {
            return true;
        }
        std::optional<protocol::Frame> frame;
        try {
            // A read error while a signal is pending leaves `frame` empty, and the next check
            // returns as stopped.
            frame = helper.read();
        } catch (const std::exception&) {
            if (!interrupts_.requested()) {
                throw;
            }
        }
        if (!frame) {
            if (interrupts_.requested()) {
                return true;
            }
            // Neither an answer nor a sample arrived, so the helper turned down the format itself.
            if (!frameSamples && !recording.started()) {
                // The helper ends its session on a format whose frame would be empty.
                throw std::runtime_error("mic-helper refused " + detail::words(format) +
                                         " and ended the session");
            }
            throw std::runtime_error("mic-helper ended the connection during the recording");
        }
        if (const auto* audio = std::get_if<protocol::Frame::Audio>(&frame->member())) {
            // Samples past the wanted count are dropped by `take`; the meter is redrawn at most
            // every 100 ms.
            recording.take(audio->payload);
            showMeter(recording);
            continue;
        }
        const auto* response = std::get_if<protocol::Frame::Response>(&frame->member());
        // Events, and responses to other ids, are dealt with like frames seen while waiting in
        // `ask`.
        if (response == nullptr || response->requestId != openId) {
            onOtherFrame(*frame);
            continue;
        }
        const protocol::Response answer = protocol::decodeResponse(response->payload);
        if (const auto* failure = std::get_if<protocol::Response::Failure>(&answer.member())) {
            throw std::runtime_error(detail::openFailure(*failure, format, options_.device));
        }
        const auto opened = detail::expect<protocol::Response::Opened>(answer, "opening capture");
        // The helper must grant exactly the asked format and a positive frame size; anything else
        // is refused.
        if (opened.format != format || opened.frameSamples <= 0) {
            throw std::runtime_error("opening capture: the helper answered " +
                                     protocol::Response(opened).toString() + " for " +
                                     format.toString());
        }
        frameSamples = opened.frameSamples;
    }
    return false;
}

void PeerSession::watch(peer::Connection& helper) {
    throwIfInterrupted();
    status_ << "Watching device changes for " << *options_.watchSeconds << " s.\n" << std::flush;
    // Fractional seconds are kept: 2.5 gives a deadline 2500 ms away.
    const auto deadline =
        detail::Clock::now() + std::chrono::duration_cast<detail::Clock::duration>(
                                   std::chrono::duration<double>(*options_.watchSeconds));
    for (;;) {
        // Rounding up keeps a remainder of 0.4 ms from becoming a 0 ms timeout.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - detail::Clock::now());
        if (left <= 0ms || interrupts_.requested()) {
            break;
        }
        // The read returns by the deadline, and its timeout ends the watch instead of failing it.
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
    // A signal that ended the loop becomes an interruption, so `run` returns kInterrupted.
    throwIfInterrupted();
}

void PeerSession::onOtherFrame(const protocol::Frame& frame) {
    // Only events are decoded; responses and events other than device lists are dropped. A
    // decoding error propagates to the caller.
    if (const auto* event = std::get_if<protocol::Frame::Event>(&frame.member())) {
        const protocol::Event decoded = protocol::decodeEvent(event->payload);
        if (const auto* devices = std::get_if<protocol::Devices>(&decoded.member())) {
            // A notification that changes nothing (the system may send two for one change).
            if (shown_ == *devices) {
                return;
            }
            printDevices("Devices changed:", *devices);
            // Compared with the list just printed, so a recording's gone device is said once it
            // changes.
            sayIfRecordedDeviceIsGone(*devices);
        }
    }
}

void PeerSession::printDevices(const char* title, const protocol::Devices& devices) {
    // Stored before printing, so the next notification equal to this list is skipped.
    shown_ = devices;
    // Moves off a live meter line before the list is printed.
    clearMeter();
    data_ << title << "\n";
    if (devices.devices.empty()) {
        data_ << "    (none)\n";
    }
    // Pads every id to the longest: ids "a" and "BuiltIn" give a width of 7.
    std::size_t idWidth = 0;
    for (const protocol::DeviceInfo& device : devices.devices) {
        idWidth = std::max(idWidth, device.id.size());
    }
    for (const protocol::DeviceInfo& device : devices.devices) {
        // The default gets "  * ", the rest four spaces, so names line up.
        data_ << (device.id == devices.defaultId ? "  * " : "    ") << std::left
              << std::setw(static_cast<int>(idWidth)) << device.id << "  " << device.name << "\n";
    }
    // The helper may name a default that is not among the devices; it is then said on its own
    // line.
    if (devices.defaultId && std::none_of(devices.devices.begin(), devices.devices.end(),
                                          [&devices](const protocol::DeviceInfo& device) {
                                              return device.id == *devices.defaultId;
                                          })) {
        data_ << "    (the default, " << *devices.defaultId << ", is not listed)\n";
    }
    data_ << std::flush;
}

void PeerSession::sayIfRecordedDeviceIsGone(const protocol::Devices& devices) {
    // Nothing is said when the recorded device is unknown or still listed, and nothing a second
    // time during one recording.
    if (!recorded_.device || recorded_.goneSaid ||
        std::any_of(devices.devices.begin(), devices.devices.end(),
                    [this](const protocol::DeviceInfo& device) {
                        return device.id == *recorded_.device;
                    })) {
        return;
    }
    recorded_.goneSaid = true;
    status_ << "The device being recorded, " << *recorded_.device
            << ", is gone from the device list.\n"
            << std::flush;
}

void PeerSession::showMeter(Recording& recording) {
    // Drawn only on a terminal, and at most once per 100 ms.
    if (!terminal_ || detail::Clock::now() < nextMeter_) {
        return;
    }
    nextMeter_ = detail::Clock::now() + detail::kMeterPeriod;
    // The peak covers every sample since the last redraw, because `recent()` is emptied only after
    // drawing.
    const double peak = recording.recent().peakDbfs();
    // The CR returns to the start of the line so each redraw overwrites the last; trailing spaces
    // erase leftovers of a longer earlier line.
    status_ << "\r  " << recording.duration(1) << "  ["
            << LevelMeter::bar(peak, detail::kMeterWidth) << "]  " << LevelMeter::format(peak)
            << "      " << std::flush;
    meterShown_ = true;
    recording.recent().clear();
}

void PeerSession::clearMeter() {
    if (meterShown_) {
        // 70 spaces blank the widest meter line, then the CR leaves the cursor at the line's
        // start.
        status_ << "\r" << std::string(detail::kMeterWidth + 40, ' ') << "\r" << std::flush;
        meterShown_ = false;
    }
}

void PeerSession::throwIfInterrupted() const {
    if (interrupts_.requested()) {
        throw detail::Interrupted{};
    }
}

}  // namespace mic::tools
