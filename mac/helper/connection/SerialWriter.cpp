#include "mac/helper/connection/SerialWriter.h"

#include <future>
#include <memory>
#include <mutex>
#include <utility>
#include <variant>

#include "mac/helper/Dispatch.h"
#include "mac/helper/exception/ConnectionLostException.h"

namespace mic::helper {

SerialWriter::SerialWriter(protocol::FrameWriter frameWriter, std::function<void()> onFailure,
                           std::size_t maxQueuedAudioFrames, std::size_t maxQueuedFrames,
                           std::size_t maxQueuedBytes, std::size_t maxWaitingReplaceable)
    : frameWriter_(frameWriter),
      onFailure_(std::move(onFailure)),
      queue_(dispatch_queue_create("mic.writer", nullptr)),
      audioSlotCount_(maxQueuedAudioFrames),
      audioSlots_(std::make_unique<AudioSlot[]>(maxQueuedAudioFrames)),
      maxQueuedFrames_(maxQueuedFrames),
      maxQueuedBytes_(maxQueuedBytes),
      maxWaitingReplaceable_(maxWaitingReplaceable) {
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
    const std::size_t bytes = protocol::FrameWriter::wireSize(frame);
    queueCounted(bytes, [this, bytes, frame = std::move(frame)] {
        write(frame);
        left(bytes);
    });
}

void SerialWriter::sendReplaceable(protocol::Frame frame) {
    if (failed_.load()) {
        return;
    }
    const std::size_t bytes = protocol::FrameWriter::wireSize(frame);
    // Held while the frame is queued too, so the frames that may be replaced are queued in the
    // order they are recorded, and the newest one recorded is the last one queued.
    const std::lock_guard lock(replaceableMutex_);
    if (replaceablesWaiting_ >= maxWaitingReplaceable_ && newestReplaceable_ != nullptr) {
        Replaceable& newest = *newestReplaceable_;
        queuedBytes_.fetch_add(bytes);
        queuedBytes_.fetch_sub(newest.bytes);
        newest.bytes = bytes;
        // The frame it held is freed as this returns, after the lock.
        std::swap(newest.frame, frame);
        return;
    }
    auto waiting = std::make_unique<Replaceable>(Replaceable{std::move(frame), bytes});
    Replaceable* const previous = std::exchange(newestReplaceable_, waiting.get());
    ++replaceablesWaiting_;
    try {
        queueCounted(bytes, [this, waiting = std::move(waiting)] {
            const Replaceable taken = takeReplaceable(*waiting);
            write(taken.frame);
            left(taken.bytes);
        });
    } catch (...) {
        newestReplaceable_ = previous;
        --replaceablesWaiting_;
        throw;
    }
}

void SerialWriter::sendAudio(std::span<const std::uint8_t> samples) {
    if (failed_.load()) {
        return;
    }
    AudioSlot* slot = takeAudioSlot();
    if (slot == nullptr) {
        return;
    }
    try {
        protocol::FrameWriter::layOutAudio(slot->frame, samples);
        // The slot itself is the block's context: queuing it allocates nothing of ours.
        dispatch_async_f(queue_, slot, &SerialWriter::writeAudioSlot);
    } catch (...) {
        // No memory for the slot's first frame this large, or for the queue's own storage: the
        // frame was never queued, so no write would ever free the slot.
        freeAudioSlot(*slot);
        throw;
    }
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

template <typename Write>
void SerialWriter::queueCounted(std::size_t bytes, Write write) {
    // Counted before the frame is queued and counted out once its write is over, so the count
    // never falls below what really waits.
    queuedFrames_.fetch_add(1);
    queuedBytes_.fetch_add(bytes);
    try {
        dispatchAsync(queue_, std::move(write));
    } catch (...) {
        // Never queued, so never written: left uncounted, the frame would hold the session's
        // reading up for ever once the count reached the bound.
        left(bytes);
        throw;
    }
}

SerialWriter::Replaceable SerialWriter::takeReplaceable(Replaceable& waiting) {
    const std::lock_guard lock(replaceableMutex_);
    --replaceablesWaiting_;
    // Only the last one queued can be the newest, and every one queued before it has been taken
    // out by now: none waits any more.
    if (newestReplaceable_ == &waiting) {
        newestReplaceable_ = nullptr;
    }
    return Replaceable{std::move(waiting.frame), waiting.bytes};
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
    freeAudioSlot(slot);
}

void SerialWriter::freeAudioSlot(AudioSlot& slot) {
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
