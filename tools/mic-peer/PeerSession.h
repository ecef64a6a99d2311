#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>

#include "mac/protocol/frame/Frame.h"
#include "mac/protocol/message/Devices.h"
#include "mac/protocol/message/Request.h"
#include "mac/protocol/message/Response.h"
#include "peer/Connection.h"
#include "peer/HelperProcess.h"
#include "tools/mic-peer/InterruptWatch.h"
#include "tools/mic-peer/PeerOptions.h"
#include "tools/mic-peer/Recording.h"

namespace mic::tools {

/// One run of mic-peer, as a client of the helper: listens on a loopback port, writes a fresh
/// token into a private file, starts the helper with both, checks that its Hello carries the token
/// and version 1, does what the options ask (permission, devices, settings, a recording into a WAV
/// file or onto standard output, watching device changes) and ends the connection.
///
///     InterruptWatch interrupts;
///     PeerSession session(options, "/path/to/mic-helper", {std::cout, std::cerr, stdout,
///                         isatty(2)}, interrupts);
///     int status = session.run();  // 0, or 130 when interrupted; throws on failure
///
/// Data (the permission, the devices, the recording's summary) goes to the data stream, which is
/// the status stream when the recording itself goes to standard output; status lines go to the
/// status stream. Device changes are printed whenever they come. One thread (the main one) runs
/// it.
class PeerSession {
  public:
    /// Where a run writes.
    struct Streams {
        std::ostream& data;     ///< Standard output, as text.
        std::ostream& status;   ///< Standard error.
        std::FILE* wav;         ///< Standard output, as bytes, for "-o -".
        bool statusIsTerminal;  ///< Whether a live level meter may be drawn on `status`.
    };

    /// The exit status of a run that a signal stopped.
    static constexpr int kInterrupted = 130;

    /// The streams and `interrupts` must outlive the session.
    PeerSession(PeerOptions options, std::string helperPath, Streams streams,
                InterruptWatch& interrupts);

    /// Does the whole run. Returns 0 when everything asked was done and the helper exited with
    /// status 0, kInterrupted when a signal stopped it (a recording is still finished into a valid
    /// file). Throws std::runtime_error with one line of text for any failure, after the
    /// connection has ended, the helper has exited (or was killed) and the token folder is gone;
    /// the line names the helper's exit status when it was not 0 (always with --verbose).
    int run();

  private:
    void converse(peer::Connection& helper, const std::string& token);
    void checkHello(peer::Connection& helper, const std::string& token);
    protocol::Response ask(peer::Connection& helper, const protocol::Request& request,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void askPermission(peer::Connection& helper);
    void listDevices(peer::Connection& helper);
    void openSettings(peer::Connection& helper);
    void record(peer::Connection& helper);
    /// Reads frames into `recording` until it is complete or a signal stops it; returns whether
    /// it was stopped and sets `frameSamples` from the helper's answer to the open request.
    bool capture(peer::Connection& helper, Recording& recording, std::int32_t openId,
                 std::optional<std::int32_t>& frameSamples);
    void watch(peer::Connection& helper);
    /// What to do with a frame that is not the one awaited: print device changes, drop the rest.
    void onOtherFrame(const protocol::Frame& frame);
    void printDevices(const char* title, const protocol::Devices& devices);
    /// Says once a recording that the device it records is no longer in `devices`.
    void sayIfRecordedDeviceIsGone(const protocol::Devices& devices);
    void showMeter(Recording& recording);
    void clearMeter();
    void throwIfInterrupted() const;
    /// " (mic-helper exit 2; it said: ...)" when the helper's status is worth saying, else "".
    std::string helperEnding(peer::HelperProcess& process,
                             const std::optional<peer::ExitStatus>& status) const;

    PeerOptions options_;
    std::string helperPath_;
    std::ostream& data_;
    std::ostream& status_;
    std::FILE* wav_;
    bool terminal_;
    InterruptWatch& interrupts_;
    std::int32_t nextRequestId_ = 1;
    bool meterShown_ = false;
    /// The device list printed last, to print a list that changes nothing only once.
    std::optional<protocol::Devices> shown_;
    /// While a recording runs: the device it records, when known, and whether its leaving the
    /// device list was said.
    struct {
        std::optional<std::string> device;
        bool goneSaid = false;
    } recorded_;
    std::chrono::steady_clock::time_point nextMeter_;
};

}  // namespace mic::tools
