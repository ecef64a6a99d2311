#pragma once

#include <string>

#include "mac/helper/capture/DeviceListing.h"
#include "mac/helper/capture/Microphone.h"
#include "mac/helper/connection/FrameSink.h"
#include "mac/helper/permission/MicrophoneAccess.h"
#include "mac/protocol/frame/Frame.h"
#include "mac/protocol/frame/FrameReader.h"
#include "mac/protocol/message/Devices.h"
#include "mac/protocol/message/Request.h"

namespace mic::helper {

/// The helper's side of the conversation with its peer: introduces itself with Hello, reports
/// device changes, answers every request it can decode, echoes pings and streams captured audio,
/// until the peer's stream ends. Built once by start-up; its fields never change, so the callbacks
/// it hands to other threads read them without a lock. Owns none of the objects it is given; they
/// must outlive every callback the session hands out (in the helper they live until the process
/// exits).
///
///     HelperSession session(token, protocol::FrameReader(source), writer,
///                           SystemMicrophoneAccess::instance(), microphone,
///                           DeviceRegistry::instance());
///     session.run();  // on the session queue; returns when the peer's stream ends
class HelperSession {
  public:
    HelperSession(std::string token, protocol::FrameReader reader, FrameSink& writer,
                  const MicrophoneAccess& access, Microphone& microphone,
                  DeviceListing& deviceListing);

    /// Runs the session on the calling thread (the session queue) until the peer's stream ends.
    /// Before it reads each frame it waits for room in the writer's queue (FrameSink::awaitRoom).
    /// Returns at end of stream; any other failure (a malformed frame, a request that does not
    /// decode, an answer too large for one frame) propagates. Either way device listening is
    /// stopped and the microphone closed first.
    void run();

    /// The audio input devices and the default input device, asked of the device listing afresh.
    /// Any thread; several calls may run at once. Never throws for a failure of the audio system.
    protocol::Devices devices() const;

  private:
    /// Sends the answer to one request frame, with that frame's request id; any thread.
    class Reply;

    /// Decodes one request frame and answers it; a payload that does not decode throws unanswered.
    void dispatch(const protocol::Frame::Request& frame);

    /// Reports the authorisation; with a prompt, the answer may come later from another thread.
    void permission(const protocol::Request::Permission& request, const Reply& reply);

    /// Opens capture when authorised; only the microphone's own failures become an answer.
    void open(const protocol::Request::Open& request, const Reply& reply);

    const std::string token_;
    protocol::FrameReader reader_;
    FrameSink& writer_;
    const MicrophoneAccess& access_;
    Microphone& microphone_;
    DeviceListing& deviceListing_;
};

}  // namespace mic::helper
