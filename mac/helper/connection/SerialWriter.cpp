#include "mac/helper/connection/SerialWriter.h"

#include <future>
#include <utility>
#include <variant>

#include "mac/helper/Dispatch.h"
#include "mac/helper/exception/ConnectionLostException.h"

namespace mic::helper {

SerialWriter::SerialWriter(protocol::FrameWriter frameWriter, std::function<void()> onFailure,
                           std::size_t maxQueuedAudioFrames, std::size_t maxQueuedFrames,
                           std::size_t maxQueuedBytes)
    : frameWriter_(frameWriter),
      onFailure_(std::move(onFailure)),
      queue_(dispatch_queue_create("mic.writer", nullptr)),
      audioSlotCount_(maxQueuedAudioFrames),
      audioSlots_(std::make_unique<AudioSlot[]>(maxQueuedAudioFrames)),
      maxQueuedFrames_(maxQueuedFrames),
      maxQueuedBytes_(maxQueuedBytes) {
    for (std::size_t i = 0; i < audioSlotCount_; ++i) {
        audioSlots_[i].writer = this;
    }
}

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
    if (const auto* audio = std::get_if<protocol::Frame::Audio>(&frame.member())) {
        sendAudio(audio->payload);
        return;
    }
    // Counted before the frame is queued and counted out once its write is over, so the count
    // never falls below what really waits.
    const std::size_t bytes = protocol::FrameWriter::wireSize(frame);
    queuedFrames_.fetch_add(1);
    queuedBytes_.fetch_add(bytes);
    dispatchAsync(queue_, [this, bytes, frame = std::move(frame)] {
        write(frame);
        left(bytes);
    });
}

void SerialWriter::sendAudio(std::span<const std::uint8_t> samples) {
    if (failed_.load()) {
        return;
    }
    AudioSlot* slot = takeAudioSlot();
    if (slot == nullptr) {
        return;
    }
    protocol::FrameWriter::layOutAudio(slot->frame, samples);
    // The slot itself is the block's context: queuing it allocates nothing of ours.
    dispatch_async_f(queue_, slot, &SerialWriter::writeAudioSlot);
}

void SerialWriter::awaitRoom() {
    if (hasRoom()) {
        return;
    }
    std::unique_lock lock(roomMutex_);
    // Announced before the condition is looked at under the lock: a frame that leaves after the
    // look sees the announcement and wakes us through the same lock.
    readersWaiting_.fetch_add(1);
    roomFreed_.wait(lock, [this] { return hasRoom(); });
    readersWaiting_.fetch_sub(1);
}

void SerialWriter::writeAudioSlot(void* slot) {
    auto& audioSlot = *static_cast<AudioSlot*>(slot);
    audioSlot.writer->writeAudio(audioSlot);
}

SerialWriter::AudioSlot* SerialWriter::takeAudioSlot() {
    // Frames are written in the order they were queued, whichever slots they sit in, so the first
    // free slot will do; it is nearly always one of the first few, whose memory stays warm.
    for (std::size_t i = 0; i < audioSlotCount_; ++i) {
        AudioSlot& slot = audioSlots_[i];
        bool expected = false;
        if (!slot.taken.load(std::memory_order_relaxed) &&
            slot.taken.compare_exchange_strong(expected, true, std::memory_order_acquire)) {
            return &slot;
        }
    }
    return nullptr;
}

bool SerialWriter::hasRoom() const {
    return failed_.load() ||
           (queuedFrames_.load() < maxQueuedFrames_ && queuedBytes_.load() < maxQueuedBytes_);
}

void SerialWriter::write(const protocol::Frame& frame) {
    // Frames that were queued before the connection was lost are dropped here.
    if (failed_.load()) {
        return;
    }
    try {
        frameWriter_.write(frame);
    } catch (const ConnectionLostException&) {
        fail();
    }
}

void SerialWriter::writeAudio(AudioSlot& slot) {
    if (!failed_.load()) {
        try {
            frameWriter_.writeLaidOut(slot.frame);
        } catch (const ConnectionLostException&) {
            fail();
        }
    }
    // Emptied without giving its memory up, and only then free for the next frame.
    slot.frame.consume(slot.frame.size());
    slot.taken.store(false, std::memory_order_release);
}

void SerialWriter::fail() {
    failed_.store(true);
    onFailure_();
    // A reader waiting for room must not wait for frames that will never be written.
    wakeReader();
}

void SerialWriter::left(std::size_t bytes) {
    queuedFrames_.fetch_sub(1);
    queuedBytes_.fetch_sub(bytes);
    if (readersWaiting_.load() > 0) {
        wakeReader();
    }
}

void SerialWriter::wakeReader() {
    {
        // Taken and released so that a reader between its look at the condition and its sleep
        // has gone to sleep before the notification.
        const std::lock_guard lock(roomMutex_);
    }
    roomFreed_.notify_all();
}

}  // namespace mic::helper
