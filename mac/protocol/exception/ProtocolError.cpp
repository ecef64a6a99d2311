/*
 * Builds an error's exception from its table row by putting the detail in decimal between the
 * row's two message parts.
 */
#include "mac/protocol/exception/ProtocolError.h"

#include <string>

#include "mac/protocol/exception/ProtocolException.h"

namespace mic::protocol {

ProtocolException ProtocolError::exception(std::int32_t detail) const {
    const ProtocolErrorRow& row = kProtocolErrorTable[entry_];
    // For example, FRAME_SIZE_OUT_OF_BOUNDS with -1 gives "Frame size -1 is out of bounds."
    return ProtocolException(*this, std::string(row.messageBefore) + std::to_string(detail) +
                                        std::string(row.messageAfter));
}

}  // namespace mic::protocol
