/*
 * Forwards each AudioHardware call to the hardware model from detail::hardware(), adding no state
 * or locking of its own. The one-argument notify addresses the system object in global scope and
 * main element, so a test can announce a system property change by its selector alone.
 */
#include "standin/AudioHardware.h"

#include "HardwareModel.h"
#include "Machine.h"

namespace standin {

std::vector<Device> AudioHardware::devices() {
    return detail::hardware().devices();
}

void AudioHardware::setDevice(const Device& device) {
    detail::hardware().setDevice(device);
}

bool AudioHardware::removeDevice(AudioObjectID id) {
    return detail::hardware().removeDevice(id);
}

void AudioHardware::setDefaultInput(std::optional<AudioObjectID> id) {
    detail::hardware().setDefaultInput(id);
}

std::optional<AudioObjectID> AudioHardware::defaultInput() {
    return detail::hardware().defaultInput();
}

void AudioHardware::notify(AudioObjectPropertySelector selector) {
    notify(kAudioObjectSystemObject,
           {selector, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain});
}

// Both notify overloads end here; which listeners run, and on which queue, is up to the hardware
// model.
void AudioHardware::notify(AudioObjectID object, const AudioObjectPropertyAddress& address) {
    detail::hardware().notify(object, address);
}

std::size_t AudioHardware::listenerCount() {
    return detail::hardware().listenerCount();
}

bool AudioHardware::quiet() {
    return detail::hardware().quiet();
}

bool AudioHardware::notifiesOnMainQueue() {
    return detail::hardware().notifiesOnMainQueue();
}

}  // namespace standin
