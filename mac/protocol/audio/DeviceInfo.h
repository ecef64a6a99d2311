#pragma once

#include <string>
#include <utility>

#include "mac/protocol/TextForm.h"

namespace mic::protocol {

/// One audio input device.
struct DeviceInfo {
    /// Built from both fields; there is no default.
    DeviceInfo(std::string id, std::string name) : id(std::move(id)), name(std::move(name)) {}

    std::string id;    ///< The device's persistent unique identifier; `Request::Open` names it.
    std::string name;  ///< Human-readable name.

    bool operator==(const DeviceInfo&) const = default;

    /// "DeviceInfo(id=..., name=...)"; diagnostics only.
    std::string toString() const;
};

}  // namespace mic::protocol
