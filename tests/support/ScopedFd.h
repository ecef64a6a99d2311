#pragma once

// Owning a descriptor in a test:
//
//     mic::test::ScopedFd listener(::socket(AF_INET, SOCK_STREAM, 0));
//
// Header-only; any test may use it.

#include <unistd.h>

#include <utility>

namespace mic::test {

/// Closes a descriptor when it goes out of scope, unless it was released first.
class ScopedFd {
  public:
    explicit ScopedFd(int fd = -1) : fd_(fd) {}
    ~ScopedFd() { reset(); }
    ScopedFd(ScopedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    ScopedFd& operator=(ScopedFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ScopedFd(const ScopedFd&) = delete;
    ScopedFd& operator=(const ScopedFd&) = delete;

    int get() const { return fd_; }

    /// Gives the descriptor up without closing it (someone else closes it).
    int release() { return std::exchange(fd_, -1); }

    /// Closes the descriptor now.
    void reset() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

  private:
    int fd_;
};

}  // namespace mic::test
