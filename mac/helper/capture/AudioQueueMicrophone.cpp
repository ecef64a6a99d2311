#include "mac/helper/capture/AudioQueueMicrophone.h"

#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

#include "mac/helper/capture/ScopedCfString.h"
#include "mac/helper/exception/MicrophoneError.h"
#include "mac/helper/exception/MicrophoneException.h"

namespace mic::helper {

namespace detail {
namespace {

// Three buffers of one frame each stay queued with the audio system, so capture goes on while a
// filled buffer is being handled.
constexpr int kQueuedBuffers = 3;

constexpr std::int32_t kBytesPerSample = 2;

void check(OSStatus status) {
    if (status != 0) {
        throw MicrophoneError(MicrophoneError::CORE_AUDIO_STATUS).exception(status);
    }
}

AudioStreamBasicDescription streamDescription(const protocol::CaptureFormat& format) {
    // The values go to the audio system as they came, even a pair of negative ones that gives a
    // valid frame size: judging a format is the audio system's business, and it refuses that one.
    const auto channels = static_cast<UInt32>(format.channels);
    AudioStreamBasicDescription description{};
    description.mSampleRate = static_cast<Float64>(format.sampleRate);
    description.mFormatID = kAudioFormatLinearPCM;
    // Signed, packed, little-endian (no big-endian flag) and interleaved (no non-interleaved flag).
    description.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    description.mBytesPerPacket = kBytesPerSample * channels;
    description.mFramesPerPacket = 1;
    description.mBytesPerFrame = kBytesPerSample * channels;
    description.mChannelsPerFrame = channels;
    description.mBitsPerChannel = 16;
    description.mReserved = 0;
    return description;
}

}  // namespace

void inputCallback(void* userData, AudioQueueRef queue, AudioQueueBufferRef buffer,
                   const AudioTimeStamp* /*startTime*/, UInt32 /*packetDescriptionCount*/,
                   const AudioStreamPacketDescription* /*packetDescriptions*/) noexcept {
    if (userData == nullptr || buffer == nullptr) {
        return;
    }
    auto& context = *static_cast<CaptureContext*>(userData);
    const auto size = static_cast<std::int32_t>(buffer->mAudioDataByteSize);
    std::span<const std::uint8_t> bytes;
    if (buffer->mAudioData != nullptr && size > 0) {
        // The accumulator copies straight out of the queue's buffer (or hands a frame out of it
        // as it lies); an intermediate copy of the buffer would change nothing the callee can see.
        bytes = std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(buffer->mAudioData),
                                              static_cast<std::size_t>(size));
    }
    // Given back only after every frame the buffer completed has been handed out, and only while
    // the capture is wanted, inside the delivery that a close waits for: once the close has
    // returned, the queue never has a buffer back.
    context.deliver(bytes, [queue, buffer] { AudioQueueEnqueueBuffer(queue, buffer, 0, nullptr); });
}

}  // namespace detail

AudioQueueMicrophone::~AudioQueueMicrophone() {
    close();
    for (Abandoned& queue : abandoned_) {
        // NOTE: still refused: the queue may call back with its context at any time, so the
        // context is kept for the life of the process, a deliberate leak.
        static_cast<void>(queue.context.release());
    }
}

std::int32_t AudioQueueMicrophone::frameSamples(const protocol::CaptureFormat& format) {
    // Worked out in 64 bits to see whether the 32-bit result is exact; (rate / 1000) is at most
    // 2147483 in magnitude, so even × channels × 40 cannot overflow 64 bits.
    const std::int64_t frameBytes = static_cast<std::int64_t>(format.sampleRate / 1000) *
                                    format.channels * 20 * detail::kBytesPerSample;
    if (frameBytes < std::numeric_limits<std::int32_t>::min() ||
        frameBytes > std::numeric_limits<std::int32_t>::max()) {
        throw std::invalid_argument(
            "The format with sampleRate " + std::to_string(format.sampleRate) + " and channels " +
            std::to_string(format.channels) + " gives a frame size beyond 32 bits.");
    }
    return static_cast<std::int32_t>(frameBytes / detail::kBytesPerSample);
}

std::int32_t AudioQueueMicrophone::open(const protocol::CaptureFormat& format,
                                        const std::optional<std::string>& deviceId,
                                        OnFrame onFrame) {
    close();
    try {
        const std::int32_t samples = frameSamples(format);
        const std::int32_t frameBytes = samples * detail::kBytesPerSample;
        // Refuses a frame size of 0, a negative one and one above MAX_FRAME_SIZE, before any queue.
        context_ = std::make_unique<detail::CaptureContext>(frameBytes, std::move(onFrame));

        const AudioStreamBasicDescription description = detail::streamDescription(format);
        AudioQueueRef queue = nullptr;
        // No run loop: the audio system calls back on a thread of its own.
        const OSStatus status = AudioQueueNewInput(&description, detail::inputCallback,
                                                   context_.get(), nullptr, nullptr, 0, &queue);
        detail::check(status);
        if (queue == nullptr) {
            throw MicrophoneError(MicrophoneError::QUEUE_CREATION_FAILED).exception();
        }
        queue_ = queue;

        if (deviceId.has_value()) {
            selectDevice(*deviceId);
        }
        for (int i = 0; i < detail::kQueuedBuffers; ++i) {
            // The buffers belong to the queue and go with it.
            AudioQueueBufferRef buffer = nullptr;
            detail::check(
                AudioQueueAllocateBuffer(queue_, static_cast<UInt32>(frameBytes), &buffer));
            detail::check(AudioQueueEnqueueBuffer(queue_, buffer, 0, nullptr));
        }
        detail::check(AudioQueueStart(queue_, nullptr));
        return samples;
    } catch (...) {
        close();
        throw;
    }
}

void AudioQueueMicrophone::selectDevice(const std::string& deviceId) {
    // A NUL inside the id would cut the text the system sees and could pick another device, so
    // such an id makes no system string, like malformed UTF-8.
    detail::ScopedCfString uid(
        deviceId.find('\0') == std::string::npos
            ? CFStringCreateWithCString(nullptr, deviceId.c_str(), kCFStringEncodingUTF8)
            : nullptr);
    if (!uid) {
        throw MicrophoneError(MicrophoneError::DEVICE_NOT_FOUND).exception(deviceId);
    }
    CFStringRef reference = uid.get();
    // `uid` releases the string whatever the status.
    detail::check(AudioQueueSetProperty(queue_, kAudioQueueProperty_CurrentDevice, &reference,
                                        sizeof reference));
}

void AudioQueueMicrophone::close() noexcept {
    // Queues whose dispose was refused before get another chance first.
    std::erase_if(abandoned_, [](const Abandoned& queue) {
        return AudioQueueDispose(queue.queue, true) == noErr;
    });
    if (queue_ != nullptr) {
        // With immediate true both are synchronous: when they succeed, the queue calls back no
        // more and its buffers are gone. A callback that the stop itself makes still delivers
        // (the last, partial buffer); only then is the capture closed to its queue.
        AudioQueueStop(queue_, true);
        context_->close();
        if (AudioQueueDispose(queue_, true) != noErr) {
            // NOTE: the audio system keeps a queue it would not dispose, and that queue may call
            // back at any time with this context as its user data. The context is closed, so such
            // a call hands nothing on and gives no buffer back; it lives until a later close gets
            // the queue disposed, or for the life of the process.
            try {
                abandoned_.push_back({queue_, std::move(context_)});
            } catch (...) {
                static_cast<void>(context_.release());
            }
        }
        queue_ = nullptr;
    }
    context_.reset();
}

}  // namespace mic::helper
