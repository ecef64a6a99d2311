#include "mac/helper/Main.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "mac/helper/Dispatch.h"
#include "mac/helper/HelperSession.h"
#include "mac/helper/capture/AudioQueueMicrophone.h"
#include "mac/helper/capture/DeviceRegistry.h"
#include "mac/helper/connection/PosixSocket.h"
#include "mac/helper/connection/SerialWriter.h"
#include "mac/helper/permission/SystemMicrophoneAccess.h"
#include "mac/io/BufferedSink.h"
#include "mac/io/BufferedSource.h"
#include "mac/io/DescriptorIo.h"
#include "mac/io/TextFile.h"
#include "mac/io/UniqueFd.h"
#include "mac/io/Utf8.h"
#include "mac/platform/Cocoa.h"
#include "mac/protocol/frame/FrameReader.h"
#include "mac/protocol/frame/FrameWriter.h"

namespace mic::helper {

namespace {

/// The first code point of each run of ten decimal digits (Unicode general category Nd) in the
/// Basic Multilingual Plane: ASCII, then 36 other scripts, from Arabic-Indic to fullwidth.
constexpr std::array<char32_t, 37> kDigitZeros{
    0x0030, 0x0660, 0x06F0, 0x07C0, 0x0966, 0x09E6, 0x0A66, 0x0AE6, 0x0B66, 0x0BE6,
    0x0C66, 0x0CE6, 0x0D66, 0x0DE6, 0x0E50, 0x0ED0, 0x0F20, 0x1040, 0x1090, 0x17E0,
    0x1810, 0x1946, 0x19D0, 0x1A80, 0x1A90, 0x1B50, 0x1BB0, 0x1C40, 0x1C50, 0xA620,
    0xA8D0, 0xA900, 0xA9D0, 0xA9F0, 0xAA50, 0xABF0, 0xFF10,
};

/// The value of a decimal digit of any script, or none.
std::optional<int> digitValue(char32_t codePoint) {
    for (const char32_t zero : kDigitZeros) {
        if (codePoint >= zero && codePoint < zero + 10) {
            return static_cast<int>(codePoint - zero);
        }
    }
    return std::nullopt;
}

/// One code point of a text and where its bytes start.
struct CodePoint {
    char32_t value;
    std::size_t offset;
};

/// Splits UTF-8 text into code points. Meant for well-formed text (what decodeUtf8 gives); an
/// ill-formed part would count as one U+FFFD, which is neither a digit nor white space.
std::vector<CodePoint> codePoints(std::string_view text) {
    std::vector<CodePoint> result;
    for (std::size_t i = 0; i < text.size();) {
        const io::Utf8Sequence sequence = io::utf8SequenceAt(text, i);
        result.push_back({sequence.codePoint, i});
        i += sequence.length;
    }
    return result;
}

// The Hello around a token takes 36 bytes at most (its wire name, three keys, the token's 5-byte
// string header, a pid of up to 5 bytes and the version); 64 leaves room. Each byte of the file
// decodes to at most three bytes of token.
static_assert(3 * kMaxTokenFileBytes + 64 <= protocol::MAX_FRAME_SIZE,
              "a Hello with the longest token must fit in one frame");

bool isTokenWhitespace(char32_t c) {
    return (c >= 0x0009 && c <= 0x000D) || (c >= 0x001C && c <= 0x0020) || c == 0x00A0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

/// On systems whose socket addresses carry their own length (the Mac's do), sets it; elsewhere
/// there is no such field and nothing to do.
template <typename Address>
void setAddressLength(Address& address) {
    if constexpr (requires { address.sin_len; }) {
        address.sin_len = sizeof(Address);
    }
}

}  // namespace

std::optional<std::string> option(const std::vector<std::string>& arguments,
                                  std::string_view name) {
    const auto found = std::find(arguments.begin(), arguments.end(), name);
    if (found == arguments.end() || std::next(found) == arguments.end()) {
        return std::nullopt;
    }
    return *std::next(found);
}

void quit(std::string_view message) {
    // Whether the line got out or not, there is nothing more to tell and no one else to tell it to.
    io::writeAll(STDOUT_FILENO, std::string(message) + "\n");
    std::exit(1);
}

std::optional<std::int32_t> parsePort(std::string_view value) {
    const std::string text =
        io::decodeUtf8({reinterpret_cast<const std::uint8_t*>(value.data()), value.size()});
    const std::vector<CodePoint> characters = codePoints(text);
    std::size_t i = 0;
    bool negative = false;
    if (i < characters.size() && (characters[i].value == U'+' || characters[i].value == U'-')) {
        negative = characters[i].value == U'-';
        ++i;
    }
    if (i == characters.size()) {
        return std::nullopt;
    }
    // The magnitude may reach 2^31 for the negative end of the range; anything beyond is refused
    // at once, so no number of digits can overflow the sum.
    constexpr std::int64_t kLimit = std::int64_t{1} << 31;
    std::int64_t magnitude = 0;
    for (; i < characters.size(); ++i) {
        const std::optional<int> digit = digitValue(characters[i].value);
        if (!digit) {
            return std::nullopt;
        }
        magnitude = magnitude * 10 + *digit;
        if (magnitude > kLimit) {
            return std::nullopt;
        }
    }
    const std::int64_t result = negative ? -magnitude : magnitude;
    if (result > INT32_MAX) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(result);
}

std::string tokenPath(std::string_view value) {
    while (value.size() > 1 && value.back() == '/') {
        value.remove_suffix(1);
    }
    return std::string(value);
}

std::string trimWhitespace(std::string_view text) {
    const std::vector<CodePoint> characters = codePoints(text);
    std::size_t first = 0;
    while (first < characters.size() && isTokenWhitespace(characters[first].value)) {
        ++first;
    }
    std::size_t last = characters.size();
    while (last > first && isTokenWhitespace(characters[last - 1].value)) {
        --last;
    }
    // The kept bytes are the text's own, unchanged, from the first kept code point to the first
    // trimmed one after it.
    const std::size_t begin = first < characters.size() ? characters[first].offset : text.size();
    const std::size_t end = last < characters.size() ? characters[last].offset : text.size();
    return std::string(text.substr(begin, end - begin));
}

std::optional<std::string> readToken(std::string_view tokenFileOption) {
    const std::optional<std::string> content =
        io::readUtf8File(tokenPath(tokenFileOption), kMaxTokenFileBytes);
    if (!content) {
        return std::nullopt;
    }
    std::string token = trimWhitespace(*content);
    if (token.empty()) {
        return std::nullopt;
    }
    return token;
}

std::optional<int> connectLoopback(std::uint16_t port) {
    io::UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
    if (!fd) {
        return std::nullopt;
    }
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    setAddressLength(address);
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = ::inet_addr("127.0.0.1");
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return std::nullopt;
    }
    const std::int32_t on = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd.release();
}

void main(const std::vector<std::string>& arguments) {
    const std::optional<std::string> portValue = option(arguments, "--port");
    const std::optional<std::int32_t> port = portValue ? parsePort(*portValue) : std::nullopt;
    if (!port) {
        quit("--port is missing.");
    }
    const std::optional<std::string> tokenFile = option(arguments, "--token-file");
    if (!tokenFile) {
        quit("--token-file is missing.");
    }
    std::optional<std::string> token = readToken(*tokenFile);
    if (!token) {
        quit("Cannot read the token from " + *tokenFile + ".");
    }
    const std::optional<int> fd = connectLoopback(connectionPort(*port));
    if (!fd) {
        quit("Nothing is listening on port " + std::to_string(*port) + ".");
    }

    cocoa::setActivationPolicyAccessory();

    // NOTE: everything below lives in this frame, which never ends: the application's run loop
    // keeps the main thread here until the session body ends the process.
    PosixSocket socket(*fd);
    io::BufferedSink sink(socket);
    SerialWriter writer(protocol::FrameWriter(sink), [&socket] { socket.shutdown(); });
    io::BufferedSource source(socket);
    AudioQueueMicrophone microphone;
    HelperSession session(std::move(*token), protocol::FrameReader(source), writer,
                          SystemMicrophoneAccess::instance(), microphone,
                          DeviceRegistry::instance());
    dispatch_queue_t sessionQueue = dispatch_queue_create("mic.session", DISPATCH_QUEUE_SERIAL);
    dispatchAsync(sessionQueue, [&session, &socket] {
        try {
            session.run();
        } catch (...) {
            // Whatever ended the session ends the process the same way; the peer learns of it
            // by the end of the connection alone.
        }
        // NOTE: the writer queue may still be sending on the socket now. Closing the descriptor
        // under it would race with that send (and could let it reach a file that takes the
        // number next), so the connection is shut down instead, which fails such a send at once
        // and tells the peer; the process's end releases the descriptor itself. Other threads
        // (the writer queue, a late permission answer, the audio system's threads) may still run
        // and use objects with static storage: std::exit would destroy those under them, so the
        // process ends without running destructors. Nothing is buffered that needs flushing: the
        // helper prints nothing after start-up.
        socket.shutdown();
        std::_Exit(0);
    });

    cocoa::runApplication();
}

}  // namespace mic::helper
