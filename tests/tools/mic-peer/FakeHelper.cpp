// A stand-in for mic-helper that misbehaves on purpose, for mic-peer's tests. Started like the
// helper (--port N --token-file PATH), it connects, sends one first frame chosen by
// FAKE_HELPER_HELLO, waits until the peer ends the connection and exits with status 0:
//
//     wrong-token    a Hello whose token is not the one in the file
//     wrong-version  a Hello with the right token and version 2
//     ping           a ping instead of a Hello
//     audio-then-end a right Hello, then two audio frames of 960 ramp samples each, then the end
//                    of its side of the connection
//
// With FAKE_HELPER_REPORT set, it first writes to that file the modes of the token file and its
// folder and the token: "file=600 folder=700 token=...".

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mac/protocol/frame/Frame.h"
#include "mac/protocol/message/Event.h"
#include "mac/protocol/message/wire/Codec.h"

namespace {

std::string argumentAfter(int argc, char** argv, const std::string& name) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (name == argv[i]) {
            return argv[i + 1];
        }
    }
    return "";
}

std::string mode(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return "missing";
    }
    char text[8];
    std::snprintf(text, sizeof text, "%o", status.st_mode & 07777);
    return text;
}

/// The frame as it goes on the wire: type byte, big-endian length, payload (no request id).
std::vector<std::uint8_t> wire(const mic::protocol::Frame& frame) {
    const auto payload = frame.payload();
    const auto length = static_cast<std::uint32_t>(payload.size());
    std::vector<std::uint8_t> bytes(5 + payload.size());
    bytes[0] = static_cast<std::uint8_t>(frame.member().index());
    for (int i = 0; i < 4; ++i) {
        bytes[1 + i] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
    }
    std::copy(payload.begin(), payload.end(), bytes.begin() + 5);
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string tokenFile = argumentAfter(argc, argv, "--token-file");
    std::ostringstream content;
    content << std::ifstream(tokenFile).rdbuf();
    std::string token = content.str();
    while (!token.empty() && (token.back() == '\n' || token.back() == ' ')) {
        token.pop_back();
    }
    if (const char* report = std::getenv("FAKE_HELPER_REPORT")) {
        std::ofstream(report) << "file=" << mode(tokenFile)
                              << " folder=" << mode(std::filesystem::path(tokenFile).parent_path())
                              << " token=" << token << "\n";
    }

    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port =
        htons(static_cast<std::uint16_t>(std::atoi(argumentAfter(argc, argv, "--port").c_str())));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        std::puts("cannot connect");
        return 1;
    }

    const char* kind = std::getenv("FAKE_HELPER_HELLO");
    const std::string hello = kind != nullptr ? kind : "";
    const auto pid = static_cast<std::int32_t>(::getpid());
    const mic::protocol::Frame first =
        hello == "wrong-token"
            ? mic::protocol::toFrame(mic::protocol::Event::Hello{token + "x", pid, 1})
        : hello == "wrong-version"
            ? mic::protocol::toFrame(mic::protocol::Event::Hello{token, pid, 2})
            : mic::protocol::Frame(mic::protocol::Frame::Ping{});
    std::vector<std::vector<std::uint8_t>> pieces{wire(first)};
    if (hello == "audio-then-end") {
        pieces = {wire(mic::protocol::toFrame(mic::protocol::Event::Hello{token, pid, 1}))};
        for (int frame = 0; frame < 2; ++frame) {
            mic::protocol::Bytes samples;
            for (int i = 0; i < 960; ++i) {
                const auto sample = static_cast<std::uint16_t>(frame * 960 + i);
                samples.push_back(static_cast<std::uint8_t>(sample));
                samples.push_back(static_cast<std::uint8_t>(sample >> 8));
            }
            pieces.push_back(
                wire(mic::protocol::Frame(mic::protocol::Frame::Audio{std::move(samples)})));
        }
    }
    for (const std::vector<std::uint8_t>& bytes : pieces) {
        if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(bytes.size())) {
            return 1;
        }
    }
    if (hello == "audio-then-end") {
        // End our side only: closing with the peer's open request still unread would reset the
        // connection, and a reset may discard audio frames the peer has not read yet.
        ::shutdown(fd, SHUT_WR);
    }
    char ignored[256];
    while (::recv(fd, ignored, sizeof ignored, 0) > 0) {
    }
    ::close(fd);
    return 0;
}
