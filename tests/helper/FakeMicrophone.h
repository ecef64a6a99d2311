#pragma once

// Capture without an audio system, for tests of what the session does with capture.

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "mac/helper/capture/Microphone.h"
#include "mac/protocol/audio/CaptureFormat.h"
#include "mac/protocol/frame/Frame.h"

namespace mic::test {

/// Capture as the session sees it, without an audio system: records every open and close, and
/// lets the test play the audio thread. Each open returns the next planned outcome (960 samples
/// when none is planned). Any thread.
class FakeMicrophone final : public helper::Microphone {
  public:
    struct Opening {
        protocol::CaptureFormat format;
        std::optional<std::string> deviceId;
    };

    /// The next open that has no earlier plan runs `outcome`: returns its frame size, or throws.
    void plan(std::function<std::int32_t()> outcome) {
        const std::lock_guard lock(mutex_);
        outcomes_.push_back(std::move(outcome));
    }

    std::int32_t open(const protocol::CaptureFormat& format,
                      const std::optional<std::string>& deviceId, OnFrame onFrame) override {
        std::function<std::int32_t()> outcome;
        {
            const std::lock_guard lock(mutex_);
            openings_.push_back({format, deviceId});
            running_ = false;
            onFrame_ = nullptr;
            if (!outcomes_.empty()) {
                outcome = std::move(outcomes_.front());
                outcomes_.pop_front();
            }
        }
        const std::int32_t frameSamples = outcome ? outcome() : 960;
        const std::lock_guard lock(mutex_);
        running_ = true;
        onFrame_ = std::move(onFrame);
        return frameSamples;
    }

    void close() override {
        const std::lock_guard lock(mutex_);
        ++closes_;
        running_ = false;
        onFrame_ = nullptr;
    }

    /// Hands `samples` to the running capture's frame callback on the calling thread, as the
    /// audio queue's thread does; the callback sees them where they lie. False when no capture
    /// runs.
    bool capture(std::span<const std::uint8_t> samples) {
        OnFrame onFrame;
        {
            const std::lock_guard lock(mutex_);
            onFrame = onFrame_;
        }
        if (!onFrame) {
            return false;
        }
        onFrame(samples);
        return true;
    }

    std::vector<Opening> openings() const {
        const std::lock_guard lock(mutex_);
        return openings_;
    }
    int closes() const {
        const std::lock_guard lock(mutex_);
        return closes_;
    }
    bool running() const {
        const std::lock_guard lock(mutex_);
        return running_;
    }

  private:
    mutable std::mutex mutex_;
    std::deque<std::function<std::int32_t()>> outcomes_;
    std::vector<Opening> openings_;
    int closes_ = 0;
    bool running_ = false;
    OnFrame onFrame_;
};

}  // namespace mic::test
