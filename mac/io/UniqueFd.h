#pragma once

// The one owner of a file descriptor (a socket, a pipe's end, an open file): it closes the
// descriptor when it goes, so an early return or an exception cannot leak it.
//
//     io::UniqueFd socket(::socket(AF_INET, SOCK_STREAM, 0));
//     if (!socket) { ... }  // the system refused; errno tells why
//     ::connect(socket.get(), ...);
//     return socket.release();  // handed on: no longer closed here

namespace mic::io {

/// Owns one descriptor, or none (-1), and closes it when destroyed, reset or assigned over. Moves,
/// never copies. Not thread-safe: one owner at a time, and no close while another thread still
/// uses the descriptor.
class UniqueFd {
  public:
    /// Owns nothing.
    UniqueFd() = default;

    /// Takes over `fd`; a negative `fd` (a failed call's result) owns nothing.
    explicit UniqueFd(int fd) : fd_(fd < 0 ? -1 : fd) {}

    ~UniqueFd() { reset(); }

    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    /// The descriptor, still owned here; -1 when none.
    int get() const { return fd_; }

    /// Whether a descriptor is owned.
    explicit operator bool() const { return fd_ >= 0; }

    /// Gives the descriptor up without closing it and returns it; the caller closes it.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

    /// Closes the descriptor owned, if any (the result is ignored: a close is never repeated, since
    /// the number may already be another's), then takes over `fd`.
    void reset(int fd = -1);

  private:
    int fd_ = -1;
};

}  // namespace mic::io
