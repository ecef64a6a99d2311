/*
 * Closes any descriptor already owned before taking over the new one.
 */
#include "mac/io/UniqueFd.h"

#include <unistd.h>

namespace mic::io {

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd < 0 ? -1 : fd;
}

}  // namespace mic::io
