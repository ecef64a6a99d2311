// The start-up baseline: the least a helper must do to greet its peer. Started with --port N, it
// connects to 127.0.0.1:N, writes the five bytes of a ping frame and exits.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 3 || std::strcmp(argv[1], "--port") != 0) {
        return 2;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[2])));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return 1;
    }
    const unsigned char ping[5] = {4, 0, 0, 0, 0};
    return ::send(fd, ping, sizeof ping, MSG_NOSIGNAL) == sizeof ping ? 0 : 1;
}
