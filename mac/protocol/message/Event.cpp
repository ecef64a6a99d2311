#include "mac/protocol/message/Event.h"

namespace mic::protocol {

std::string Event::Hello::toString() const {
    // The mask is fixed so that not even the token's length shows.
    return "Hello(token=***, pid=" + std::to_string(pid) + ", version=" + std::to_string(version) +
           ")";
}

}  // namespace mic::protocol
