#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace mic::io {

/// Decodes bytes as UTF-8 into well-formed UTF-8 text, replacing each maximal ill-formed
/// subsequence with U+FFFD (so "ed a0 80" gives three replacement characters and "e2 82 41" gives
/// one and "A"). Never fails. Any thread.
std::string decodeUtf8(std::span<const std::uint8_t> bytes);

}  // namespace mic::io
