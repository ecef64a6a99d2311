#pragma once

#include <dispatch/dispatch.h>

#include <atomic>
#include <cstddef>
#include <functional>

#include "mac/helper/connection/FrameSink.h"
#include "mac/protocol/frame/Frame.h"
#include "mac/protocol/frame/FrameWriter.h"

namespace mic::helper {

/// The one way frames leave the helper. Any thread may `send`; every write runs on the writer's own
/// serial dispatch queue, one whole frame at a time and flushed, in the order of the `send` calls.
/// When a write finds the connection lost, the writer marks itself failed for good, runs its
/// failure action (the socket's shutdown, which ends the session's reading) and drops every frame
/// from then on, also those already queued.
///
/// The queue is bounded for audio: a peer that keeps the connection open but stops reading blocks
/// the socket's sends, and capture goes on producing about fifty frames a second. At most
/// `maxQueuedAudioFrames` audio frames wait at once; a new audio frame beyond that is dropped
/// whole, so the peer sees a gap between whole frames and audio resumes once it reads again.
/// Responses, events and ping echoes are few and small and are never dropped for the bound.
///
///     mic::io::BufferedSink sink(socket);
///     SerialWriter writer(protocol::FrameWriter(sink), [&socket] { socket.shutdown(); });
///     writer.send(protocol::Frame(protocol::Frame::Ping{}));
class SerialWriter final : public FrameSink {
  public:
    /// About one second of sound at 20 ms a frame.
    static constexpr std::size_t kDefaultMaxQueuedAudioFrames = 50;

    /// Builds the writer and its serial queue (label ending "mic.writer"). `frameWriter` writes to
    /// the socket's buffered sink, which must outlive the writer; `onFailure` runs once, on the
    /// writer queue, after the writer has marked itself failed.
    SerialWriter(protocol::FrameWriter frameWriter, std::function<void()> onFailure,
                 std::size_t maxQueuedAudioFrames = kDefaultMaxQueuedAudioFrames);

    /// Waits until every write queued before it has run, so nothing on the queue still refers to
    /// the writer. The helper never destroys its writer (the process ends first); a test that does
    /// must make sure the peer reads or is gone, or the wait lasts as long as a blocked send.
    ~SerialWriter() override;

    SerialWriter(const SerialWriter&) = delete;
    SerialWriter& operator=(const SerialWriter&) = delete;

    /// Queues `frame` and returns at once; drops it when the writer has failed, and drops an audio
    /// frame when `maxQueuedAudioFrames` audio frames are already waiting. Any thread.
    void send(protocol::Frame frame) override;

    /// True once a write has found the connection lost; never reset. Any thread.
    bool failed() const { return failed_.load(); }

  private:
    void write(const protocol::Frame& frame);

    protocol::FrameWriter frameWriter_;
    std::function<void()> onFailure_;
    dispatch_queue_t queue_;
    std::atomic<bool> failed_{false};
    const std::size_t maxQueuedAudioFrames_;
    std::atomic<std::size_t> queuedAudioFrames_{0};
};

}  // namespace mic::helper
