/*
 * Tests the MessagePack codec end to end. Requests, responses and events are encoded into frames,
 * written by FrameWriter and compared byte for byte, and frames read by FrameReader are decoded
 * back. Each payload is the message's name as a string followed by a map of its fields.
 * Codec::msgPack() hands out one shared instance whose results the free functions match. Building
 * a frame whose payload passes MAX_FRAME_SIZE throws a ProtocolException. The last tests drive
 * that instance from many threads and check an encoded buffer's capacity.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "mac/io/BufferedSink.h"
#include "mac/io/BufferedSource.h"
#include "mac/protocol/exception/ProtocolException.h"
#include "mac/protocol/frame/FrameReader.h"
#include "mac/protocol/frame/FrameWriter.h"
#include "mac/protocol/message/wire/Codec.h"
#include "tests/support/FakeRawSink.h"
#include "tests/support/FakeRawSource.h"
#include "tests/support/Golden.h"
#include "tests/support/Hex.h"

namespace {

using mic::io::BufferedSink;
using mic::io::BufferedSource;
using mic::protocol::CaptureFormat;
using mic::protocol::Codec;
using mic::protocol::Devices;
using mic::protocol::Event;
using mic::protocol::FailureCode;
using mic::protocol::Frame;
using mic::protocol::FrameReader;
using mic::protocol::FrameType;
using mic::protocol::FrameWriter;
using mic::protocol::MAX_FRAME_SIZE;
using mic::protocol::ProtocolError;
using mic::protocol::ProtocolException;
using mic::protocol::Request;
using mic::protocol::Response;
using mic::test::bytes;
using mic::test::FakeRawSink;
using mic::test::FakeRawSource;
using mic::test::hex;
using mic::test::kFormat;

// Writes one frame through a buffered fake sink and returns the received bytes as hex, so the
// header is compared as well as the payload.
std::string onTheWire(const Frame& frame) {
    FakeRawSink raw;
    BufferedSink sink(raw);
    FrameWriter(sink).write(frame);
    return hex(raw.received());
}

TEST(Codec, MessagesTravelInTheirFramesWithTheRightHeaders) {
    struct Case {
        Frame frame;
        std::string wire;
    };
    // Each expected frame is header then payload, and the quoted parts count as the bytes of their
    // text. Open with device abcde has length 0x35 = 53, and without a device 0x30 = 48, because
    // the six bytes a5 abcde become the single nil byte c0. frameSamples 960 is cd 03 c0, a 16-bit
    // unsigned integer, and the response id -5 is ff ff ff fb. Devices framed as an event has type
    // 02 and no id but the same 0x1d-byte payload.
    const Case cases[] = {
        {Codec::msgPack().encodeRequest(Request::Open{{48000, 1}, "abcde"}, 7),
         R"(00 00 00 00 07 00 00 00 35 a4 "open" 82 )" + kFormat + R"( a8 "deviceId" a5 "abcde")"},
        {Codec::msgPack().encodeRequest(Request::Open{{48000, 1}}, 7),
         R"(00 00 00 00 07 00 00 00 30 a4 "open" 82 )" + kFormat + R"( a8 "deviceId" c0)"},
        {Codec::msgPack().encodeRequest(Request::ListDevices{}, 3),
         R"(00 00 00 00 03 00 00 00 09 a7 "devices" 80)"},
        {Codec::msgPack().encodeResponse(Response::Opened{{48000, 1}, 960}, 7),
         R"(01 00 00 00 07 00 00 00 38 a6 "opened" 82 )" + kFormat +
             R"( ac "frameSamples" cd 03 c0)"},
        {Codec::msgPack().encodeResponse(Response::Closed{}, 9),
         R"(01 00 00 00 09 00 00 00 08 a6 "closed" 80)"},
        {Codec::msgPack().encodeResponse(Devices{{}, std::nullopt}, -5),
         R"(01 ff ff ff fb 00 00 00 1d a7 "devices" 82 a7 "devices" 90 a9 "defaultId" c0)"},
        {Codec::msgPack().toFrame(Devices{{}, std::nullopt}),
         R"(02 00 00 00 1d a7 "devices" 82 a7 "devices" 90 a9 "defaultId" c0)"},
        {Codec::msgPack().toFrame(Event::Hello{"0123456789abcdefghij", 731, 1}),
         R"(02 00 00 00 32 a5 "hello" 83 a5 "token" b4 "0123456789abcdefghij"
            a3 "pid" cd 02 db a7 "version" 01)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wire);
        EXPECT_EQ(onTheWire(c.frame), hex(bytes(c.wire)));
    }
}

// The helper's road for one request: frame in, request decoded, answer framed with the same id.
TEST(Codec, RequestReadFromTheStreamIsAnsweredWithItsId) {
    // Request id 0x2a = 42 and prompt c3 = true. The length 0x14 = 20 is aa permission 11, the
    // one-entry map 81 1, a6 prompt 7 and c3 1.
    FakeRawSource raw(bytes(R"(00 00 00 00 2a 00 00 00 14 aa "permission" 81 a6 "prompt" c3)"), 4);
    BufferedSource source(raw);
    const std::optional<Frame> frame = FrameReader(source).read();
    ASSERT_TRUE(frame.has_value());
    const auto& request = std::get<Frame::Request>(frame->member());
    EXPECT_EQ(mic::protocol::decodeRequest(request.payload), Request(Request::Permission{true}));

    // The answer reuses the request's id, so its header also carries 00 00 00 2a, and the status
    // goes out as its name string.
    const Frame answer = mic::protocol::encodeResponse(
        Response::Permission{mic::protocol::AuthStatus::AUTHORIZED}, request.requestId);
    EXPECT_EQ(onTheWire(answer),
              hex(bytes(R"(01 00 00 00 2a 00 00 00 1e aa "permission" 81 a6 "status"
                           aa "AUTHORIZED")")));
}

TEST(Codec, FreeFunctionsAreTheOneInstancesOperations) {
    // Every call returns the same object.
    EXPECT_EQ(&Codec::msgPack(), &Codec::msgPack());
    const Event hello = Event::Hello{"t", 1, 1};
    EXPECT_EQ(hex(mic::protocol::toFrame(hello).payload()),
              hex(Codec::msgPack().toFrame(hello).payload()));
    const Frame request = mic::protocol::encodeRequest(Request::Close{}, 1);
    EXPECT_EQ(request.type(), FrameType::REQUEST);
    EXPECT_EQ(mic::protocol::decodeRequest(request.payload()), Request(Request::Close{}));
    const Frame response = mic::protocol::encodeResponse(Response::SettingsOpened{}, 1);
    EXPECT_EQ(mic::protocol::decodeResponse(response.payload()),
              Response(Response::SettingsOpened{}));
    EXPECT_EQ(mic::protocol::decodeEvent(mic::protocol::toFrame(hello).payload()), hello);
}

// A payload of exactly MAX_FRAME_SIZE bytes is a frame like any other; one byte more is refused
// where the frame would be built, with the payload's size, and no frame is made.
TEST(Codec, RefusesAMessageTooLargeForOneFrame) {
    // This is the payload size of a failure whose message is empty, where the message costs the
    // single header byte a0.
    const std::size_t emptyMessage =
        Codec::msgPack()
            .encodeResponse(Response::Failure{FailureCode::INTERNAL, ""}, 1)
            .payload()
            .size();
    // A message of 65536 bytes or more takes a 5-byte string header instead of the 1 byte of "".
    const std::size_t fits = MAX_FRAME_SIZE - (emptyMessage - 1 + 5);
    const auto failure = [](std::size_t messageBytes) {
        return Response(Response::Failure{FailureCode::INTERNAL, std::string(messageBytes, 'm')});
    };
    // With fits characters the payload is emptyMessage - 1 + 5 + fits, exactly MAX_FRAME_SIZE, so
    // the bound itself is accepted.
    EXPECT_EQ(Codec::msgPack().encodeResponse(failure(fits), 1).payload().size(), MAX_FRAME_SIZE);

    const std::string name(MAX_FRAME_SIZE, 'n');
    struct Case {
        const char* name;
        std::function<Frame()> build;
        std::string message;
    };
    // Each name of MAX_FRAME_SIZE characters takes a five-byte string header, so the reported size
    // is the bound plus the rest of the payload. That rest is 48 bytes for the device list,
    // whether sent as event or response, and 32 for the hello. The first message is written out as
    // 1048577, MAX_FRAME_SIZE + 1.
    const std::vector<Case> cases{
        {"response one byte over",
         [&failure, fits] { return Codec::msgPack().encodeResponse(failure(fits + 1), 1); },
         "Frame size 1048577 is out of bounds."},
        {"device list event",
         [&name] {
             return Codec::msgPack().toFrame(Devices{{{"id", name}}, "id"});
         },
         "Frame size " + std::to_string(MAX_FRAME_SIZE + 48) + " is out of bounds."},
        {"device list response",
         [&name] {
             return Codec::msgPack().encodeResponse(Devices{{{"id", name}}, "id"}, 2);
         },
         "Frame size " + std::to_string(MAX_FRAME_SIZE + 48) + " is out of bounds."},
        {"hello event",
         [&name] {
             return Codec::msgPack().toFrame(Event::Hello{name, 1, 1});
         },
         "Frame size " + std::to_string(MAX_FRAME_SIZE + 32) + " is out of bounds."},
        {"request",
         [&name] {
             return Codec::msgPack().encodeRequest(Request::Open{{48000, 1}, name}, 3);
         },
         "Frame size " + std::to_string(MAX_FRAME_SIZE + 52) + " is out of bounds."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Any exception other than ProtocolException escapes the try and fails the test on its
        // own.
        try {
            c.build();
            ADD_FAILURE() << "a frame was built";
        } catch (const ProtocolException& e) {
            EXPECT_EQ(e.error(), ProtocolError::FRAME_SIZE_OUT_OF_BOUNDS);
            EXPECT_EQ(e.message(), c.message);
        }
    }
}

// Threads that reach the codec first at the same moment, then encode and decode side by side,
// all get the one instance and the same bytes (ThreadSanitizer watches the rest).
TEST(Codec, ServesManyThreadsAtOnceFromFirstUse) {
    constexpr int kThreads = 8;
    const std::string expected =
        hex(bytes(R"(a7 "devices" 82 a7 "devices" 91 82 a2 "id" a1 "A" a4 "name" a1 "B"
                     a9 "defaultId" a1 "A")"));
    // ready acts as a spin barrier: each thread counts itself in and yields until all eight have
    // arrived, so their first calls to msgPack come close together.
    std::atomic<int> ready{0};
    std::atomic<int> failures{0};
    // Each thread writes only its own slot, so the vector needs no lock. failures is atomic
    // because every thread may add to it.
    std::vector<const Codec*> instances(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &ready, &failures, &instances, &expected] {
            ready.fetch_add(1);
            while (ready.load() < kThreads) {
                std::this_thread::yield();
            }
            instances[static_cast<std::size_t>(t)] = &Codec::msgPack();
            for (int i = 0; i < 200; ++i) {
                const Devices devices{{{"A", "B"}}, "A"};
                const Frame event = Codec::msgPack().toFrame(devices);
                // The request id i sits in the frame header, so the response payload must equal
                // the event payload for every i.
                const Frame answer = Codec::msgPack().encodeResponse(devices, i);
                if (hex(event.payload()) != expected || hex(answer.payload()) != expected ||
                    Codec::msgPack().decodeEvent(event.payload()) != Event(devices)) {
                    failures.fetch_add(1);
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    for (const Codec* instance : instances) {
        EXPECT_EQ(instance, instances.front());
    }
}

TEST(Codec, EncodedPayloadNeverOutgrowsItsFirstAllocation) {
    const Devices many{std::vector<mic::protocol::DeviceInfo>(40, {"device-id", "Device name é"}),
                       "device-id"};
    const Frame frame = Codec::msgPack().encodeResponse(many, 1);
    const auto& payload = std::get<Frame::Response>(frame.member()).payload;
    EXPECT_GE(payload.capacity(), payload.size());
    // Capacity may exceed the size by at most the size itself. The forty entries, each with a
    // non-ASCII name, must then decode back to the same value.
    EXPECT_LE(payload.capacity(), 2 * payload.size());
    EXPECT_EQ(Codec::msgPack().decodeResponse(payload), Response(many));
}

}  // namespace
