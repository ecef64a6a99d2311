/*
 * Text forms of the three responses that carry fields; enumerations show by their table names.
 */
#include "mac/protocol/message/Response.h"

namespace mic::protocol {

std::string Response::Permission::toString() const {
    // name() yields a string_view, which must become a std::string before the literals can be
    // appended to it.
    return "Permission(status=" + std::string(name(status)) + ")";
}

std::string Response::Opened::toString() const {
    return "Opened(format=" + format.toString() + ", frameSamples=" + std::to_string(frameSamples) +
           ")";
}

std::string Response::Failure::toString() const {
    return "Failure(code=" + std::string(name(code)) + ", message=" + message + ")";
}

}  // namespace mic::protocol
