/*
 * Simulates the helper's AppKit and AVFoundation state behind one mutex: activation, running flag,
 * authorisation, prompt answer and counts, and opened URLs. Each access request runs its
 * completion on a detached thread. A prompt (status 0) first waits there for the answer's delay,
 * or for Never until a reset, then sets the status to authorized or denied. reset() raises a
 * generation so pending completions see they were dropped, waits until the pending count falls to
 * the caller's own share, then restores the state.
 */
#include "CocoaModel.h"

#include <chrono>
#include <string_view>
#include <thread>
#include <utility>

namespace standin::detail {

namespace {

constexpr std::intptr_t kNotDetermined = 0;
constexpr std::intptr_t kDenied = 2;
constexpr std::intptr_t kAuthorized = 3;

/// Whether the calling thread runs a completion.
thread_local bool inCompletion = false;

/// Whether `address` makes a URL: not empty, and only characters a URL may hold (no blanks, no
/// control or non-ASCII characters), with every '%' starting an escape.
bool isUrl(std::string_view address) {
    // For example "a%2Fb" passes, "a%2" fails because the escape runs past the end, and "a b"
    // fails on the blank.
    constexpr std::string_view allowed =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~:/?#[]@!$&'()*+,;=%";
    const auto hex = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };
    if (address.empty()) {
        return false;
    }
    for (std::size_t i = 0; i < address.size(); ++i) {
        if (allowed.find(address[i]) == std::string_view::npos) {
            return false;
        }
        if (address[i] == '%' &&
            (i + 2 >= address.size() || !hex(address[i + 1]) || !hex(address[i + 2]))) {
            return false;
        }
    }
    return true;
}

}  // namespace

void CocoaModel::reset(std::intptr_t status, const PromptAnswer& answer) {
    std::unique_lock lock(mutex_);
    ++generation_;
    // Wakes prompts waiting for their answer, so they see the new generation and give up.
    changed_.notify_all();
    // A reset called from inside a completion counts that completion as its own and waits only for
    // the others; its own cannot finish before reset returns, so waiting for 0 would never end.
    const std::size_t own = inCompletion ? 1 : 0;
    changed_.wait(lock, [&] { return pending_ == own; });
    // The state is restored only after every other completion is done, so none of them can write
    // the old status over the new one.
    policy_.reset();
    activations_ = 0;
    running_ = false;
    status_ = status;
    answer_ = answer;
    prompts_ = 0;
    urls_.clear();
    openAttempts_ = 0;
    openFails_ = false;
}

void CocoaModel::setActivationPolicy(std::intptr_t policy) {
    std::lock_guard lock(mutex_);
    policy_ = policy;
}

std::optional<std::intptr_t> CocoaModel::activationPolicy() const {
    std::lock_guard lock(mutex_);
    return policy_;
}

void CocoaModel::activate() {
    std::lock_guard lock(mutex_);
    ++activations_;
}

std::size_t CocoaModel::activations() const {
    std::lock_guard lock(mutex_);
    return activations_;
}

void CocoaModel::markRunning() {
    std::lock_guard lock(mutex_);
    running_ = true;
}

bool CocoaModel::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

void CocoaModel::setStatus(std::intptr_t status) {
    std::lock_guard lock(mutex_);
    status_ = status;
}

std::intptr_t CocoaModel::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

void CocoaModel::setAnswer(const PromptAnswer& answer) {
    std::lock_guard lock(mutex_);
    answer_ = answer;
}

PromptAnswer CocoaModel::answer() const {
    std::lock_guard lock(mutex_);
    return answer_;
}

std::size_t CocoaModel::prompts() const {
    std::lock_guard lock(mutex_);
    return prompts_;
}

std::size_t CocoaModel::pendingCompletions() const {
    std::lock_guard lock(mutex_);
    return pending_;
}

void CocoaModel::request(std::function<void(bool granted)> completion) {
    std::lock_guard lock(mutex_);
    const bool prompted = status_ == kNotDetermined;
    if (prompted) {
        ++prompts_;
    }
    // Counted before the thread starts, so a reset that runs at once already waits for this
    // completion.
    ++pending_;
    // Detached: reset() waits for the pending count instead, which drops to 0 only when the
    // thread has nothing left to do but end.
    std::thread([this, completion = std::move(completion), prompted, answer = answer_,
                 generation = generation_]() mutable {
        // The answer and the generation are captured at request time, so a later setAnswer does
        // not change this prompt, and complete can tell whether a reset came in between.
        complete(std::move(completion), prompted, answer, generation);
    }).detach();
}

void CocoaModel::complete(std::function<void(bool)> completion, bool prompted, PromptAnswer answer,
                          std::uint64_t generation) {
    std::unique_lock lock(mutex_);
    // Without a prompt, granted reflects the status when this thread runs, not when request was
    // called.
    bool granted = status_ == kAuthorized;
    if (prompted) {
        const auto dropped = [&] {
            return generation_ != generation;
        };
        if (answer.kind == PromptAnswer::Kind::Never) {
            // A Never answer waits only for a reset.
            changed_.wait(lock, dropped);
        } else {
            // Returns when the delay passes or a reset changes the generation; a delay of 0
            // answers at once.
            changed_.wait_until(lock, std::chrono::steady_clock::now() + answer.delay, dropped);
        }
        // The status is written only if no reset came, so a reset's status is never overwritten by
        // an old prompt.
        if (!dropped()) {
            granted = answer.kind == PromptAnswer::Kind::Grant;
            status_ = granted ? kAuthorized : kDenied;
        }
    }
    if (generation_ == generation) {
        // The completion runs without the lock, so it may call back into the model, even reset,
        // without deadlock; inCompletion marks this thread for reset.
        lock.unlock();
        inCompletion = true;
        completion(granted);
        inCompletion = false;
        // The completion and what it captured are destroyed before pending_ drops, so reset never
        // returns while they are still being released.
        completion = nullptr;
        lock.lock();
    } else {
        // A dropped completion is never called, only released.
        lock.unlock();
        completion = nullptr;
        lock.lock();
    }
    // The last step under the lock: once pending_ drops, reset may go on, and this thread touches
    // nothing more of the model.
    --pending_;
    changed_.notify_all();
}

void CocoaModel::open(const std::string& address) {
    // An address that does not make a URL is ignored entirely and is not counted as an attempt.
    if (!isUrl(address)) {
        return;
    }
    std::lock_guard lock(mutex_);
    ++openAttempts_;
    // With openFails_ set, the attempt is counted but the URL is not recorded.
    if (!openFails_) {
        urls_.push_back(address);
    }
}

std::vector<std::string> CocoaModel::openedUrls() const {
    std::lock_guard lock(mutex_);
    return urls_;
}

std::size_t CocoaModel::openAttempts() const {
    std::lock_guard lock(mutex_);
    return openAttempts_;
}

void CocoaModel::setOpenFails(bool fails) {
    std::lock_guard lock(mutex_);
    openFails_ = fails;
}

}  // namespace standin::detail
