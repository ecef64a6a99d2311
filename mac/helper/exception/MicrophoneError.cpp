#include "mac/helper/exception/MicrophoneError.h"

#include <string>

#include "mac/helper/exception/MicrophoneException.h"

namespace mic::helper {

std::string_view MicrophoneError::name() const {
    switch (entry_) {
        case QUEUE_CREATION_FAILED:
            return "QUEUE_CREATION_FAILED";
        case CORE_AUDIO_STATUS:
            return "CORE_AUDIO_STATUS";
        case DEVICE_NOT_FOUND:
            return "DEVICE_NOT_FOUND";
    }
    return "";
}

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
    switch (entry_) {
        case QUEUE_CREATION_FAILED:
            return MicrophoneException(*this, "AudioQueue creation failed.");
        case CORE_AUDIO_STATUS:
            return MicrophoneException(*this, "CoreAudio status: " + std::string(detail) + ".");
        case DEVICE_NOT_FOUND:
            return MicrophoneException(*this, "No such input device: " + std::string(detail) + ".");
    }
    return MicrophoneException(*this, std::string(name()));
}

std::string echoed(std::string_view peerInput) {
    if (peerInput.size() <= MAX_ECHOED_BYTES) {
        return std::string(peerInput);
    }
    // Backs off over at most three continuation bytes, the most a well-formed sequence has.
    std::size_t cut = MAX_ECHOED_BYTES;
    for (int step = 0; step < 3 && (static_cast<unsigned char>(peerInput[cut]) & 0xC0) == 0x80;
         ++step) {
        --cut;
    }
    return std::string(peerInput.substr(0, cut)) + "\xE2\x80\xA6";  // U+2026, an ellipsis
}

}  // namespace mic::helper
