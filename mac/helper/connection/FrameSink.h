#pragma once

#include <cstdint>
#include <span>

#include "mac/protocol/frame/Frame.h"

namespace mic::helper {

/// Where every frame the helper sends goes.
class FrameSink {
  public:
    virtual ~FrameSink() = default;

    /// Queues `frame` for sending and returns at once, without waiting for the write and without
    /// reporting success or loss. Any thread; frames leave whole, in the order of the calls.
    virtual void send(protocol::Frame frame) = 0;

    /// Queues one audio frame whose payload is `samples`, like `send` of a `Frame::Audio`, but
    /// copies the bytes before it returns, so the caller keeps and may reuse its buffer. Never
    /// waits on the connection; may drop the frame whole (the implementation says when). Any
    /// thread; meant for the capture thread.
    virtual void sendAudio(std::span<const std::uint8_t> samples) = 0;

    /// Queues `frame`, which reports the whole of some state (the device list), like `send`, except
    /// that once many such frames wait unsent the implementation may put it in place of the
    /// newest of them instead of adding it (the implementation says when). Never waits. Any
    /// thread; meant for the system's notification thread.
    virtual void sendReplaceable(protocol::Frame frame) = 0;

    /// Blocks while so many frames wait to be written that the session should read no further
    /// requests; returns at once when there is room, and once the connection is lost. The session
    /// calls it before it reads each frame, so a peer that sends without reading waits in its own
    /// connection instead of filling the helper's memory. Session queue.
    virtual void awaitRoom() = 0;
};

}  // namespace mic::helper
