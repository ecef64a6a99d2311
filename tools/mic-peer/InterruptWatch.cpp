#include "tools/mic-peer/InterruptWatch.h"

#include <cerrno>
#include <ctime>
#include <system_error>
#include <utility>

namespace mic::tools {

InterruptWatch::Registration::Registration(InterruptWatch& watch, std::function<void()> action)
    : watch_(watch) {
    const std::lock_guard lock(watch_.mutex_);
    watch_.action_ = std::move(action);
}

InterruptWatch::Registration::~Registration() {
    const std::lock_guard lock(watch_.mutex_);
    watch_.action_ = nullptr;
}

InterruptWatch::InterruptWatch() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    sigaddset(&signals_, SIGHUP);
    const int error = ::pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    if (error != 0) {
        throw std::system_error(error, std::generic_category(), "pthread_sigmask");
    }
    watcher_ = std::thread([this] { watch(); });
}

InterruptWatch::~InterruptWatch() {
    ending_.store(true);
    watcher_.join();
}

void InterruptWatch::watch() {
    // NOTE: a timed wait rather than sigwait, so that the destructor can end the thread without
    // sending a signal of its own.
    const timespec slice{0, 50'000'000};
    while (!ending_.load()) {
        const int signal = ::sigtimedwait(&signals_, nullptr, &slice);
        if (signal < 0) {
            continue;  // EAGAIN: the slice is over; EINTR: try again.
        }
        requested_.store(true);
        const std::lock_guard lock(mutex_);
        if (action_) {
            action_();
        }
    }
}

}  // namespace mic::tools
