#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace standin::detail {

/// The number of UTF-16 units that well-formed UTF-8 `text` takes (2 for a character above
/// U+FFFF); none when `text` is not well-formed (overlong forms, surrogates, values above U+10FFFF,
/// truncated or stray bytes).
std::optional<std::size_t> utf16Length(std::string_view text);

/// The UTF-16 length of any bytes: well-formed sequences as `utf16Length` counts them, every other
/// byte as one unit (as a string holding an unpaired surrogate would have).
std::size_t lenientUtf16Length(std::string_view bytes);

}  // namespace standin::detail
