/*
 * Forwards the AudioQueues counters and the signal and pace settings to the queue table from
 * detail::queues(), which holds the live queues and their buffers.
 */
#include "standin/AudioQueues.h"

#include "Machine.h"
#include "QueueTable.h"

namespace standin {

std::size_t AudioQueues::liveQueues() {
    return detail::queues().liveQueues();
}

std::size_t AudioQueues::liveBuffers() {
    return detail::queues().liveBuffers();
}

void AudioQueues::setSignal(const Signal& signal) {
    detail::queues().setSignal(signal);
}

Signal AudioQueues::signal() {
    return detail::queues().signal();
}

void AudioQueues::setPace(Pace pace) {
    detail::queues().setPace(pace);
}

Pace AudioQueues::pace() {
    return detail::queues().pace();
}

}  // namespace standin
