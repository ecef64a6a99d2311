#pragma once

// The microphone authorisation without a system, for tests of what the session does with it.

#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "mac/helper/permission/MicrophoneAccess.h"
#include "mac/protocol/message/status/AuthStatus.h"

namespace mic::test {

/// The authorisation as the session sees it, without a system: a settable status, prompts that
/// wait until the test answers them, and a count of settings requests. Any thread.
class FakeAccess final : public helper::MicrophoneAccess {
  public:
    explicit FakeAccess(protocol::AuthStatus status = protocol::AuthStatus::AUTHORIZED)
        : status_(status) {}

    protocol::AuthStatus status() const override {
        const std::lock_guard lock(mutex_);
        return status_;
    }

    void request(OnResult onResult) const override {
        protocol::AuthStatus now;
        {
            const std::lock_guard lock(mutex_);
            if (status_ == protocol::AuthStatus::NOT_DETERMINED) {
                waiting_.push_back(std::move(onResult));
                return;
            }
            now = status_;
        }
        onResult(now);
    }

    void settings() const override {
        const std::lock_guard lock(mutex_);
        ++settings_;
    }

    void setStatus(protocol::AuthStatus status) {
        const std::lock_guard lock(mutex_);
        status_ = status;
    }

    /// The user answers every prompt shown so far: the status becomes `status`, and each waiting
    /// callback runs with it on a thread of its own, as the system's completion does. Returns once
    /// they have run.
    void answer(protocol::AuthStatus status) {
        std::vector<OnResult> waiting;
        {
            const std::lock_guard lock(mutex_);
            status_ = status;
            waiting.swap(waiting_);
        }
        std::thread completion([&waiting, this] {
            for (const OnResult& onResult : waiting) {
                onResult(this->status());
            }
        });
        completion.join();
    }

    std::size_t waitingPrompts() const {
        const std::lock_guard lock(mutex_);
        return waiting_.size();
    }
    int settingsRequests() const {
        const std::lock_guard lock(mutex_);
        return settings_;
    }

  private:
    mutable std::mutex mutex_;
    protocol::AuthStatus status_;
    mutable std::vector<OnResult> waiting_;
    mutable int settings_ = 0;
};

}  // namespace mic::test
