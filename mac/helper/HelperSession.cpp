#include "mac/helper/HelperSession.h"

#include <unistd.h>

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <variant>

#include "mac/helper/exception/MicrophoneException.h"
#include "mac/protocol/exception/ProtocolException.h"
#include "mac/protocol/message/Event.h"
#include "mac/protocol/message/Response.h"
#include "mac/protocol/message/status/AuthStatus.h"
#include "mac/protocol/message/wire/Codec.h"
#include "mac/support/Overloaded.h"

namespace mic::helper {

namespace {

/// Whatever ends the session, device listening stops first and capture closes second, from the
/// moment Hello has been queued: both run here, on the session queue, also while an exception
/// leaves `run`.
class SessionCleanUp {
  public:
    SessionCleanUp(DeviceListing& deviceListing, Microphone& microphone)
        : deviceListing_(deviceListing), microphone_(microphone) {}
    ~SessionCleanUp() {
        deviceListing_.stopListening();
        microphone_.close();
    }
    SessionCleanUp(const SessionCleanUp&) = delete;
    SessionCleanUp& operator=(const SessionCleanUp&) = delete;

  private:
    DeviceListing& deviceListing_;
    Microphone& microphone_;
};

}  // namespace

class HelperSession::Reply {
  public:
    Reply(FrameSink& writer, std::int32_t requestId) : writer_(&writer), requestId_(requestId) {}

    void operator()(const protocol::Response& response) const {
        writer_->send(protocol::encodeResponse(response, requestId_));
    }

  private:
    FrameSink* writer_;
    std::int32_t requestId_;
};

HelperSession::HelperSession(std::string token, protocol::FrameReader reader, FrameSink& writer,
                             const MicrophoneAccess& access, Microphone& microphone,
                             DeviceListing& deviceListing)
    : token_(std::move(token)),
      reader_(reader),
      writer_(writer),
      access_(access),
      microphone_(microphone),
      deviceListing_(deviceListing) {}

protocol::Devices HelperSession::devices() const {
    return deviceListing_.devices();
}

void HelperSession::run() {
    const SessionCleanUp cleanUp(deviceListing_, microphone_);
    writer_.send(protocol::toFrame(protocol::Event(
        protocol::Event::Hello{token_, static_cast<std::int32_t>(::getpid()), /*version=*/1})));
    deviceListing_.startListening([this] {
        try {
            // This thread must never wait, and nothing holds the system's notifications back, so a
            // peer that stops reading would otherwise pile up one list per notification for ever.
            writer_.sendReplaceable(protocol::toFrame(protocol::Event(devices())));
        } catch (const protocol::ProtocolException&) {
            // NOTE: a list too large for one frame cannot be sent, and this thread cannot end the
            // session; the event is dropped. A device-list request ends the session instead.
        }
    });
    for (;;) {
        // A peer that sends faster than it reads would otherwise fill the writer's queue with
        // answers and echoes: the next frame is read only once the queue has room, and the peer's
        // own sends wait in its connection meanwhile.
        writer_.awaitRoom();
        const std::optional<protocol::Frame> frame = reader_.read();
        if (!frame) {
            break;
        }
        std::visit(Overloaded{
                       [this](const protocol::Frame::Request& request) { dispatch(request); },
                       [this](const protocol::Frame::Ping& ping) { writer_.send(ping); },
                       [](const protocol::Frame::Response&) {},
                       [](const protocol::Frame::Event&) {},
                       [](const protocol::Frame::Audio&) {},
                   },
                   frame->member());
    }
}

void HelperSession::dispatch(const protocol::Frame::Request& frame) {
    const protocol::Request request = protocol::decodeRequest(frame.payload);
    const Reply reply(writer_, frame.requestId);
    std::visit(Overloaded{
                   [this, &reply](const protocol::Request::Permission& permissionRequest) {
                       permission(permissionRequest, reply);
                   },
                   [this, &reply](const protocol::Request::OpenSettings&) {
                       access_.settings();
                       reply(protocol::Response::SettingsOpened{});
                   },
                   [this, &reply](const protocol::Request::ListDevices&) { reply(devices()); },
                   [this, &reply](const protocol::Request::Open& openRequest) {
                       open(openRequest, reply);
                   },
                   [this, &reply](const protocol::Request::Close&) {
                       microphone_.close();
                       reply(protocol::Response::Closed{});
                   },
               },
               request.member());
}

void HelperSession::permission(const protocol::Request::Permission& request, const Reply& reply) {
    if (request.prompt) {
        // NOTE: an answer that comes later, from the permission completion thread, is sent without
        // waiting for room. It stays bounded all the same: there is one per prompting request, and
        // requests are read only while the writer has room (`awaitRoom` in `run`), so once answers
        // fill the queue no further request is read. Beyond the bound wait at most the answers of
        // the prompts that were already open, each for a request the peer itself sent and that
        // already holds the helper's memory for its completion until the user answers.
        access_.request([reply](protocol::AuthStatus status) {
            reply(protocol::Response::Permission{status});
        });
    } else {
        reply(protocol::Response::Permission{access_.status()});
    }
}

void HelperSession::open(const protocol::Request::Open& request, const Reply& reply) {
    const protocol::AuthStatus status = access_.status();
    if (status != protocol::AuthStatus::AUTHORIZED) {
        reply(protocol::Response::Failure{
            protocol::FailureCode::PERMISSION_DENIED,
            "Microphone access is " + std::string(protocol::name(status)) + "."});
        return;
    }
    std::int32_t frameSamples = 0;
    try {
        // The frame is handed on as it lies in capture's memory; the writer copies it once.
        frameSamples = microphone_.open(request.format, request.deviceId,
                                        [writer = &writer_](std::span<const std::uint8_t> samples) {
                                            writer->sendAudio(samples);
                                        });
    } catch (const MicrophoneException& failure) {
        reply(protocol::Response::Failure{failure.error().failureCode(), failure.message()});
        return;
    }
    reply(protocol::Response::Opened{request.format, frameSamples});
}

}  // namespace mic::helper
