#pragma once

// A helper session over a real socket pair, for tests of the session: the helper's half built as
// start-up builds it (socket, buffered source and sink, the real frame reader and serial writer),
// the peer's half a mic::peer::Connection.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mac/helper/HelperSession.h"
#include "mac/helper/capture/DeviceRegistry.h"
#include "mac/helper/capture/Microphone.h"
#include "mac/helper/connection/PosixSocket.h"
#include "mac/helper/connection/SerialWriter.h"
#include "mac/helper/permission/MicrophoneAccess.h"
#include "mac/io/BufferedSink.h"
#include "mac/io/BufferedSource.h"
#include "mac/protocol/frame/FrameReader.h"
#include "mac/protocol/frame/FrameWriter.h"
#include "peer/Connection.h"
#include "standin/Mac.h"
#include "standin/Scenario.h"
#include "tests/support/SocketPair.h"

namespace mic::test {

/// A running session and the peer's connection to it. The simulated Mac is reset to `scenario`
/// before the session starts. The access and the microphone must outlive the rig.
class SessionRig {
  public:
    static constexpr const char* kToken = "tok-7f3a9c-session-rig";

    /// `maxQueuedFrames` is the writer's bound of frames other than audio.
    SessionRig(const helper::MicrophoneAccess& access, helper::Microphone& microphone,
               const standin::Scenario& scenario = standin::Scenario::builtin(),
               std::string token = kToken,
               std::size_t maxQueuedFrames = helper::SerialWriter::kDefaultMaxQueuedFrames)
        : pair_(unixSocketPair()),
          socket_(pair_.first.release()),
          source_(socket_),
          sink_(socket_),
          writer_(
              std::in_place, protocol::FrameWriter(sink_), [this] { socket_.shutdown(); },
              helper::SerialWriter::kDefaultMaxQueuedAudioFrames, maxQueuedFrames),
          session_(std::move(token), protocol::FrameReader(source_), *writer_, access, microphone,
                   helper::DeviceRegistry::instance()),
          peer_(std::move(pair_.second)) {
        standin::Mac::reset(scenario);
        running_ = std::async(std::launch::async, [this] {
            try {
                session_.run();
            } catch (...) {
                return std::current_exception();
            }
            return std::exception_ptr();
        });
    }

    /// Ends the session from the peer's side (when it still runs) and waits for it.
    ~SessionRig() {
        if (!ended_) {
            peer_.socket().close();
            finish();
        }
    }

    SessionRig(const SessionRig&) = delete;
    SessionRig& operator=(const SessionRig&) = delete;

    peer::Connection& peer() { return peer_; }

    /// The helper's side: its socket and its writer (until `finish`).
    helper::PosixSocket& helperSocket() { return socket_; }
    helper::SerialWriter& writer() { return *writer_; }

    /// Waits until `run` has left, then does what start-up does after the session (the writer's
    /// queued frames are written first here, so the peer can read them) and closes the helper's
    /// socket. Returns what `run` threw, null when it returned. A session that does not end
    /// within ten seconds is ended by shutting its socket down (and the test fails).
    std::exception_ptr finish() {
        if (running_.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "the session did not end";
            socket_.shutdown();
        }
        const std::exception_ptr thrown = running_.get();
        ended_ = true;
        writer_.reset();
        socket_.close();
        return thrown;
    }

  private:
    SocketPair pair_;
    helper::PosixSocket socket_;
    io::BufferedSource source_;
    io::BufferedSink sink_;
    std::optional<helper::SerialWriter> writer_;
    helper::HelperSession session_;
    peer::Connection peer_;
    std::future<std::exception_ptr> running_;
    bool ended_ = false;
};

}  // namespace mic::test
