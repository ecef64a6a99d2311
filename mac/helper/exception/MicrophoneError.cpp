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
    return build(deviceId);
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

}  // namespace mic::helper
