#pragma once

#include <cstddef>

#include "standin/Pace.h"
#include "standin/Signal.h"

namespace standin {

/// Control of the simulated Audio Queue services. Any thread.
class AudioQueues {
  public:
    AudioQueues() = delete;

    /// The number of audio queues made and not yet disposed.
    static std::size_t liveQueues();

    /// The number of buffers allocated and not yet freed with their queue.
    static std::size_t liveBuffers();

    /// The signal every device produces; a queue takes it when it starts.
    static void setSignal(const Signal& signal);
    static Signal signal();

    /// How fast queues capture; a queue takes it when it starts.
    static void setPace(Pace pace);
    static Pace pace();
};

}  // namespace standin
