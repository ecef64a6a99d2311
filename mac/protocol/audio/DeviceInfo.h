#pragma once

#include <string>

namespace mic::protocol {

/// One audio input device.
struct DeviceInfo {
    std::string id;    ///< The device's persistent unique identifier; `Request::Open` names it.
    std::string name;  ///< Human-readable name.

    bool operator==(const DeviceInfo&) const = default;

    /// "DeviceInfo(id=..., name=...)"; diagnostics only.
    std::string toString() const;
};

}  // namespace mic::protocol
