#pragma once

#include <optional>
#include <string>

namespace mic::io {

/// Reads the whole file at `path` and decodes it with `decodeUtf8`. None when the file cannot be
/// opened or read (a directory included); the file is closed on every path. Any thread.
std::optional<std::string> readUtf8File(const std::string& path);

}  // namespace mic::io
