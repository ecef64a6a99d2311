/*
 * Renders a device as diagnostic text, with its id and name unquoted.
 */
#include "mac/protocol/audio/DeviceInfo.h"

namespace mic::protocol {

std::string DeviceInfo::toString() const {
    return "DeviceInfo(id=" + id + ", name=" + name + ")";
}

}  // namespace mic::protocol
