#pragma once

#include <filesystem>
#include <string>

#include "peer/TemporaryFolder.h"

namespace mic::tools {

/// A fresh session token in a file that only its user can read (mode 0600), inside a private
/// TemporaryFolder (mode 0700, under the system's temporary directory) that is removed with
/// everything in it when the object is destroyed. The token never appears in any message.
///
///     TokenFolder tokens;
///     HelperProcess helper(path, {"--port", port, "--token-file", tokens.file().string()});
///     if (hello.token != tokens.token()) ...
///
/// One thread uses it. Owns the folder.
class TokenFolder {
  public:
    /// Makes the folder and writes a new random token into its file "token". Throws
    /// std::system_error when the folder or the file cannot be made or the system has no
    /// randomness to give.
    TokenFolder();

    TokenFolder(const TokenFolder&) = delete;
    TokenFolder& operator=(const TokenFolder&) = delete;

    /// The token: 64 lower-case hex digits.
    const std::string& token() const { return token_; }

    /// The token file's path, for the helper's --token-file.
    std::filesystem::path file() const { return folder_ / "token"; }

    /// The private folder.
    const std::filesystem::path& folder() const { return folder_.path(); }

    /// 32 bytes from /dev/urandom as 64 lower-case hex digits. Throws std::system_error when
    /// /dev/urandom cannot be read. Any thread.
    static std::string randomToken();

  private:
    peer::TemporaryFolder folder_;
    std::string token_;
};

}  // namespace mic::tools
