#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "mac/helper/capture/Microphone.h"

namespace mic::test {

/// Gathers the frames a microphone hands out on its capture thread, each copied as the callee must,
/// so that a test thread can wait for them. Keeps the first `keep` frames and counts the rest, so a
/// fast capture cannot fill the memory while a test looks away. Any thread.
class FrameCollector {
  public:
    explicit FrameCollector(std::size_t keep = 64) : keep_(keep) {}

    /// The callback to hand to Microphone::open; this collector must outlive the capture.
    helper::Microphone::OnFrame callback() {
        return [this](std::span<const std::uint8_t> frame) {
            add(protocol::Bytes(frame.begin(), frame.end()));
        };
    }

    /// Waits, at most `timeout`, until `count` frames have come; whether they did.
    bool waitFor(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, timeout, [this, count] { return count_ >= count; });
    }

    /// The frames kept so far, in the order they came.
    std::vector<protocol::Bytes> frames() const {
        std::lock_guard lock(mutex_);
        return frames_;
    }

    /// Every frame that came, kept or not.
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return count_;
    }

    /// The threads the frames came on, without repeats.
    std::vector<std::thread::id> threads() const {
        std::lock_guard lock(mutex_);
        return threads_;
    }

  private:
    void add(protocol::Bytes frame) {
        {
            std::lock_guard lock(mutex_);
            ++count_;
            if (frames_.size() < keep_) {
                frames_.push_back(std::move(frame));
            }
            const std::thread::id self = std::this_thread::get_id();
            if (threads_.empty() || threads_.back() != self) {
                threads_.push_back(self);
            }
        }
        arrived_.notify_all();
    }

    const std::size_t keep_;
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<protocol::Bytes> frames_;
    std::vector<std::thread::id> threads_;
    std::size_t count_ = 0;
};

}  // namespace mic::test
