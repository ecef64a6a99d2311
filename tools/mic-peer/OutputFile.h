#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>

#include "mac/io/UniqueFd.h"

namespace mic::tools {

/// The file a recording goes to, written where `cp` or a shell's `>` would write, but never left
/// cut short where that can be helped:
///
/// - A regular file, or a name that does not exist yet, is written under a temporary name beside
///   it and renamed onto it only when committed, so that it holds either what it held before or
///   the whole new content. A symbolic link is followed to the file it finally names, and that
///   file is the one replaced: the link stays. The new file keeps the old one's permissions (and
///   its group, where the user may give it that group); a file under a new name gets 0666 less
///   the umask. A file the user may not write is refused, as `cp` refuses it.
/// - Anything else (a character device, a FIFO) is opened and written in place, as it is: nothing
///   is made beside it. A FIFO is opened once it has a reader, or not at all when the caller says
///   to stop waiting.
///
///     OutputFile file("capture.wav");  // makes ".capture.wav.XXXXXX" beside it
///     std::fwrite(bytes, 1, size, file.stream());
///     file.commit();                   // capture.wav is replaced now
///
/// Uncommitted, a temporary file is removed when the object is destroyed. One thread uses it.
/// Owns the temporary file and the stream.
class OutputFile {
  public:
    /// What the constructor throws when `stopped` ends its wait for a FIFO's reader.
    struct Stopped : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    /// Makes the temporary file beside the target, or opens the target in place. On a FIFO it
    /// waits for a reader, as every writer's open does, and asks `stopped` every few tens of
    /// milliseconds whether to give up. Throws std::runtime_error naming `path` when the file
    /// cannot be made or opened, Stopped when `stopped` ended the wait.
    explicit OutputFile(
        std::filesystem::path path, const std::function<bool()>& stopped = [] { return false; });
    ~OutputFile();

    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    /// The stream to write to; null once committed.
    std::FILE* stream() const { return stream_; }

    /// Flushes the content (to the disk, for a file that is replaced), closes the stream and
    /// renames the temporary file onto the target. Throws std::runtime_error naming the path when
    /// any step fails (the temporary file is then removed), std::logic_error when called twice.
    void commit();

  private:
    void replace(const std::optional<struct stat>& old);
    void openInPlace(bool fifo, const std::function<bool()>& stopped);
    /// Opens the stream over `fd` and hands the descriptor to it; false (errno set, `fd` kept) when
    /// the stream cannot be made.
    bool openStream(io::UniqueFd& fd);
    [[noreturn]] void fail(const char* what) const;

    /// As the user named it, for messages.
    std::filesystem::path path_;
    /// What is written or replaced: `path_` with every link followed.
    std::filesystem::path target_;
    /// Empty when the target is written in place.
    std::filesystem::path temporary_;
    std::FILE* stream_ = nullptr;
};

}  // namespace mic::tools
