/* The start-up baseline in C: the least a program must do to greet its peer. Started with
 * --port N, it connects to 127.0.0.1:N, writes the five bytes of a ping frame and exits. It loads
 * only the C library, so it shows what starting any process costs here. */

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char** argv) {
    static const unsigned char ping[5] = {4, 0, 0, 0, 0};
    struct sockaddr_in address;
    int fd;
    if (argc != 3 || strcmp(argv[1], "--port") != 0) {
        return 2;
    }
    fd = socket(AF_INET, SOCK_STREAM, 0);
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons((uint16_t)atoi(argv[2]));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, (const struct sockaddr*)&address, sizeof address) != 0) {
        return 1;
    }
    return send(fd, ping, sizeof ping, MSG_NOSIGNAL) == (ssize_t)sizeof ping ? 0 : 1;
}
