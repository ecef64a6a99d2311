#include "mac/helper/connection/PosixSocket.h"

#include <sys/socket.h>
#include <unistd.h>

#include "mac/helper/exception/ConnectionLostException.h"
#include "mac/io/SocketIo.h"

namespace mic::helper {

PosixSocket::PosixSocket(int fd) : fd_(fd) {
    io::suppressSigpipe(fd_);
}

std::int64_t PosixSocket::readAtMostTo(io::Buffer& sink, std::int64_t byteCount) {
    // An orderly close, a shutdown and a failed receive all end the stream the same way: the
    // session ends without an error whatever happened to the socket.
    return io::receiveSome(fd_, sink, byteCount);
}

void PosixSocket::write(io::Buffer& source, std::int64_t byteCount) {
    if (io::sendAll(fd_, source, byteCount) != 0) {
        throw ConnectionLostException();
    }
}

void PosixSocket::shutdown() {
    ::shutdown(fd_, SHUT_RDWR);
}

void PosixSocket::close() {
    ::close(fd_);
}

}  // namespace mic::helper
