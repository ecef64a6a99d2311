/*
 * Each entry's exception is built from its table row, with the detail (a status, a device id or
 * "null") set between the row's two message parts. A row that takes no detail ignores it. Device
 * ids pass through `echoed` first, so a long id from the peer still yields a bounded message.
 */
#include "mac/helper/exception/MicrophoneError.h"

#include <string>

#include "mac/helper/exception/MicrophoneException.h"

namespace mic::helper {

MicrophoneException MicrophoneError::exception() const {
    return build("null");
}

MicrophoneException MicrophoneError::exception(std::int32_t status) const {
    return build(std::to_string(status));
}

MicrophoneException MicrophoneError::exception(std::string_view deviceId) const {
    return build(echoed(deviceId));
}

MicrophoneException MicrophoneError::build(std::string_view detail) const {
    const MicrophoneErrorRow& row = kMicrophoneErrorTable[entry_];
    if (!row.takesDetail) {
        return MicrophoneException(*this, std::string(row.messageBefore));
    }
    return MicrophoneException(*this, std::string(row.messageBefore) + std::string(detail) +
                                          std::string(row.messageAfter));
}

std::string echoed(std::string_view peerInput) {
    if (peerInput.size() <= kMaxEchoedBytes) {
        return std::string(peerInput);
    }
    // Backs off over at most three continuation bytes, the most a well-formed sequence has.
    std::size_t cut = kMaxEchoedBytes;
    // For example, a three-byte character starting at byte 255 has a continuation byte at 256, so
    // cut drops to 255 and the whole character goes.
    for (int step = 0; step < 3 && (static_cast<unsigned char>(peerInput[cut]) & 0xC0) == 0x80;
         ++step) {
        --cut;
    }
    return std::string(peerInput.substr(0, cut)) + "\xE2\x80\xA6";  // U+2026, an ellipsis
}

}  // namespace mic::helper
