#pragma once

#include "mac/protocol/frame/Frame.h"

namespace mic::helper {

/// Where every frame the helper sends goes.
class FrameSink {
  public:
    virtual ~FrameSink() = default;

    /// Queues `frame` for sending and returns at once, without waiting for the write and without
    /// reporting success or loss. Any thread; frames leave whole, in the order of the calls.
    virtual void send(protocol::Frame frame) = 0;
};

}  // namespace mic::helper
