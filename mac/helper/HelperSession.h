#pragma once

#include <string>

#include "mac/helper/capture/Microphone.h"
#include "mac/helper/connection/FrameSink.h"
#include "mac/helper/permission/MicrophoneAccess.h"
#include "mac/protocol/frame/FrameReader.h"
#include "mac/protocol/message/Devices.h"

namespace mic::helper {

/// The helper's side of the conversation with its peer: introduces itself with Hello, reports device
/// changes, answers every request it can decode, echoes pings and streams captured audio, until the
/// peer's stream ends. Built once by start-up; its fields never change, so the callbacks it hands to
/// other threads read them without a lock. Owns none of the objects it is given.
class HelperSession {
public:
    HelperSession(std::string token, protocol::FrameReader reader, FrameSink& writer,
                  const MicrophoneAccess& access, Microphone& microphone);

    /// Runs the session on the calling thread (the session queue) until the peer's stream ends.
    /// Returns at end of stream; any other failure (a malformed frame, a request that does not decode)
    /// propagates. Either way device listening is stopped and the microphone closed first.
    void run();

    /// The audio input devices and the default input device, asked of the audio system afresh.
    /// Any thread; several calls may run at once. Never throws for a failure of the audio system.
    static protocol::Devices devices();

private:
    // Filled in with the session.
    std::string token_;
    protocol::FrameReader reader_;
    FrameSink& writer_;
    const MicrophoneAccess& access_;
    Microphone& microphone_;
};

}  // namespace mic::helper
