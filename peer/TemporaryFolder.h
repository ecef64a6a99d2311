#pragma once

#include <filesystem>
#include <string>

namespace mic::peer {

/// A private folder (mode 0700, made by mkdtemp under the system's temporary directory, which
/// TMPDIR may name) that is removed with everything in it when the object is destroyed.
///
///     TemporaryFolder folder("mic-peer");
///     std::filesystem::path token = folder / "token";
///
/// One thread uses it. Owns the folder.
class TemporaryFolder {
  public:
    /// Makes the folder, named `prefix` followed by a dash and six random characters. Throws
    /// std::system_error naming the temporary directory when it cannot be made.
    explicit TemporaryFolder(const std::string& prefix);
    ~TemporaryFolder();

    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    /// The folder.
    const std::filesystem::path& path() const { return path_; }

    /// The path of `name` in the folder, whether it exists or not.
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

}  // namespace mic::peer
