#pragma once

// The helper's start-up: the command line, the token file, the connection to the peer, and the
// hand-over of the main thread to the application's run loop. The rules that start-up applies are
// plain functions here so that tests can check them without starting a process.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mic::helper {

/// The helper's entry point, given the command-line arguments without the program name. Reads
/// `--port` and `--token-file`, reads the token, connects to the peer on 127.0.0.1, makes the
/// process an accessory application, starts the session on its own serial queue and runs the
/// application on the calling (main) thread. Never returns: a start-up failure ends the process
/// through `quit` (status 1), the end of the session ends it with status 0. Main thread only.
[[noreturn]] void main(const std::vector<std::string>& arguments);

/// The argument right after the first argument that equals `name` exactly; none when no argument
/// equals it or when that argument is the last. "--port=1" is not the option `--port`.
std::optional<std::string> option(const std::vector<std::string>& arguments, std::string_view name);

/// Writes `message` and a line feed to standard output at once (no buffering) and exits the
/// process with status 1. For start-up failures only, before any other thread of the helper runs.
[[noreturn]] void quit(std::string_view message);

/// The port rule: `value`, decoded as UTF-8, must be whole an optional '+' or '-' followed by at
/// least one decimal digit, where a digit is '0' to '9' or a decimal digit of any other script in
/// the Basic Multilingual Plane, worth its digit value; the value must fit in 32 signed bits.
/// Nothing is trimmed. None when `value` is not such an integer.
std::optional<std::int32_t> parsePort(std::string_view value);

/// The TCP port that a port value reaches: its low 16 bits in two's complement (65536 gives 0, -1
/// gives 65535). The range is not checked otherwise.
constexpr std::uint16_t connectionPort(std::int32_t port) {
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(port) & 0xFFFFu);
}

/// The path a `--token-file` value opens: the value without its trailing '/' characters, as long
/// as more than one character remains ("tok/" gives "tok", "//" gives "/", "/" stays "/").
std::string tokenPath(std::string_view value);

/// `text` (well-formed UTF-8) without the whitespace at both ends: U+0009 to U+000D, U+001C to
/// U+0020, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000. U+0085,
/// U+200B and U+FEFF are kept, as is everything inside the text.
std::string trimWhitespace(std::string_view text);

/// The longest token file that start-up reads, in bytes: far above any real token, and low enough
/// that the Hello carrying a token read from such a file always fits in one frame, even when every
/// byte is malformed and decodes to a three-byte U+FFFD.
inline constexpr std::size_t kMaxTokenFileBytes = 64 * 1024;

/// The token rule: reads the whole file that `tokenFileOption` names (after `tokenPath`), decodes
/// it as UTF-8 with U+FFFD for malformed bytes, keeps a byte-order mark, and trims it. None when
/// the file cannot be opened or read, when it holds more than kMaxTokenFileBytes bytes (then at
/// most one byte more is read), or when the token is empty. Never logs the token.
std::optional<std::string> readToken(std::string_view tokenFileOption);

/// The connection rule: a blocking IPv4 stream socket connected once to 127.0.0.1 on `port`, with
/// TCP_NODELAY asked for (its failure ignored). Returns the descriptor, which the caller owns; none
/// when no socket can be made or the connection fails (the descriptor is closed then).
std::optional<int> connectLoopback(std::uint16_t port);

}  // namespace mic::helper
