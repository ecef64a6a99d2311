#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "mac/protocol/frame/Frame.h"
#include "mac/protocol/message/Devices.h"
#include "mac/protocol/message/Request.h"
#include "mac/protocol/message/Response.h"
#include "peer/Connection.h"
#include "peer/HelperProcess.h"
#include "peer/Listener.h"
#include "tools/mic-peer/InterruptWatch.h"
#include "tools/mic-peer/PeerOptions.h"

namespace mic::tools {

/// One run of mic-peer, as a client of the helper: listens on a loopback port, writes a fresh
/// token into a private file, starts the helper with both, checks that its Hello carries the token
/// and version 1, does what the options ask (permission, devices, settings, a recording into a WAV
/// file, watching device changes), ends the connection and reports how the helper exited.
///
///     InterruptWatch interrupts;
///     PeerSession session(options, "/path/to/mic-helper", std::cout, isatty(1), interrupts);
///     int status = session.run();  // 0, or 130 when interrupted; throws on failure
///
/// Everything it prints goes to `out`; device changes are printed whenever they come. One thread
/// (the main one) runs it.
class PeerSession {
  public:
    /// The exit status of a run that a signal stopped.
    static constexpr int kInterrupted = 130;

    /// `terminal` says whether `out` is a terminal, where the recording shows a live level meter.
    /// `out` and `interrupts` must outlive the session.
    PeerSession(PeerOptions options, std::string helperPath, std::ostream& out, bool terminal,
                InterruptWatch& interrupts);

    /// Does the whole run. Returns 0 when everything asked was done and the helper exited with
    /// status 0, kInterrupted when a signal stopped it (a recording is still finished into a valid
    /// file). Throws std::runtime_error with one line of text for any failure, after the
    /// connection has ended, the helper has exited (or was killed) and the token folder is gone.
    int run();

  private:
    void converse(peer::Connection& helper, const std::string& token);
    std::unique_ptr<peer::Connection> accept(peer::Listener& listener,
                                             peer::HelperProcess& process);
    void checkHello(peer::Connection& helper, const std::string& token);
    protocol::Response ask(peer::Connection& helper, const protocol::Request& request,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void askPermission(peer::Connection& helper);
    void listDevices(peer::Connection& helper);
    void openSettings(peer::Connection& helper);
    void record(peer::Connection& helper);
    void watch(peer::Connection& helper);
    /// What to do with a frame that is not the one awaited: print device changes, drop the rest.
    void onOtherFrame(const protocol::Frame& frame);
    void printDevices(const char* title, const protocol::Devices& devices);
    void clearMeter();
    void throwIfInterrupted() const;

    PeerOptions options_;
    std::string helperPath_;
    std::ostream& out_;
    bool terminal_;
    InterruptWatch& interrupts_;
    std::int32_t nextRequestId_ = 1;
    bool meterShown_ = false;
};

}  // namespace mic::tools
