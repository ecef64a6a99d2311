/*
 * Drives HelperSession end to end over a socket pair and checks what reaches the peer: the Hello
 * that comes first, an answer carrying each request's own id, echoed pings, audio frames,
 * device-list events, and how the session ends and cleans up after a closed stream or a bad frame.
 * Most tests build a SessionRig around FakeAccess and FakeMicrophone; the rig's peer writes
 * requests and reads frames, and rig.finish() hands back what the session threw, or null when it
 * ended normally. Other tests use the real AudioQueueMicrophone or SystemMicrophoneAccess against
 * the standin simulation and inject faults there, or build the session by hand with a sink of
 * their own so they can watch the writer side directly. The helpers at the top encode frames to
 * wire bytes and read raw bytes, responses, or the rest of the stream from the peer.
 */
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <variant>
#include <vector>

#include "mac/helper/HelperSession.h"
#include "mac/helper/capture/AudioQueueMicrophone.h"
#include "mac/helper/exception/MicrophoneError.h"
#include "mac/helper/exception/MicrophoneException.h"
#include "mac/helper/permission/SystemMicrophoneAccess.h"
#include "mac/io/BufferedSink.h"
#include "mac/protocol/exception/ProtocolException.h"
#include "mac/protocol/frame/FrameWriter.h"
#include "mac/protocol/message/wire/Codec.h"
#include "mac/protocol/message/wire/DecodingException.h"
#include "standin/Application.h"
#include "standin/AudioHardware.h"
#include "standin/AudioQueues.h"
#include "standin/Faults.h"
#include "standin/MainQueue.h"
#include "standin/Permission.h"
#include "tests/helper/FakeAccess.h"
#include "tests/helper/FakeDeviceListing.h"
#include "tests/helper/FakeMicrophone.h"
#include "tests/helper/SessionRig.h"
#include "tests/support/BuiltinDevices.h"
#include "tests/support/Eventually.h"
#include "tests/support/FakeRawSink.h"
#include "tests/support/Hex.h"
#include "tests/support/RampCheck.h"
#include "tests/support/ReadHello.h"
#include "tests/support/Undecided.h"

namespace {

using mic::helper::HelperSession;
using mic::helper::MicrophoneError;
using mic::protocol::AuthStatus;
using mic::protocol::Bytes;
using mic::protocol::CaptureFormat;
using mic::protocol::Devices;
using mic::protocol::Event;
using mic::protocol::FailureCode;
using mic::protocol::Frame;
using mic::protocol::Request;
using mic::protocol::Response;
using mic::test::builtinDevices;
using mic::test::FakeAccess;
using mic::test::FakeMicrophone;
using mic::test::readHello;
using mic::test::SessionRig;
using namespace std::chrono_literals;

/// The bytes `frame` occupies on the wire.
Bytes wireBytes(const Frame& frame) {
    // The frame goes through a FrameWriter over a buffered sink, and the expected bytes are
    // whatever reached the raw end, so tests can compare raw socket reads with real encodings
    // instead of hand-written hex.
    mic::test::FakeRawSink raw(1 << 20);
    mic::io::BufferedSink sink(raw);
    mic::protocol::FrameWriter(sink).write(frame);
    return raw.received();
}

/// Reads exactly `count` bytes from the peer's raw socket, or fewer when the helper's stream ends.
Bytes readRaw(mic::peer::Connection& peer, std::size_t count) {
    Bytes received(count);
    std::size_t filled = 0;
    // recv may return fewer bytes than asked for, so the loop keeps reading until `count` bytes
    // have arrived.
    while (filled < count) {
        const ssize_t n = ::recv(peer.socket().fd(), received.data() + filled, count - filled, 0);
        // Zero means the helper closed its end and a negative value means an error. Either way the
        // loop stops, and the shortened result lets the caller's comparison show the shortfall.
        if (n <= 0) {
            break;
        }
        filled += static_cast<std::size_t>(n);
    }
    // This trims the unfilled tail, so a stream that ended early gives fewer than `count` bytes
    // rather than zero padding.
    received.resize(filled);
    return received;
}

/// The next frame, which must be a response: its id and what it says.
std::pair<std::int32_t, Response> readResponse(mic::peer::Connection& peer) {
    const std::optional<Frame> frame = peer.read();
    // Throwing here, instead of returning an empty value, makes the test fail with a message
    // naming what arrived in place of a response.
    if (!frame) {
        throw std::runtime_error("the stream ended");
    }
    const auto* response = std::get_if<Frame::Response>(&frame->member());
    if (response == nullptr) {
        throw std::runtime_error("not a response: type " +
                                 std::to_string(frame->type().typeCode()));
    }
    return {response->requestId, mic::protocol::decodeResponse(response->payload)};
}

/// Every frame until the helper's stream ends.
std::vector<Frame> readUntilEnd(mic::peer::Connection& peer) {
    std::vector<Frame> frames;
    // This returns only once peer.read() yields nothing, so it blocks until the helper's stream
    // ends. The tests call it only after the session has finished.
    while (std::optional<Frame> frame = peer.read()) {
        frames.push_back(std::move(*frame));
    }
    return frames;
}

TEST(HelperSession, IntroducesItselfFirstWithTheTokenThePidAndVersionOne) {
    FakeAccess access;
    FakeMicrophone microphone;
    SessionRig rig(access, microphone);

    const Event::Hello hello = readHello(rig.peer());

    // The token is compared with `==` inside EXPECT_TRUE rather than EXPECT_EQ, so a failure does
    // not print it.
    EXPECT_TRUE(hello.token == SessionRig::kToken);
    EXPECT_EQ(hello.pid, ::getpid());
    EXPECT_EQ(hello.version, 1);
    // The test waits for the simulated hardware's listener count to reach what the session
    // registers. Other tests expect that count to be back at zero after the session ends, so
    // listening starts after Hello and is undone on the way out.
    EXPECT_TRUE(mic::test::eventually([] { return standin::AudioHardware::listenerCount() == 2; }))
        << "listening for device changes after Hello";
}

TEST(HelperSession, PeerClosingAtOnceEndsTheSessionNormallyWithCleanUp) {
    FakeAccess access;
    FakeMicrophone microphone;
    SessionRig rig(access, microphone);
    ASSERT_TRUE(mic::test::eventually([] { return standin::AudioHardware::listenerCount() == 2; }));

    // This closes the peer's socket before any request is sent. The session sees its stream end
    // and returns normally, so finish() yields null.
    rig.peer().socket().close();

    EXPECT_EQ(rig.finish(), nullptr);
    EXPECT_EQ(standin::AudioHardware::listenerCount(), 0u);
    // The session closes the microphone once on its way out even though nothing was opened, so
    // this counts one close and no openings.
    EXPECT_EQ(microphone.closes(), 1);
    EXPECT_TRUE(microphone.openings().empty());
}

TEST(HelperSession, AnswersEveryRequestWithItsOwnId) {
    struct Case {
        Request request;
        std::int32_t requestId;
        Response answer;
    };
    // The ids cover 7, -1, 0, INT32_MIN and INT32_MAX, so they include negative values and both
    // extremes. Each must come back unchanged. The last two cases are the same Close, to show that
    // closing twice is answered both times.
    const std::vector<Case> cases{
        {Request::Permission{false}, 7, Response::Permission{AuthStatus::AUTHORIZED}},
        {Request::Permission{true}, -1, Response::Permission{AuthStatus::AUTHORIZED}},
        {Request::OpenSettings{}, 0, Response::SettingsOpened{}},
        {Request::ListDevices{}, INT32_MIN, builtinDevices()},
        {Request::Open{{48000, 1}, std::nullopt}, INT32_MAX, Response::Opened{{48000, 1}, 960}},
        {Request::Open{{44100, 2}, "usb-mic"}, 12, Response::Opened{{44100, 2}, 960}},
        {Request::Close{}, 3, Response::Closed{}},
        {Request::Close{}, 3, Response::Closed{}},
    };
    FakeAccess access;
    FakeMicrophone microphone;
    SessionRig rig(access, microphone);
    readHello(rig.peer());

    // Every request is written before any answer is read. The answers must then arrive in request
    // order, each carrying its own id.
    for (const Case& c : cases) {
        rig.peer().sendRequest(c.request, c.requestId);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request.toString());
        const auto [requestId, answer] = readResponse(rig.peer());
        EXPECT_EQ(requestId, c.requestId);
        EXPECT_EQ(answer, c.answer) << answer.toString();
    }

    // Only the single OpenSettings request reaches settings(). The two Close cases make two
    // closes, and the second Open passes its device id through to the microphone.
    EXPECT_EQ(access.settingsRequests(), 1);
    ASSERT_EQ(microphone.openings().size(), 2u);
    EXPECT_EQ(microphone.openings()[1].deviceId, std::optional<std::string>("usb-mic"));
    EXPECT_EQ(microphone.closes(), 2);
}

TEST(HelperSession, EchoesEveryPingAndIgnoresResponsesEventsAndAudio) {
    FakeAccess access;
    FakeMicrophone microphone;
    SessionRig rig(access, microphone);
    // The expected Hello is encoded ahead of time from the same token, this process's pid and
    // version 1, so the whole raw stream can be compared byte for byte.
    const Bytes hello = wireBytes(mic::protocol::toFrame(
        Event(Event::Hello{SessionRig::kToken, static_cast<std::int32_t>(::getpid()), 1})));

    rig.peer().write(Frame::Ping{});
    // A Response, an Event and an Audio frame sent to the helper draw no reply of any kind. The
    // expected stream holds nothing for them.
    rig.peer().write(Frame::Response{mic::test::bytes(R"(a6 "closed" 80)"), 4});
    rig.peer().write(Frame::Event{mic::test::bytes(R"(a7 "devices" 80)")});
    rig.peer().write(Frame::Audio{mic::test::bytes("01 02 03 04")});
    const Bytes pingWithPayload = mic::test::bytes("04 00 00 00 03 01 02 03");
    // This frame is sent with ::send so its bytes reach the socket exactly as written, bypassing
    // the peer's frame writer.
    ASSERT_EQ(::send(rig.peer().socket().fd(), pingWithPayload.data(), pingWithPayload.size(), 0),
              static_cast<ssize_t>(pingWithPayload.size()));
    rig.peer().write(Frame::Ping{});
    rig.peer().sendRequest(Request::Close{}, 5);

    // The expected stream is the Hello, then one echo for each of the three pings (the one sent
    // with a payload included), then the answer to Close with id 5.
    const Bytes expected = [&hello] {
        Bytes all = hello;
        const Bytes rest = mic::test::bytes(R"(04 00 00 00 00
                                               04 00 00 00 00
                                               04 00 00 00 00
                                               01 00 00 00 05 00 00 00 08 a6 "closed" 80)");
        all.insert(all.end(), rest.begin(), rest.end());
        return all;
    }();
    // Both sides are compared as hex strings, so a mismatch prints readable bytes.
    EXPECT_EQ(mic::test::hex(readRaw(rig.peer(), expected.size())), mic::test::hex(expected));
    EXPECT_TRUE(microphone.openings().empty());
}

/// A session with a sink of the test's own, read by a raw socket the test writes requests to. The
/// devices come from the listing given; nothing here reaches the simulated Mac. The session runs
/// until `end` (or the destructor) closes the test's end of the socket.
class SessionOnSocket {
  public:
    // Members are initialised in declaration order: the socket pair, the helper's socket over its
    // first end, the buffered source, the session, and last the thread that runs it. The session
    // therefore exists before run() starts on its own thread.
    SessionOnSocket(mic::helper::FrameSink& sink, FakeAccess& access, FakeMicrophone& microphone,
                    mic::helper::DeviceListing& devices)
        : pair_(mic::test::unixSocketPair()),
          socket_(pair_.first.get()),
          source_(socket_),
          session_("token", mic::protocol::FrameReader(source_), sink, access, microphone, devices),
          running_(std::async(std::launch::async, [this] { session_.run(); })) {}
    // end() runs before any member is destroyed. The session has already returned before the
    // source and socket it reads from go away.
    ~SessionOnSocket() { end(); }
    SessionOnSocket(const SessionOnSocket&) = delete;
    SessionOnSocket& operator=(const SessionOnSocket&) = delete;

    /// Writes one frame to the session whole.
    void send(const Frame& frame) {
        const Bytes bytes = wireBytes(frame);
        // ASSERT inside a void member returns early on failure. A short send fails the test
        // instead of leaving a frame half written.
        ASSERT_EQ(::send(pair_.second.get(), bytes.data(), bytes.size(), 0),
                  static_cast<ssize_t>(bytes.size()));
    }

    /// Ends the peer's stream and waits for the session to return.
    void end() {
        // After get(), running_ is no longer valid. A second call, such as the destructor's after
        // an explicit end(), returns here at once.
        if (!running_.valid()) {
            return;
        }
        // Closing the test's end ends the session's stream, and that is what makes run() return.
        pair_.second.reset();
        // The ten-second limit turns a session that never returns into a failure instead of a hung
        // test.
        ASSERT_EQ(running_.wait_for(10s), std::future_status::ready);
        // get() rethrows anything run() threw, so a session that ended with an exception fails the
        // test here.
        running_.get();
    }

  private:
    mic::test::SocketPair pair_;
    mic::helper::PosixSocket socket_;
    mic::io::BufferedSource source_;
    HelperSession session_;
    std::future<void> running_;
};

TEST(HelperSession, AudioFramesCarryTheCapturedArrayItself) {
    // The session's audio path only wraps: the bytes that capture hands over are the payload that
    // reaches the writer, not a copy of them.
    class RecordingSink final : public mic::helper::FrameSink {
      public:
        void send(Frame frame) override {
            const std::lock_guard lock(mutex_);
            if (const auto* audio = std::get_if<Frame::Audio>(&frame.member())) {
                // Only the address of the payload is recorded, not its contents. The test compares
                // it with the address of the buffer that capture handed over.
                audio_.push_back(audio->payload.data());
            }
        }
        void sendAudio(std::span<const std::uint8_t> samples) override {
            const std::lock_guard lock(mutex_);
            // Audio reaching sendAudio is recorded by its data pointer, the same way as audio sent
            // as a whole Frame.
            audio_.push_back(samples.data());
        }
        void sendReplaceable(Frame frame) override { send(std::move(frame)); }
        void awaitRoom() override {}
        std::vector<const std::uint8_t*> audio() const {
            const std::lock_guard lock(mutex_);
            return audio_;
        }

      private:
        mutable std::mutex mutex_;
        std::vector<const std::uint8_t*> audio_;
    };
    FakeAccess access;
    FakeMicrophone microphone;
    // An empty device list with no default, because this test looks only at audio.
    mic::test::FakeDeviceListing devices({{}, std::nullopt});
    RecordingSink sink;
    SessionOnSocket session(sink, access, microphone, devices);
    session.send(mic::protocol::encodeRequest(Request::Open{{48000, 1}, {}}, 1));
    ASSERT_TRUE(mic::test::eventually([&] { return microphone.running(); }));

    Bytes samples(1920, 0x5a);
    const std::uint8_t* captured = samples.data();
    // capture runs on a thread of its own, as the audio queue's thread would. get() waits until
    // the frame callback has returned.
    std::async(std::launch::async, [&microphone, &samples] {
        return microphone.capture(samples);
    }).get();
    // Ending the session first means nothing else can reach the sink while its records are read.
    session.end();

    ASSERT_EQ(sink.audio().size(), 1u);
    // The pointer the sink saw equals the start of `samples`. The session handed the captured
    // bytes on where they lie.
    EXPECT_EQ(sink.audio()[0], captured);
}

TEST(HelperSession, ListsAndWatchesDevicesThroughTheListingItIsGiven) {
    class CollectingSink final : public mic::helper::FrameSink {
      public:
        void send(Frame frame) override {
            const std::lock_guard lock(mutex_);
            frames_.push_back(std::move(frame));
        }
        void sendAudio(std::span<const std::uint8_t> samples) override {
            send(Frame::Audio{Bytes(samples.begin(), samples.end())});
        }
        void sendReplaceable(Frame frame) override {
            const std::lock_guard lock(mutex_);
            // The index recorded is the position the frame is about to take in frames_, so
            // replaceable() can name which frames were sent as replaceable.
            replaceable_.push_back(frames_.size());
            frames_.push_back(std::move(frame));
        }
        void awaitRoom() override {}
        std::vector<Frame> frames() const {
            const std::lock_guard lock(mutex_);
            return frames_;
        }
        /// The indices in `frames` of those sent as replaceable.
        std::vector<std::size_t> replaceable() const {
            const std::lock_guard lock(mutex_);
            return replaceable_;
        }

      private:
        mutable std::mutex mutex_;
        std::vector<Frame> frames_;
        std::vector<std::size_t> replaceable_;
    };
    const Devices before{{{"usb-mic", "USB Mic"}}, "usb-mic"};
    const Devices after{{}, std::nullopt};
    FakeAccess access;
    FakeMicrophone microphone;
    mic::test::FakeDeviceListing devices(before);
    CollectingSink sink;
    SessionOnSocket session(sink, access, microphone, devices);
    // The session answers from the FakeDeviceListing given to it, so the expected answer is
    // `before` exactly.
    session.send(mic::protocol::encodeRequest(Request::ListDevices{}, 5));

    // Hello, then the answer from the listing.
    ASSERT_TRUE(mic::test::eventually([&sink] { return sink.frames().size() == 2; }));
    const std::vector<Frame> answered = sink.frames();
    const auto* answer = std::get_if<Frame::Response>(&answered[1].member());
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->requestId, 5);
    EXPECT_EQ(mic::protocol::decodeResponse(answer->payload), Response(before));

    // A change the listing reports becomes a devices event.
    ASSERT_TRUE(devices.listening());
    // change() calls the session's listener on this thread, and the listener builds the new event
    // from the listing.
    devices.change(after);
    ASSERT_TRUE(mic::test::eventually([&sink] { return sink.frames().size() == 3; }));
    const std::vector<Frame> reported = sink.frames();
    const auto* event = std::get_if<Frame::Event>(&reported[2].member());
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(mic::protocol::decodeEvent(event->payload), Event(after));
    // The Hello at index 0 and the answer at index 1 went through send(). Only the devices event
    // at index 2 went through sendReplaceable().
    EXPECT_EQ(sink.replaceable(), std::vector<std::size_t>{2})
        << "only the device list may stand in for an older one";

    session.end();
    // The listener is removed when the session ends, so later changes reach nobody.
    EXPECT_FALSE(devices.listening());
}

TEST(HelperSession, CapturedFramesReachThePeerAsAudioFrames) {
    FakeAccess access;
    FakeMicrophone microphone;
    SessionRig rig(access, microphone);
    readHello(rig.peer());
    rig.peer().sendRequest(Request::Open{{48000, 1}, {}}, 1);
    // 960 is FakeMicrophone's frame size when no outcome is planned.
    EXPECT_EQ(readResponse(rig.peer()).second, Response(Response::Opened{{48000, 1}, 960}));

    // Both captures run on one separate thread, in order, standing in for the audio thread. The
    // peer must then read them as two audio frames in the same order.
    std::async(std::launch::async, [&microphone] {
        microphone.capture(mic::test::bytes("01 02"));
        microphone.capture(mic::test::bytes("03 04"));
    }).get();

    for (const char* expected : {"01 02", "03 04"}) {
        const std::optional<Frame> frame = rig.peer().read();
        ASSERT_TRUE(frame.has_value());
        ASSERT_EQ(frame->type(), mic::protocol::FrameType::AUDIO);
        EXPECT_EQ(mic::test::hex(frame->payload()), expected);
    }
}

/// The writer as the session sees it, with a queue that never drains until the test opens it:
/// `awaitRoom` waits while `limit` or more frames that are not audio have been sent.
class GatedSink final : public mic::helper::FrameSink {
  public:
    explicit GatedSink(std::size_t limit) : limit_(limit) {}

    // The frame itself is dropped. Only the count matters, because awaitRoom compares it with the
    // limit.
    void send(Frame) override {
        const std::lock_guard lock(mutex_);
        ++sent_;
        changed_.notify_all();
    }
    // Audio is neither counted nor held, so only frames that are not audio can fill the gate.
    void sendAudio(std::span<const std::uint8_t>) override {}
    void sendReplaceable(Frame frame) override { send(std::move(frame)); }
    void awaitRoom() override {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        // The wait holds while sent_ is at or above limit_. With a limit of 3, the fourth call to
        // awaitRoom blocks once Hello and two echoes have been sent.
        changed_.wait(lock, [this] { return sent_ < limit_; });
        --waiting_;
    }

    /// Lets every frame out, now and from now on.
    void open() {
        const std::lock_guard lock(mutex_);
        // SIZE_MAX keeps the predicate true from now on, however many frames follow.
        limit_ = SIZE_MAX;
        changed_.notify_all();
    }
    std::size_t sent() const {
        const std::lock_guard lock(mutex_);
        return sent_;
    }
    bool waiting() const {
        const std::lock_guard lock(mutex_);
        return waiting_ > 0;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t limit_;
    std::size_t sent_ = 0;
    int waiting_ = 0;
};

TEST(HelperSession, ReadsTheNextFrameOnlyOnceTheWriterHasRoom) {
    constexpr std::size_t kLimit = 3;
    // This session lists devices from the process-wide DeviceRegistry rather than through a rig,
    // so the simulated Mac is reset first.
    standin::Mac::reset();
    FakeAccess access;
    FakeMicrophone microphone;
    GatedSink sink(kLimit);
    mic::test::SocketPair pair = mic::test::unixSocketPair();
    mic::helper::PosixSocket socket(pair.first.get());
    mic::io::BufferedSource source(socket);
    HelperSession session("token", mic::protocol::FrameReader(source), sink, access, microphone,
                          mic::helper::DeviceRegistry::instance());
    auto running = std::async(std::launch::async, [&session] { session.run(); });
    // Whatever happens below, the session is let go and its stream ended before the test waits
    // for it.
    struct Release {
        GatedSink& sink;
        int peerFd;
        // Locals are destroyed in reverse order, so this runs before `running`'s future waits in
        // its destructor. Opening the gate and shutting the socket let the session return even
        // when an ASSERT left the test early.
        ~Release() {
            sink.open();
            ::shutdown(peerFd, SHUT_RDWR);
        }
    } const release{sink, pair.second.get()};
    Bytes pings;
    // All ten pings leave in one send, so the helper has them all buffered. Only its reading pace
    // decides how many it takes.
    for (int i = 0; i < 10; ++i) {
        const Bytes ping = wireBytes(Frame::Ping{});
        pings.insert(pings.end(), ping.begin(), ping.end());
    }
    ASSERT_EQ(::send(pair.second.get(), pings.data(), pings.size(), 0),
              static_cast<ssize_t>(pings.size()));

    // Hello and two echoes fill the queue; the third ping waits unread.
    ASSERT_TRUE(mic::test::eventually([&sink] { return sink.waiting(); }));
    // The session stops at the gate with exactly kLimit frames sent, 3 here. The remaining pings
    // stay unread until room appears.
    EXPECT_EQ(sink.sent(), kLimit);
    sink.open();
    // After the gate opens, the count reaches Hello plus ten echoes, 11 in all.
    EXPECT_TRUE(mic::test::eventually([&sink] { return sink.sent() == 11; }));
    pair.second.reset();
    ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
    running.get();
    // The count is checked again after the session has ended, to show that no frame arrived beyond
    // the eleven.
    EXPECT_EQ(sink.sent(), 11u);
}

TEST(HelperSession, APeerThatSendsWithoutReadingWaitsInItsConnectionAndLosesNothing) {
    constexpr std::size_t kBound = 8;
    constexpr int kBatches = 40;
    constexpr int kPingsPerBatch = 500;
    FakeAccess access;
    FakeMicrophone microphone;
    // kBound is the writer's limit on queued frames. This rig uses it instead of the default so
    // the queue fills quickly.
    SessionRig rig(access, microphone, standin::Scenario::builtin(), SessionRig::kToken, kBound);
    readHello(rig.peer());
    // Each batch: pings, then a request whose answer tells where the batch ended.
    Bytes batches;
    for (int b = 0; b < kBatches; ++b) {
        for (int i = 0; i < kPingsPerBatch; ++i) {
            const Bytes ping = wireBytes(Frame::Ping{});
            batches.insert(batches.end(), ping.begin(), ping.end());
        }
        const Bytes close = wireBytes(mic::protocol::encodeRequest(Request::Close{}, b));
        batches.insert(batches.end(), close.begin(), close.end());
    }
    const int peerFd = rig.peer().socket().fd();
    // The peer sends on its own thread because send blocks once both sides' buffers are full, and
    // it stays blocked until the helper reads again.
    auto sending = std::async(std::launch::async, [peerFd, &batches] {
        std::size_t sent = 0;
        while (sent < batches.size()) {
            const ssize_t n = ::send(peerFd, batches.data() + sent, batches.size() - sent, 0);
            // A failed or zero-length send returns false, and the final EXPECT reports it. Any
            // bytes lost would also break the ping count.
            if (n <= 0) {
                return false;
            }
            sent += static_cast<std::size_t>(n);
        }
        return true;
    });

    // The peer reads nothing: once the queue is full the session stops reading, and what the peer
    // sends piles up unread in the helper's side of the connection.
    const auto unread = [&rig] {
        int bytes = 0;
        ::ioctl(rig.helperSocket().fd(), FIONREAD, &bytes);
        return bytes;
    };
    // The test waits until at least 32 KiB pile up unread, and then checks that the writer's queue
    // still holds no more than kBound frames.
    ASSERT_TRUE(mic::test::eventually([&unread] { return unread() >= 32 * 1024; }));
    EXPECT_LE(rig.writer().queuedFrames(), kBound);

    // Once the peer reads, every echo and answer arrives, in order.
    int pings = 0;
    for (int b = 0; b < kBatches; ++b) {
        for (;;) {
            const std::optional<Frame> frame = rig.peer().read();
            ASSERT_TRUE(frame.has_value());
            // Echoes are counted, not compared, because each batch's answer carries the count the
            // test checks.
            if (std::holds_alternative<Frame::Ping>(frame->member())) {
                ++pings;
                continue;
            }
            const auto* response = std::get_if<Frame::Response>(&frame->member());
            ASSERT_NE(response, nullptr) << "type " << int{frame->type().typeCode()};
            EXPECT_EQ(response->requestId, b);
            EXPECT_EQ(pings, (b + 1) * kPingsPerBatch);
            EXPECT_EQ(mic::protocol::decodeResponse(response->payload),
                      Response(Response::Closed{}));
            break;
        }
    }
    // Once the peer drains everything, the sender must have finished too. A false result would
    // mean some bytes never left.
    ASSERT_EQ(sending.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(sending.get());
}

TEST(HelperSession, OpenWhileCaptureRunsAnswersWithTheNewFrameSize) {
    FakeAccess access;
    FakeMicrophone microphone;
    // Plans are used in order, so the first open returns 960 and the open that replaces it returns
    // 1920.
    microphone.plan([] { return 960; });
    microphone.plan([] { return 1920; });
    SessionRig rig(access, microphone);
    readHello(rig.peer());

    rig.peer().sendRequest(Request::Open{{48000, 1}, {}}, 1);
    rig.peer().sendRequest(Request::Open{{48000, 2}, "usb-mic"}, 2);

    EXPECT_EQ(readResponse(rig.peer()).second, Response(Response::Opened{{48000, 1}, 960}));
    EXPECT_EQ(readResponse(rig.peer()).second, Response(Response::Opened{{48000, 2}, 1920}));
    EXPECT_EQ(microphone.openings().size(), 2u);
    // FakeMicrophone's open sets running again for the new capture. The second open did not leave
    // capture stopped.
    EXPECT_TRUE(microphone.running());
}

TEST(HelperSession, OpenWithoutAuthorisationIsRefusedAndLeavesCaptureAlone) {
    const std::vector<std::pair<AuthStatus, const char*>> cases{
        {AuthStatus::NOT_DETERMINED, "Microphone access is NOT_DETERMINED."},
        {AuthStatus::RESTRICTED, "Microphone access is RESTRICTED."},
        {AuthStatus::DENIED, "Microphone access is DENIED."},
        {AuthStatus::UNKNOWN, "Microphone access is UNKNOWN."},
    };
    for (const auto& [status, message] : cases) {
        SCOPED_TRACE(message);
        FakeAccess access;
        FakeMicrophone microphone;
        SessionRig rig(access, microphone);
        readHello(rig.peer());
        // The first open succeeds under the default AUTHORIZED status. The status is changed only
        // afterwards, so the refusal below cannot come from a capture that never ran.
        rig.peer().sendRequest(Request::Open{{48000, 1}, {}}, 1);
        ASSERT_EQ(readResponse(rig.peer()).second, Response(Response::Opened{{48000, 1}, 960}));
        access.setStatus(status);

        // The session checks the authorisation again for each Open. Each refused status appears by
        // name in the failure message.
        rig.peer().sendRequest(Request::Open{{16000, 1}, {}}, 2);

        const auto [requestId, answer] = readResponse(rig.peer());
        EXPECT_EQ(requestId, 2);
        EXPECT_EQ(answer, Response(Response::Failure{FailureCode::PERMISSION_DENIED, message}));
        // The refused open never reaches the microphone: there is still one opening, no close, and
        // the earlier capture keeps running.
        EXPECT_EQ(microphone.openings().size(), 1u);
        EXPECT_EQ(microphone.closes(), 0);
        EXPECT_TRUE(microphone.running()) << "the capture that ran keeps running";
    }
}

TEST(HelperSession, CaptureFailureIsAnsweredAndTheSessionGoesOn) {
    struct Case {
        std::function<std::int32_t()> failure;
        Response answer;
    };
    const std::vector<Case> cases{
        {[]() -> std::int32_t {
             // The planned outcome throws from inside open(), and the session maps each
             // MicrophoneError kind to the failure code and message expected in the same case.
             throw MicrophoneError(MicrophoneError::CORE_AUDIO_STATUS).exception(-50);
         },
         Response::Failure{FailureCode::INTERNAL, "CoreAudio status: -50."}},
        {[]() -> std::int32_t {
             throw MicrophoneError(MicrophoneError::DEVICE_NOT_FOUND).exception("gone-mic");
         },
         Response::Failure{FailureCode::DEVICE_NOT_FOUND, "No such input device: gone-mic."}},
        {[]() -> std::int32_t {
             throw MicrophoneError(MicrophoneError::QUEUE_CREATION_FAILED).exception();
         },
         Response::Failure{FailureCode::INTERNAL, "AudioQueue creation failed."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.toString());
        FakeAccess access;
        FakeMicrophone microphone;
        microphone.plan(c.failure);
        SessionRig rig(access, microphone);
        readHello(rig.peer());

        rig.peer().sendRequest(Request::Open{{48000, 1}, "gone-mic"}, 1);
        // Close is sent right behind the failing Open. An answer to it shows that the session went
        // on reading after the failure.
        rig.peer().sendRequest(Request::Close{}, 2);

        EXPECT_EQ(readResponse(rig.peer()), std::make_pair(1, c.answer));
        EXPECT_EQ(readResponse(rig.peer()), std::make_pair(2, Response(Response::Closed{})));
    }
}

TEST(HelperSession, RealCaptureFailuresAreAnsweredWithNothingLeftOpen) {
    struct Case {
        const char* name;
        std::function<void()> inject;
        Request::Open request;
        Response answer;
    };
    const std::vector<Case> cases{
        {"queue refused", [] { standin::Faults::fail("AudioQueueNewInput", -50, 1); },
         Request::Open{{48000, 1}, {}},
         Response::Failure{FailureCode::INTERNAL, "CoreAudio status: -50."}},
        {"start refused", [] { standin::Faults::fail("AudioQueueStart", 561015905, 1); },
         Request::Open{{48000, 1}, {}},
         Response::Failure{FailureCode::INTERNAL, "CoreAudio status: 561015905."}},
        {"no string for the id", [] { standin::Faults::fail("CFStringCreateWithCString", -1, 1); },
         Request::Open{{48000, 1}, "usb-mic"},
         Response::Failure{FailureCode::DEVICE_NOT_FOUND, "No such input device: usb-mic."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAccess access;
        mic::helper::AudioQueueMicrophone microphone;
        SessionRig rig(access, microphone);
        readHello(rig.peer());
        c.inject();

        rig.peer().sendRequest(c.request, 1);
        EXPECT_EQ(readResponse(rig.peer()), std::make_pair(1, c.answer));
        // No simulated queue survives a failed open, even when the failure came after the queue
        // was created.
        EXPECT_EQ(standin::AudioQueues::liveQueues(), 0u);

        // A following request is answered normally, so the session survives the failure.
        rig.peer().sendRequest(Request::ListDevices{}, 2);
        EXPECT_EQ(readResponse(rig.peer()), std::make_pair(2, Response(builtinDevices())));
    }
}

// A 1 MiB device id holding a NUL fails as DEVICE_NOT_FOUND; echoed whole, it would make an
// answer above the frame bound that the peer must reject.
TEST(HelperSession, AHugeDeviceIdIsEchoedCutSoTheAnswerFitsAndTheSessionGoesOn) {
    FakeAccess access;
    mic::helper::AudioQueueMicrophone microphone;
    SessionRig rig(access, microphone);
    readHello(rig.peer());
    std::string id = "usb-mic";
    // A NUL inside the id makes the device lookup fail, and the error message then echoes the id.
    id += '\0';
    // 64 bytes below the frame bound leaves room for the request's own encoding around the id, so
    // the request still fits, as the next assertion checks.
    id.resize(mic::protocol::MAX_FRAME_SIZE - 64, 'i');
    const Frame request = mic::protocol::encodeRequest(Request::Open{{48000, 1}, id}, 1);
    ASSERT_LE(request.payload().size(), mic::protocol::MAX_FRAME_SIZE) << "the request fits";

    rig.peer().write(request);
    const std::optional<Frame> answer = rig.peer().read();

    ASSERT_TRUE(answer.has_value());
    // The answer stays under 400 bytes because only the first kMaxEchoedBytes of the id are
    // echoed, followed by a marker that shows the cut.
    EXPECT_LT(answer->payload().size(), 400u);
    const auto* response = std::get_if<Frame::Response>(&answer->member());
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->requestId, 1);
    EXPECT_EQ(mic::protocol::decodeResponse(response->payload),
              Response(Response::Failure{
                  FailureCode::DEVICE_NOT_FOUND,
                  "No such input device: " + id.substr(0, mic::helper::kMaxEchoedBytes) +
                      "\xE2\x80\xA6."}));
    EXPECT_EQ(standin::AudioQueues::liveQueues(), 0u);
    rig.peer().sendRequest(Request::ListDevices{}, 2);
    EXPECT_EQ(readResponse(rig.peer()), std::make_pair(2, Response(builtinDevices())));
}

TEST(HelperSession, StreamsTheRampThroughTheRealMicrophoneAndReplacesIt) {
    standin::Scenario scenario = standin::Scenario::builtin();
    // The simulated input delivers a ramp, so frame order and continuity can be checked sample by
    // sample.
    scenario.signal = standin::Signal::ramp();
    FakeAccess access;
    mic::helper::AudioQueueMicrophone microphone;
    SessionRig rig(access, microphone, scenario);
    readHello(rig.peer());

    rig.peer().sendRequest(Request::Open{{48000, 1}, {}}, 1);
    std::vector<Bytes> audio;
    // Audio can arrive before the Opened answer. The callback keeps those frames so the ramp check
    // starts from the very first one.
    const Response opened = rig.peer().awaitResponse(1, [&audio](const Frame& frame) {
        audio.emplace_back(frame.payload().begin(), frame.payload().end());
    });
    EXPECT_EQ(opened, Response(Response::Opened{{48000, 1}, 960}));
    while (audio.size() < 10) {
        const std::optional<Frame> frame = rig.peer().read();
        ASSERT_TRUE(frame.has_value());
        ASSERT_EQ(frame->type(), mic::protocol::FrameType::AUDIO);
        audio.emplace_back(frame->payload().begin(), frame->payload().end());
    }
    // Little-endian 16-bit samples that count up by one across frame boundaries.
    mic::test::RampCheck ramp;
    for (std::size_t i = 0; i < audio.size(); ++i) {
        // 960 samples of 16 bits each make 1920 bytes per mono frame.
        ASSERT_EQ(audio[i].size(), 1920u);
        ASSERT_TRUE(ramp.follows(audio[i])) << "frame " << i << " breaks the ramp";
    }

    // Opening again while capture runs replaces it. At a frame size of 1920, the new frames are
    // 1920 × 2 = 3840 bytes.
    rig.peer().sendRequest(Request::Open{{48000, 2}, "usb-mic"}, 2);
    EXPECT_EQ(rig.peer().awaitResponse(2), Response(Response::Opened{{48000, 2}, 1920}));
    for (int i = 0; i < 3; ++i) {
        const std::optional<Frame> frame = rig.peer().read();
        ASSERT_TRUE(frame.has_value());
        EXPECT_EQ(frame->payload().size(), 3840u) << "a frame of the new capture";
    }
    // Exactly one simulated queue is live after the replacement, so the old capture's queue is
    // gone.
    EXPECT_EQ(standin::AudioQueues::liveQueues(), 1u);
    rig.peer().sendRequest(Request::Close{}, 3);
    rig.peer().awaitResponse(3);
    EXPECT_EQ(standin::AudioQueues::liveQueues(), 0u);
}

TEST(HelperSession, PromptedPermissionIsAnsweredLaterWhileLaterRequestsAreAnswered) {
    FakeAccess access(AuthStatus::NOT_DETERMINED);
    FakeMicrophone microphone;
    SessionRig rig(access, microphone);
    readHello(rig.peer());

    rig.peer().sendRequest(Request::Permission{true}, 1);
    rig.peer().sendRequest(Request::Permission{true}, 2);
    rig.peer().sendRequest(Request::ListDevices{}, 3);
    // A Permission request without a prompt gets the current status at once. Only the two
    // prompting requests wait, which is why two prompts are pending.
    rig.peer().sendRequest(Request::Permission{false}, 4);

    // The list request and the status request are answered while the two prompts are still open.
    EXPECT_EQ(readResponse(rig.peer()), std::make_pair(3, Response(builtinDevices())));
    EXPECT_EQ(readResponse(rig.peer()),
              std::make_pair(4, Response(Response::Permission{AuthStatus::NOT_DETERMINED})));
    EXPECT_EQ(access.waitingPrompts(), 2u);

    // answer() runs both waiting callbacks on another thread and returns once they have run. The
    // two delayed answers then arrive, ids 1 and 2 in that order.
    access.answer(AuthStatus::AUTHORIZED);

    EXPECT_EQ(readResponse(rig.peer()),
              std::make_pair(1, Response(Response::Permission{AuthStatus::AUTHORIZED})));
    EXPECT_EQ(readResponse(rig.peer()),
              std::make_pair(2, Response(Response::Permission{AuthStatus::AUTHORIZED})));
}

TEST(HelperSession, SystemPromptIsShownOnTheMainThreadAndItsAnswerSent) {
    const std::vector<std::pair<standin::PromptAnswer::Kind, AuthStatus>> cases{
        {standin::PromptAnswer::Kind::Grant, AuthStatus::AUTHORIZED},
        {standin::PromptAnswer::Kind::Deny, AuthStatus::DENIED},
    };
    for (const auto& [kind, status] : cases) {
        SCOPED_TRACE(std::string(mic::protocol::name(status)));
        FakeMicrophone microphone;
        // The real system access is used against a simulated undecided permission. The prompt's
        // answer is `kind`, given after no delay.
        SessionRig rig(mic::helper::SystemMicrophoneAccess::instance(), microphone,
                       mic::test::undecided({kind, 0ms}));
        readHello(rig.peer());

        rig.peer().sendRequest(Request::Permission{true}, 1);
        rig.peer().sendRequest(Request::ListDevices{}, 2);
        // The prompt is shown only once this (main) thread serves the main queue, which it does
        // not do yet: the device list, asked after the prompt, is answered while the prompt waits.
        EXPECT_EQ(readResponse(rig.peer()), std::make_pair(2, Response(builtinDevices())));
        // No prompt has been shown yet, because nothing has served the main queue.
        EXPECT_EQ(standin::Permission::prompts(), 0u);

        // The peer reads on a thread of its own while this thread serves the main queue.
        auto answer = std::async(std::launch::async, [&rig] { return readResponse(rig.peer()); });
        // This thread serves the main queue, where the prompt is shown, until the peer's reading
        // thread has the answer or ten seconds pass.
        ASSERT_TRUE(standin::MainQueue::runUntil(
            [&answer] { return answer.wait_for(0s) == std::future_status::ready; }, 10s));
        EXPECT_EQ(answer.get(), std::make_pair(1, Response(Response::Permission{status})));
        EXPECT_EQ(standin::Permission::prompts(), 1u);
        // Showing the prompt activates the application exactly once.
        EXPECT_EQ(standin::Application::activations(), 1u);
    }
}

/// A microphone that arrives on the built-in Mac while the session runs.
standin::Device lateMic() {
    standin::Device device;
    device.id = 43;
    device.uid = "late-mic";
    device.name = "Late Mic";
    device.inputChannels = {1};
    return device;
}

/// The list the session reports once the late microphone has arrived.
Devices withLateMic() {
    Devices devices = builtinDevices();
    devices.devices.push_back({"late-mic", "Late Mic"});
    return devices;
}

TEST(HelperSession, DeviceChangesAreSentAsEventsWithTheWholeList) {
    FakeAccess access;
    FakeMicrophone microphone;
    SessionRig rig(access, microphone);
    readHello(rig.peer());
    ASSERT_TRUE(mic::test::eventually([] { return standin::AudioHardware::listenerCount() == 2; }));

    // Adding a device makes the simulated hardware notify the session on its own, and the first
    // event comes from that.
    standin::AudioHardware::setDevice(lateMic());
    const Devices expected = withLateMic();
    const std::optional<Frame> first = rig.peer().read();
    // An explicit notification with no change in between still sends an event, and that event
    // carries the whole list again.
    standin::AudioHardware::notify();
    const std::optional<Frame> second = rig.peer().read();

    for (const std::optional<Frame>& frame : {first, second}) {
        ASSERT_TRUE(frame.has_value());
        ASSERT_EQ(frame->type(), mic::protocol::FrameType::EVENT);
        EXPECT_EQ(mic::protocol::decodeEvent(frame->payload()), Event(expected));
    }
}

TEST(HelperSession,
     DeviceChangesToAPeerThatDoesNotReadQueueNoFurtherThanTheBoundAndEndWithTheLatest) {
    // kBound is the writer's default limit on replaceable frames waiting at once.
    constexpr std::size_t kBound = mic::helper::SerialWriter::kDefaultMaxWaitingReplaceable;
    constexpr int kFlood = 1000;
    FakeAccess access;
    FakeMicrophone microphone;
    SessionRig rig(access, microphone);
    readHello(rig.peer());
    ASSERT_TRUE(mic::test::eventually([] { return standin::AudioHardware::listenerCount() == 2; }));
    // The peer reads nothing from now on, and a frame larger than the socket's buffers holds the
    // writer up, so every list sent meanwhile waits in the helper.
    rig.writer().send(Frame::Event{Bytes(mic::protocol::MAX_FRAME_SIZE, 0)});
    const auto flood = [] {
        for (int i = 0; i < kFlood; ++i) {
            standin::AudioHardware::notify();
        }
        // The flood ends once the simulated notification thread is quiet, meaning every listener
        // call has been made.
        return mic::test::eventually([] { return standin::AudioHardware::quiet(); });
    };

    ASSERT_TRUE(flood());
    const std::size_t frames = rig.writer().queuedFrames();
    const std::size_t bytes = rig.writer().queuedBytes();
    // After 1000 notifications, the queue holds the one blocking frame plus kBound device lists.
    // Newer lists took the place of older ones instead of adding to the queue.
    EXPECT_EQ(frames, 1 + kBound) << "one frame held up and the lists waiting";
    // A device arrives, and the flood goes on: nothing more waits but the newer list's own bytes.
    standin::AudioHardware::setDevice(lateMic());
    ASSERT_TRUE(flood());
    const Devices latest = withLateMic();
    const auto listBytes = [](const Devices& devices) {
        return mic::protocol::FrameWriter::wireSize(mic::protocol::toFrame(Event(devices)));
    };
    EXPECT_EQ(rig.writer().queuedFrames(), frames);
    // The frame count is unchanged, and the byte count grows only by the difference between the
    // newer list's encoded size and the built-in list's. The newest list replaced an older waiting
    // one.
    EXPECT_EQ(rig.writer().queuedBytes(), bytes + listBytes(latest) - listBytes(builtinDevices()));

    // Once the peer reads, the lists come, the latest last, and a request is answered after them.
    rig.peer().sendRequest(Request::Close{}, 1);
    std::vector<Event> events;
    const Response answer = rig.peer().awaitResponse(1, [&events](const Frame& frame) {
        if (const auto* event = std::get_if<Frame::Event>(&frame.member())) {
            // The blocking frame is the only event with a full-size payload. It is left out so
            // that only device lists are collected.
            if (event->payload.size() < mic::protocol::MAX_FRAME_SIZE) {
                events.push_back(mic::protocol::decodeEvent(event->payload));
            }
        }
    });
    EXPECT_EQ(answer, Response(Response::Closed{}));
    // Exactly kBound lists arrive before the answer. The first is the built-in list and the last
    // carries the late microphone.
    EXPECT_EQ(events.size(), kBound);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), Event(latest));
    EXPECT_EQ(events.front(), Event(builtinDevices()));
}

/// A running session on a system that has gained a device whose name alone is larger than a frame
/// may be, so the device list cannot fit in one frame.
class HelperSessionWithAHugeDevice : public testing::Test {
  protected:
    void SetUp() override {
        readHello(rig_.peer());
        ASSERT_TRUE(
            mic::test::eventually([] { return standin::AudioHardware::listenerCount() == 2; }));
        standin::Device device;
        device.id = kHugeDevice;
        device.uid = "huge-mic";
        // The name alone takes the whole frame bound, so any list holding this device encodes to
        // more than one frame may carry.
        device.name = std::string(mic::protocol::MAX_FRAME_SIZE, 'n');
        device.inputChannels = {1};
        standin::AudioHardware::setDevice(device);
        // The listener has run for the new device (and made its event, or refused it) once the
        // notification thread is quiet.
        ASSERT_TRUE(mic::test::eventually([] { return standin::AudioHardware::quiet(); }));
    }

    static constexpr AudioObjectID kHugeDevice = 44;
    FakeAccess access_;
    FakeMicrophone microphone_;
    SessionRig rig_{access_, microphone_};
};

// No frame above the bound leaves: the event that cannot fit is dropped, and the session goes on.
TEST_F(HelperSessionWithAHugeDevice, TheDeviceChangeEventIsNotSentAndTheSessionGoesOn) {
    // The notification makes the session try to send the oversized list. The test waits until that
    // attempt has run before sending Close.
    standin::AudioHardware::notify();
    ASSERT_TRUE(mic::test::eventually([] { return standin::AudioHardware::quiet(); }));
    rig_.peer().sendRequest(Request::Close{}, 1);

    EXPECT_EQ(readResponse(rig_.peer()), std::make_pair(1, Response(Response::Closed{})))
        << "no event before the answer";
    // Once the huge device is removed, the list fits again, and the event for the removal reaches
    // the peer.
    standin::AudioHardware::removeDevice(kHugeDevice);
    const std::optional<Frame> event = rig_.peer().read();
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(mic::protocol::decodeEvent(event->payload()), Event(builtinDevices()))
        << "a list that fits is sent again";
}

// An answer too large for one frame cannot be sent and nothing smaller answers the request: the
// session ends as for any other error while a request is handled.
TEST_F(HelperSessionWithAHugeDevice, TheDeviceListAnswerEndsTheSessionUnanswered) {
    // The answer to this request would hold the huge name, so it cannot be sent.
    rig_.peer().sendRequest(Request::ListDevices{}, 1);
    const std::exception_ptr thrown = rig_.finish();

    ASSERT_NE(thrown, nullptr);
    try {
        // An exception of any other type escapes this try, and gtest reports it as a failure of
        // the test.
        std::rethrow_exception(thrown);
    } catch (const mic::protocol::ProtocolException& e) {
        EXPECT_EQ(e.error(), mic::protocol::ProtocolError::FRAME_SIZE_OUT_OF_BOUNDS);
    }
    // The peer receives nothing more before the stream ends. Cleanup still closes the microphone
    // once and removes the listeners.
    EXPECT_TRUE(readUntilEnd(rig_.peer()).empty());
    EXPECT_EQ(microphone_.closes(), 1);
    EXPECT_EQ(standin::AudioHardware::listenerCount(), 0u);
}

TEST(HelperSession, MalformedFramesAndUndecodableRequestsEndTheSessionWithCleanUp) {
    struct Case {
        const char* name;
        const char* bytes;
        // The two kinds are told apart by the exception type that finish() returns.
        bool protocolError;  // else a decoding error
    };
    const std::vector<Case> cases{
        {"unknown frame type", "05", true},
        {"frame size out of bounds", "02 00 10 00 01", true},
        {"negative frame size", "00 00 00 00 01 ff ff ff ff", true},
        {"unknown request", R"(00 00 00 00 09 00 00 00 07 a5 "hello" 80)", false},
        {"empty request", "00 00 00 00 09 00 00 00 00", false},
        {"missing field", R"(00 00 00 00 09 00 00 00 0c aa "permission" 80)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAccess access;
        FakeMicrophone microphone;
        SessionRig rig(access, microphone);
        readHello(rig.peer());
        // A capture is opened first, so the test can see that the session's cleanup stops it.
        rig.peer().sendRequest(Request::Open{{48000, 1}, {}}, 1);
        ASSERT_EQ(readResponse(rig.peer()).first, 1);

        // The bad frame and a request after it leave in one send: nothing after the bad frame
        // is read.
        Bytes malformed = mic::test::bytes(c.bytes);
        const Bytes close = wireBytes(mic::protocol::encodeRequest(Request::Close{}, 2));
        malformed.insert(malformed.end(), close.begin(), close.end());
        ASSERT_EQ(::send(rig.peer().socket().fd(), malformed.data(), malformed.size(), 0),
                  static_cast<ssize_t>(malformed.size()));
        // finish() returns the exception that ended the session. A malformed frame ends it, and
        // nothing after that frame is read.
        const std::exception_ptr thrown = rig.finish();

        ASSERT_NE(thrown, nullptr);
        try {
            std::rethrow_exception(thrown);
        } catch (const mic::protocol::ProtocolException&) {
            EXPECT_TRUE(c.protocolError);
        } catch (const mic::protocol::DecodingException&) {
            EXPECT_FALSE(c.protocolError);
        }
        EXPECT_TRUE(readUntilEnd(rig.peer()).empty()) << "no answer after the bad frame";
        EXPECT_FALSE(microphone.running());
        // One close comes from the cleanup, and the earlier open leaves the microphone running
        // until then.
        EXPECT_EQ(microphone.closes(), 1);
        EXPECT_EQ(standin::AudioHardware::listenerCount(), 0u);
    }
}

TEST(HelperSession, OtherErrorsWhileOpeningEndTheSessionUnanswered) {
    FakeAccess access;
    FakeMicrophone microphone;
    // An invalid_argument is not one of the microphone failures the session answers, so it escapes
    // the request and ends the session.
    microphone.plan([]() -> std::int32_t { throw std::invalid_argument("frame size"); });
    SessionRig rig(access, microphone);
    readHello(rig.peer());

    rig.peer().sendRequest(Request::Open{{0, 1}, {}}, 1);
    const std::exception_ptr thrown = rig.finish();

    // The exception reaches finish() unchanged as invalid_argument, and the peer gets no answer.
    EXPECT_THROW(std::rethrow_exception(thrown), std::invalid_argument);
    EXPECT_TRUE(readUntilEnd(rig.peer()).empty());
    EXPECT_EQ(microphone.closes(), 1);
    EXPECT_EQ(standin::AudioHardware::listenerCount(), 0u);
}

TEST(HelperSession, TokenAppearsInNoOutput) {
    const std::string token = "tok-4c1d-never-printed";
    // Everything written to stdout and stderr during the session is captured, so the token can be
    // searched for afterwards.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    {
        FakeAccess access(AuthStatus::DENIED);
        FakeMicrophone microphone;
        SessionRig rig(access, microphone, standin::Scenario::builtin(), token);
        EXPECT_TRUE(readHello(rig.peer()).token == token);
        // With access DENIED, this Open is refused. Along with the stray Event and the malformed
        // byte after it, the session is driven through its answering and error paths, which may
        // print or log.
        rig.peer().sendRequest(Request::Open{{48000, 1}, {}}, 1);
        rig.peer().awaitResponse(1);
        rig.peer().write(Frame::Event{{}});
        const Bytes malformed = mic::test::bytes("09");
        ::send(rig.peer().socket().fd(), malformed.data(), malformed.size(), 0);
        // The malformed byte ends the session with an exception.
        EXPECT_NE(rig.finish(), nullptr);
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    const std::string logged = testing::internal::GetCapturedStderr();

    EXPECT_EQ(printed.find(token), std::string::npos);
    EXPECT_EQ(logged.find(token), std::string::npos);
    // Hello's own toString leaves the token out, so printing the event cannot leak it either.
    EXPECT_EQ(Event(Event::Hello{token, 1, 1}).toString().find(token), std::string::npos);
}

}  // namespace
