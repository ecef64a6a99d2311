#pragma once

namespace standin::detail {

/// Prints `standin: ` and the printf-style message as one line on standard error and aborts: for
/// misuse of the platform that the real one would punish with a crash, made loud and immediate.
[[noreturn]] void fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace standin::detail
