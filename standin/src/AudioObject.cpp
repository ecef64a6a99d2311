// The Core Audio hardware-object functions over the hardware model, each first consulting the
// injected faults.

#include <CoreAudio/CoreAudio.h>

#include "FaultTable.h"
#include "HardwareModel.h"
#include "Machine.h"

using standin::detail::faults;
using standin::detail::hardware;

namespace {

/// The fault for `function` on `object` at `address`, or kAudio_ParamError for a missing address.
OSStatus refusal(const char* function, AudioObjectID object,
                 const AudioObjectPropertyAddress* address) {
    // Checked before the fault table, so a null address is refused even while a matching rule is
    // in force, and it never uses up a counted fault.
    if (address == nullptr) {
        return kAudio_ParamError;
    }
    // The selector is passed so that rules limited to an object or a selector can match; a fault's
    // status is never 0, so 0 means no rule matched and the call goes on.
    return faults().take(function, object, address->mSelector);
}

}  // namespace

OSStatus AudioObjectGetPropertyDataSize(AudioObjectID inObjectID,
                                        const AudioObjectPropertyAddress* inAddress,
                                        UInt32 /*inQualifierDataSize*/,
                                        const void* /*inQualifierData*/, UInt32* outDataSize) {
    // __func__ gives the exact function name, which is the string a Fault's function field must
    // hold to match this call.
    if (const OSStatus status = refusal(__func__, inObjectID, inAddress)) {
        return status;
    }
    // The address is dereferenced only after refusal has ruled out null.
    return hardware().getPropertyDataSize(inObjectID, *inAddress, outDataSize);
}

OSStatus AudioObjectGetPropertyData(AudioObjectID inObjectID,
                                    const AudioObjectPropertyAddress* inAddress,
                                    UInt32 /*inQualifierDataSize*/, const void* /*inQualifierData*/,
                                    UInt32* ioDataSize, void* outData) {
    if (const OSStatus status = refusal(__func__, inObjectID, inAddress)) {
        return status;
    }
    // ioDataSize and outData go to the model unchecked, so the model alone decides how a short
    // buffer or a null pointer is answered.
    return hardware().getPropertyData(inObjectID, *inAddress, ioDataSize, outData);
}

OSStatus AudioObjectSetPropertyData(AudioObjectID inObjectID,
                                    const AudioObjectPropertyAddress* inAddress,
                                    UInt32 /*inQualifierDataSize*/, const void* /*inQualifierData*/,
                                    UInt32 inDataSize, const void* inData) {
    if (const OSStatus status = refusal(__func__, inObjectID, inAddress)) {
        return status;
    }
    return hardware().setPropertyData(inObjectID, *inAddress, inDataSize, inData);
}

OSStatus AudioObjectAddPropertyListener(AudioObjectID inObjectID,
                                        const AudioObjectPropertyAddress* inAddress,
                                        AudioObjectPropertyListenerProc inListener,
                                        void* inClientData) {
    if (const OSStatus status = refusal(__func__, inObjectID, inAddress)) {
        return status;
    }
    // A refused registration returns before the model sees the listener, so the model's listener
    // count never includes it.
    return hardware().addListener(inObjectID, *inAddress, inListener, inClientData);
}

OSStatus AudioObjectRemovePropertyListener(AudioObjectID inObjectID,
                                           const AudioObjectPropertyAddress* inAddress,
                                           AudioObjectPropertyListenerProc inListener,
                                           void* inClientData) {
    if (const OSStatus status = refusal(__func__, inObjectID, inAddress)) {
        return status;
    }
    // Removal goes through the same fault check, so an injected failure here leaves the listener
    // registered.
    return hardware().removeListener(inObjectID, *inAddress, inListener, inClientData);
}
