#include "mac/helper/connection/SerialWriter.h"

#include <future>
#include <utility>
#include <variant>

#include "mac/helper/Dispatch.h"
#include "mac/helper/exception/ConnectionLostException.h"

namespace mic::helper {

SerialWriter::SerialWriter(protocol::FrameWriter frameWriter, std::function<void()> onFailure,
                           std::size_t maxQueuedAudioFrames)
    : frameWriter_(frameWriter),
      onFailure_(std::move(onFailure)),
      queue_(dispatch_queue_create("mic.writer", nullptr)),
      maxQueuedAudioFrames_(maxQueuedAudioFrames) {}

SerialWriter::~SerialWriter() {
    std::promise<void> drained;
    std::future<void> done = drained.get_future();
    dispatchAsync(queue_, [&drained] { drained.set_value(); });
    done.wait();
}

void SerialWriter::send(protocol::Frame frame) {
    if (failed_.load()) {
        return;
    }
    const bool audio = std::holds_alternative<protocol::Frame::Audio>(frame.member());
    // A slot is taken before the frame is queued and given back once its write is over, so the
    // count never falls below what really waits, and a frame beyond the bound is never queued.
    if (audio && queuedAudioFrames_.fetch_add(1) >= maxQueuedAudioFrames_) {
        queuedAudioFrames_.fetch_sub(1);
        return;
    }
    dispatchAsync(queue_, [this, audio, frame = std::move(frame)] {
        write(frame);
        if (audio) {
            queuedAudioFrames_.fetch_sub(1);
        }
    });
}

void SerialWriter::write(const protocol::Frame& frame) {
    // Frames that were queued before the connection was lost are dropped here.
    if (failed_.load()) {
        return;
    }
    try {
        frameWriter_.write(frame);
    } catch (const ConnectionLostException&) {
        failed_.store(true);
        onFailure_();
    }
}

}  // namespace mic::helper
