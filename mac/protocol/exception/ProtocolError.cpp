#include "mac/protocol/exception/ProtocolError.h"

#include <string>

#include "mac/protocol/exception/ProtocolException.h"

namespace mic::protocol {

std::string_view ProtocolError::name() const {
    switch (entry_) {
        case UNKNOWN_FRAME_TYPE:
            return "UNKNOWN_FRAME_TYPE";
        case FRAME_SIZE_OUT_OF_BOUNDS:
            return "FRAME_SIZE_OUT_OF_BOUNDS";
    }
    return "";
}

ProtocolException ProtocolError::exception(std::int32_t detail) const {
    switch (entry_) {
        case UNKNOWN_FRAME_TYPE:
            return ProtocolException(*this, "Unknown frame type " + std::to_string(detail) + ".");
        case FRAME_SIZE_OUT_OF_BOUNDS:
            return ProtocolException(*this,
                                     "Frame size " + std::to_string(detail) + " is out of bounds.");
    }
    return ProtocolException(*this, std::string(name()));
}

}  // namespace mic::protocol
