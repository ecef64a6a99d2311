/*
 * Builds device descriptions for the simulated hardware and tells whether a device has any input
 * channel.
 */
#include "standin/Device.h"

#include <algorithm>
#include <utility>

namespace standin {

Device Device::make(AudioObjectID id, std::string uid, std::string name,
                    std::vector<std::uint32_t> inputChannels) {
    Device device;
    device.id = id;
    device.uid = std::move(uid);
    device.name = std::move(name);
    device.inputChannels = std::move(inputChannels);
    return device;
}

// A device with no streams, or whose streams all report zero channels, has no input.
bool Device::hasInput() const {
    return std::any_of(inputChannels.begin(), inputChannels.end(),
                       [](std::uint32_t channels) { return channels > 0; });
}

}  // namespace standin
