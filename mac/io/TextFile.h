#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace mic::io {

/// Reads the whole file at `path`, when it holds at most `maxBytes` bytes, and decodes it with
/// `decodeUtf8`. None when the file cannot be opened or read (a directory included) or holds more
/// than `maxBytes` bytes; no more than `maxBytes` + 1 bytes are ever read, so an endless file
/// (/dev/zero) fails as soon as it passes the bound. The file is closed on every path. Any thread.
std::optional<std::string> readUtf8File(const std::string& path, std::size_t maxBytes);

}  // namespace mic::io
