#include "tools/mic-peer/OutputFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace mic::tools {

namespace detail {

/// How many links are followed before the chain counts as a loop, as the system counts them.
constexpr int kMaxLinks = 40;

/// The mode a file made now would get: 0666 less the process's umask.
mode_t newFileMode() {
    // NOTE: the umask can only be read by setting it; mic-peer makes no files on other threads.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

/// What `path` finally names: links followed one by one, each relative link from the link's own
/// folder, as `open` follows them; and its status, none when nothing is there (a new name, or the
/// name a dangling link gives). Returns none with errno set when a link cannot be read or the
/// chain loops.
std::optional<std::filesystem::path> followLinks(std::filesystem::path path,
                                                 std::optional<struct stat>& status) {
    for (int links = 0;; ++links) {
        struct stat found {};
        if (::lstat(path.c_str(), &found) != 0) {
            // Whatever keeps the name from being read keeps it from being made too, and making
            // it says why.
            status.reset();
            return path;
        }
        if (!S_ISLNK(found.st_mode)) {
            status = found;
            return path;
        }
        if (links == kMaxLinks) {
            errno = ELOOP;
            return std::nullopt;
        }
        std::error_code error;
        const std::filesystem::path text = std::filesystem::read_symlink(path, error);
        if (error) {
            errno = error.value();
            return std::nullopt;
        }
        path = text.is_absolute() ? text : path.parent_path() / text;
    }
}

/// Gives the temporary file `fd` what the file it replaces had, or what a new file gets: mkstemp
/// makes it private to its owner. Returns false with errno set when that fails.
bool takeOver(int fd, const std::optional<struct stat>& old) {
    if (!old) {
        return ::fchmod(fd, newFileMode()) == 0;
    }
    // The group first: giving a file away may clear permission bits. Only the owner's choice of
    // its groups is allowed to fail.
    if (::fchown(fd, static_cast<uid_t>(-1), old->st_gid) != 0 && errno != EPERM) {
        return false;
    }
    // Without set-id bits, which the new file's owner, maybe another, may not carry over.
    return ::fchmod(fd, old->st_mode & 0777) == 0;
}

/// How long the wait for a FIFO's reader sleeps between tries: short beside a person's Ctrl-C.
constexpr auto kReaderPoll = std::chrono::milliseconds(25);

/// Makes the reads and writes of `fd` wait again. Returns false with errno set when that fails.
bool blocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags != -1 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

}  // namespace detail

OutputFile::OutputFile(std::filesystem::path path, const std::function<bool()>& stopped)
    : path_(std::move(path)) {
    std::optional<struct stat> status;
    const std::optional<std::filesystem::path> target = detail::followLinks(path_, status);
    if (!target) {
        fail("cannot open");
    }
    target_ = *target;
    if (!status || S_ISREG(status->st_mode)) {
        replace(status);
    } else {
        openInPlace(S_ISFIFO(status->st_mode), stopped);
    }
}

OutputFile::~OutputFile() {
    if (stream_ != nullptr) {
        std::fclose(stream_);
        if (!temporary_.empty()) {
            std::remove(temporary_.c_str());
        }
    }
}

void OutputFile::replace(const std::optional<struct stat>& old) {
    // A rename would replace a file the user may not write: refuse it as opening it would.
    if (old && ::access(target_.c_str(), W_OK) != 0) {
        fail("cannot open");
    }
    const std::filesystem::path folder = target_.parent_path();
    std::string pattern = (folder / ("." + target_.filename().string() + ".XXXXXX")).string();
    io::UniqueFd fd(::mkstemp(pattern.data()));
    if (!fd) {
        fail("cannot create");
    }
    if (!detail::takeOver(fd.get(), old) || !openStream(fd)) {
        const int error = errno;
        fd.reset();
        std::remove(pattern.c_str());
        errno = error;
        fail("cannot create");
    }
    temporary_ = pattern;
}

void OutputFile::openInPlace(bool fifo, const std::function<bool()>& stopped) {
    // A device or a FIFO is written as it is: no truncation, no temporary file, nothing created.
    const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC;
    // A writer's open of a FIFO waits for a reader, deaf to the signals mic-peer keeps blocked.
    // Without blocking it fails at once until a reader comes, so the wait can end between tries.
    io::UniqueFd fd(::open(target_.c_str(), flags | (fifo ? O_NONBLOCK : 0)));
    while (fifo && !fd && errno == ENXIO) {
        if (stopped()) {
            throw Stopped("stopped waiting for a reader of " + path_.string());
        }
        std::this_thread::sleep_for(detail::kReaderPoll);
        fd.reset(::open(target_.c_str(), flags | O_NONBLOCK));
    }
    // Once the reader is there, writes wait for it as they would have.
    if (!fd || (fifo && !detail::blocking(fd.get())) || !openStream(fd)) {
        fail("cannot open");
    }
}

bool OutputFile::openStream(io::UniqueFd& fd) {
    stream_ = ::fdopen(fd.get(), "wb");
    if (stream_ == nullptr) {
        return false;
    }
    fd.release();  // The stream closes it now.
    return true;
}

void OutputFile::commit() {
    if (stream_ == nullptr) {
        throw std::logic_error("OutputFile::commit called twice");
    }
    const bool replaces = !temporary_.empty();
    // A device or a FIFO has no disk to sync to (fsync fails on a FIFO).
    if (std::fflush(stream_) != 0 || (replaces && ::fsync(::fileno(stream_)) != 0)) {
        fail("cannot write");
    }
    std::FILE* stream = std::exchange(stream_, nullptr);
    if (std::fclose(stream) != 0 ||
        (replaces && std::rename(temporary_.c_str(), target_.c_str()) != 0)) {
        const int error = errno;
        if (replaces) {
            std::remove(temporary_.c_str());
        }
        errno = error;
        fail("cannot write");
    }
}

void OutputFile::fail(const char* what) const {
    throw std::runtime_error(std::string(what) + " " + path_.string() + ": " +
                             std::strerror(errno));
}

}  // namespace mic::tools
