/*
 * Builds the diagnostic text of a device list, each device in its own text form, then the default
 * id.
 */
#include "mac/protocol/message/Devices.h"

namespace mic::protocol {

std::string Devices::toString() const {
    std::string text = "Devices(devices=[";
    for (std::size_t i = 0; i < devices.size(); ++i) {
        // The separator goes only between entries, so an empty list gives "devices=[]".
        if (i > 0) {
            text += ", ";
        }
        text += devices[i].toString();
    }
    text += "], defaultId=";
    text += defaultId.value_or("null");
    text += ")";
    return text;
}

}  // namespace mic::protocol
