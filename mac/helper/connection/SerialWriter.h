#pragma once

#include <dispatch/dispatch.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>

#include "mac/helper/connection/FrameSink.h"
#include "mac/io/Buffer.h"
#include "mac/protocol/frame/Frame.h"
#include "mac/protocol/frame/FrameWriter.h"

namespace mic::helper {

/// The one way frames leave the helper. Any thread may `send`; every write runs on the writer's own
/// serial dispatch queue, one whole frame at a time and flushed, in the order of the `send` calls.
/// When a write finds the connection lost, the writer marks itself failed for good, runs its
/// failure action (the socket's shutdown, which ends the session's reading) and drops every frame
/// from then on, also those already queued.
///
/// The queue is bounded, since a peer that keeps the connection open but stops reading blocks the
/// socket's sends:
/// - Audio: capture goes on producing about fifty frames a second whether the peer reads or not.
///   Audio frames travel in a fixed ring of `maxQueuedAudioFrames` slots that the writer owns; a
///   new audio frame that finds no free slot is dropped whole, so the peer sees a gap between whole
///   frames and audio resumes once it reads again.
/// - Everything else (responses, events, ping echoes) is never dropped. While `maxQueuedFrames` or
///   more of them wait, or they hold `maxQueuedBytes` or more, `awaitRoom` blocks the session's
///   reading, so the requests and pings that would make more of them wait in the peer's own
///   connection until the queue drains.
/// - Device-list events come from the system's notification thread, which must never wait, so
///   `awaitRoom` cannot hold them back. They go through `sendReplaceable`: each is queued as its
///   own frame until `maxWaitingReplaceable` of them wait unsent; from then on a new one takes the
///   place of the newest one waiting (its payload is replaced, its place in the queue kept). A
///   list reports the whole state, so the peer still ends up with the latest one, and nothing
///   else is ever replaced.
///
/// Audio costs no allocation per frame: `sendAudio` copies the samples into a free slot, laid out
/// as the frame goes on the wire, and queues the slot itself; the write hands header and payload
/// to the socket in one send, and the slot's memory stays with it for the next frame.
///
///     mic::io::BufferedSink sink(socket);
///     SerialWriter writer(protocol::FrameWriter(sink), [&socket] { socket.shutdown(); });
///     writer.send(protocol::Frame(protocol::Frame::Ping{}));
class SerialWriter final : public FrameSink {
  public:
    /// About one second of sound at 20 ms a frame.
    static constexpr std::size_t kDefaultMaxQueuedAudioFrames = 50;
    /// Far more than a well-behaved peer ever has waiting: one answer per request in flight.
    static constexpr std::size_t kDefaultMaxQueuedFrames = 64;
    /// One largest frame's worth.
    static constexpr std::size_t kDefaultMaxQueuedBytes = std::size_t{1} << 20;
    /// A device list waits unsent only while the socket's buffers are full. A device plugged in
    /// notifies two or three times, a dock bringing several devices a few dozen: a peer that reads
    /// never has hundreds waiting in a stall, so it still gets one event per notification. And a
    /// few hundred lists of a few hundred bytes each stay under a MiB, however long the peer does
    /// not read.
    static constexpr std::size_t kDefaultMaxWaitingReplaceable = 256;

    /// Builds the writer, its serial queue (label ending "mic.writer") and its ring of
    /// `maxQueuedAudioFrames` empty audio slots. `frameWriter` writes to the
    /// socket's buffered sink, which must outlive the writer; `onFailure` runs once, on the writer
    /// queue, after the writer has marked itself failed.
    SerialWriter(protocol::FrameWriter frameWriter, std::function<void()> onFailure,
                 std::size_t maxQueuedAudioFrames = kDefaultMaxQueuedAudioFrames,
                 std::size_t maxQueuedFrames = kDefaultMaxQueuedFrames,
                 std::size_t maxQueuedBytes = kDefaultMaxQueuedBytes,
                 std::size_t maxWaitingReplaceable = kDefaultMaxWaitingReplaceable);

    /// Waits until every write queued before it has run, so nothing on the queue still refers to
    /// the writer. The helper never destroys its writer (the process ends first); a test that does
    /// must make sure the peer reads or is gone, or the wait lasts as long as a blocked send, and
    /// that no thread is in `awaitRoom` or sends any more.
    ~SerialWriter() override;

    SerialWriter(const SerialWriter&) = delete;
    SerialWriter& operator=(const SerialWriter&) = delete;

    /// Queues `frame` and returns at once; drops it when the writer has failed. An audio frame goes
    /// the way of `sendAudio` (its payload is copied into a slot, or it is dropped when none is
    /// free). When an allocation fails on the way, the frame is not queued, nothing of it stays
    /// counted, and std::bad_alloc reaches the caller. Any thread.
    void send(protocol::Frame frame) override;

    /// Copies `samples` into a free audio slot, as a whole audio frame, and queues the slot; drops
    /// the frame when the writer has failed or every slot is taken. Never allocates once the slot
    /// has held a frame this large; never waits. When an allocation fails on the way, the slot is
    /// free again and std::bad_alloc reaches the caller. Any thread.
    void sendAudio(std::span<const std::uint8_t> samples) override;

    /// Queues `frame` like `send` while fewer than `maxWaitingReplaceable` replaceable frames wait
    /// unsent; otherwise gives the newest of them `frame` in place of its own, keeping its place
    /// in the queue. A frame whose write has begun is never replaced. Takes a lock that the writer
    /// queue holds only to take such a frame out, never while writing; never waits on the
    /// connection. When an allocation fails on the way, nothing of the frame stays queued or
    /// counted and std::bad_alloc reaches the caller. Any thread; the system's notification thread
    /// in the helper.
    void sendReplaceable(protocol::Frame frame) override;

    /// Returns once fewer than `maxQueuedFrames` frames that are not audio wait, holding fewer
    /// than `maxQueuedBytes` bytes, or the writer has failed; meanwhile sleeps, woken by the writer
    /// queue as frames leave or the connection is lost. Any thread but the writer queue's.
    void awaitRoom() override;

    /// True once a write has found the connection lost; never reset. Any thread.
    bool failed() const { return failed_.load(); }

    /// The frames other than audio that are queued and not yet written, for tests. Any thread.
    std::size_t queuedFrames() const { return queuedFrames_.load(); }

    /// The bytes those frames take on the wire, for tests. Any thread.
    std::size_t queuedBytes() const { return queuedBytes_.load(); }

  private:
    /// One audio frame's place in the ring: taken by a sender, laid out, queued as it is, and given
    /// back by its write. Its buffer keeps its memory from frame to frame.
    struct AudioSlot {
        SerialWriter* writer = nullptr;
        std::atomic<bool> taken{false};
        io::Buffer frame;
    };

    /// A frame queued by `sendReplaceable`: until its write takes it out, a later one may put its
    /// own frame here. Guarded by `replaceableMutex_` while it waits.
    struct Replaceable {
        protocol::Frame frame;
        std::size_t bytes;
    };

    /// The dispatch function of a queued audio slot.
    static void writeAudioSlot(void* slot);

    /// Queues `write`, the write block of a frame other than audio that counts `bytes` until it
    /// has left; when the queuing fails, the frame is counted out again and the failure rethrown.
    template <typename Write>
    void queueCounted(std::size_t bytes, Write write);
    /// Takes `waiting` out of the frames that may be replaced, for its write, and returns what it
    /// holds now. Writer queue.
    Replaceable takeReplaceable(Replaceable& waiting);
    AudioSlot* takeAudioSlot();
    /// Empties `slot` without giving its memory up, and only then frees it for the next frame.
    static void freeAudioSlot(AudioSlot& slot);
    bool hasRoom() const;
    void write(const protocol::Frame& frame);
    void writeAudio(AudioSlot& slot);
    void fail();
    /// Counts a frame other than audio out of the queue and wakes a waiting reader.
    void left(std::size_t bytes);
    void wakeReader();

    protocol::FrameWriter frameWriter_;
    std::function<void()> onFailure_;
    dispatch_queue_t queue_;
    std::atomic<bool> failed_{false};

    const std::size_t audioSlotCount_;
    const std::unique_ptr<AudioSlot[]> audioSlots_;

    const std::size_t maxQueuedFrames_;
    const std::size_t maxQueuedBytes_;
    std::atomic<std::size_t> queuedFrames_{0};
    std::atomic<std::size_t> queuedBytes_{0};
    // The reader sleeps on `roomFreed_`; `readersWaiting_` tells the writer queue whether anyone
    // needs waking, so a frame leaving costs no lock while nobody waits.
    std::atomic<int> readersWaiting_{0};
    std::mutex roomMutex_;
    std::condition_variable roomFreed_;

    const std::size_t maxWaitingReplaceable_;
    // Held by a sender of a replaceable frame and by the writer queue as it takes one out.
    std::mutex replaceableMutex_;
    std::size_t replaceablesWaiting_ = 0;       // Guarded by replaceableMutex_.
    Replaceable* newestReplaceable_ = nullptr;  // Guarded; null when none waits.
};

}  // namespace mic::helper
