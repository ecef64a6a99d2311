#include "tools/mic-peer/ReplacingFile.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "mac/io/UniqueFd.h"

namespace mic::tools {

namespace detail {

/// The mode a file made now would get: 0666 less the process's umask.
mode_t newFileMode() {
    // NOTE: the umask can only be read by setting it; mic-peer makes no files on other threads.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace detail

ReplacingFile::ReplacingFile(std::filesystem::path target) : target_(std::move(target)) {
    const std::filesystem::path folder = target_.parent_path();
    std::string pattern = (folder / ("." + target_.filename().string() + ".XXXXXX")).string();
    io::UniqueFd fd(::mkstemp(pattern.data()));
    if (!fd) {
        fail("cannot create");
    }
    temporary_ = pattern;
    if (::fchmod(fd.get(), detail::newFileMode()) != 0 ||
        (stream_ = ::fdopen(fd.get(), "wb")) == nullptr) {
        fail("cannot create");
    }
    fd.release();  // The stream owns it now.
}

ReplacingFile::~ReplacingFile() {
    if (stream_ != nullptr) {
        std::fclose(stream_);
        std::remove(temporary_.c_str());
    }
}

void ReplacingFile::commit() {
    if (stream_ == nullptr) {
        throw std::logic_error("ReplacingFile::commit called twice");
    }
    if (std::fflush(stream_) != 0 || ::fsync(::fileno(stream_)) != 0) {
        fail("cannot write");
    }
    std::FILE* stream = std::exchange(stream_, nullptr);
    if (std::fclose(stream) != 0 || std::rename(temporary_.c_str(), target_.c_str()) != 0) {
        const int error = errno;
        std::remove(temporary_.c_str());
        errno = error;
        fail("cannot write");
    }
}

void ReplacingFile::fail(const char* what) {
    throw std::runtime_error(std::string(what) + " " + target_.string() + ": " +
                             std::strerror(errno));
}

}  // namespace mic::tools
