#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mac/protocol/TextForm.h"
#include "mac/protocol/audio/DeviceInfo.h"

namespace mic::protocol {

/// The audio input devices in the system's order, and the id of the default one (none when there is
/// no default). A member of both `Response` (answering `Request::ListDevices`) and `Event` (sent on
/// every device change), under the wire name "devices" in both. Checks nothing: `defaultId` need
/// not name a listed device.
struct Devices {
    /// Built from both fields; there is no default.
    Devices(std::vector<DeviceInfo> devices, std::optional<std::string> defaultId)
        : devices(std::move(devices)), defaultId(std::move(defaultId)) {}

    std::vector<DeviceInfo> devices;
    std::optional<std::string> defaultId;

    bool operator==(const Devices&) const = default;

    /// "Devices(devices=[...], defaultId=...)" with "null" for no default; diagnostics only.
    std::string toString() const;
};

}  // namespace mic::protocol
