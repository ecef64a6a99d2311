#pragma once

// The capture format the tests ask audio queues for, written out field by field as a caller of the
// Audio Queue services does:
//
//     const AudioStreamBasicDescription format = mic::test::pcm16(48000, 1);
//     AudioQueueNewInput(&format, callback, nullptr, nullptr, nullptr, 0, &queue);
//
// Header-only; any test that runs on the stand-in may use it.

#include <AudioToolbox/AudioToolbox.h>

namespace mic::test {

/// Interleaved, packed, signed 16-bit linear PCM at `rate` with `channels` channels.
inline AudioStreamBasicDescription pcm16(double rate, UInt32 channels) {
    AudioStreamBasicDescription format{};
    format.mSampleRate = rate;
    format.mFormatID = kAudioFormatLinearPCM;
    format.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    format.mBytesPerPacket = 2 * channels;
    format.mFramesPerPacket = 1;
    format.mBytesPerFrame = 2 * channels;
    format.mChannelsPerFrame = channels;
    format.mBitsPerChannel = 16;
    return format;
}

}  // namespace mic::test
