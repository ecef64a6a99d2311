/*
 * Text forms of the two requests that carry fields.
 */
#include "mac/protocol/message/Request.h"

namespace mic::protocol {

std::string Request::Permission::toString() const {
    // The first literal is made a std::string so that the two literals that follow append to it.
    return std::string("Permission(prompt=") + (prompt ? "true" : "false") + ")";
}

std::string Request::Open::toString() const {
    return "Open(format=" + format.toString() + ", deviceId=" + deviceId.value_or("null") + ")";
}

}  // namespace mic::protocol
