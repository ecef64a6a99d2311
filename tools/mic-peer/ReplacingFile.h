#pragma once

#include <cstdio>
#include <filesystem>

namespace mic::tools {

/// A file written under a temporary name beside its target and renamed onto the target only when
/// committed, so that the target holds either what it held before or the whole new content, never
/// a file cut short. Uncommitted, the temporary file is removed when the object is destroyed.
///
///     ReplacingFile file("capture.wav");  // makes ".capture.wav.XXXXXX" beside it
///     std::fwrite(bytes, 1, size, file.stream());
///     file.commit();                      // capture.wav is replaced now
///
/// The new file gets the mode a new file gets (0666 less the umask). One thread uses it. Owns
/// the temporary file and its stream.
class ReplacingFile {
  public:
    /// Makes the temporary file beside `target`. Throws std::runtime_error naming `target` when
    /// it cannot be made.
    explicit ReplacingFile(std::filesystem::path target);
    ~ReplacingFile();

    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    /// The stream to write to; null once committed.
    std::FILE* stream() const { return stream_; }

    /// The file that `commit` replaces.
    const std::filesystem::path& target() const { return target_; }

    /// Flushes the content to the disk, closes the stream and renames the file onto the target.
    /// Throws std::runtime_error naming the target when any step fails (the temporary file is
    /// then removed), std::logic_error when called twice.
    void commit();

  private:
    [[noreturn]] void fail(const char* what);

    std::filesystem::path target_;
    std::filesystem::path temporary_;
    std::FILE* stream_ = nullptr;
};

}  // namespace mic::tools
