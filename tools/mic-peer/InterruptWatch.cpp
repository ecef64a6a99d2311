#include "tools/mic-peer/InterruptWatch.h"

#include <pthread.h>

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
    // NOTE: sigwait has no time-out (and the timed wait is Linux's alone), so the watcher is woken
    // by one of its own signals, sent to its thread alone, after `ending_` tells it to stop.
    ending_.store(true);
    ::pthread_kill(watcher_.native_handle(), SIGHUP);
    watcher_.join();
}

void InterruptWatch::watch() {
    for (;;) {
        int signal = 0;
        if (::sigwait(&signals_, &signal) != 0) {
            continue;
        }
        if (ending_.load()) {
            return;
        }
        requested_.store(true);
        const std::lock_guard lock(mutex_);
        if (action_) {
            action_();
        }
    }
}

}  // namespace mic::tools
