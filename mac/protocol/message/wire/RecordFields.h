#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "mac/protocol/audio/CaptureFormat.h"
#include "mac/protocol/audio/DeviceInfo.h"
#include "mac/protocol/message/Devices.h"
#include "mac/protocol/message/wire/Field.h"

namespace mic::protocol::wire {

/// The field table of a record: `kName` (for error texts; never on the wire) and `kFields`, a tuple
/// of `Field`s in declaration order, which is the order on the wire. A record's member serializer
/// is RecordSerializer driven by this table. The family serializers define the tables of their
/// own members; the records shared between families are here.
template <typename Record>
struct RecordFields;

/// An object member (`Request::Close`, `Response::Closed`, ...): no fields, an empty map on the
/// wire, and every entry of a map read for it skipped.
template <typename Object>
requires std::is_empty_v<Object>
struct RecordFields<Object> {
    static constexpr std::string_view kName = "object";
    static constexpr std::tuple<> kFields{};
};

template <>
struct RecordFields<CaptureFormat> {
    static constexpr std::string_view kName = "CaptureFormat";
    static constexpr std::tuple kFields{
        Field<CaptureFormat, std::int32_t>{"sampleRate", &CaptureFormat::sampleRate},
        Field<CaptureFormat, std::int32_t>{"channels", &CaptureFormat::channels},
    };
};

template <>
struct RecordFields<DeviceInfo> {
    static constexpr std::string_view kName = "DeviceInfo";
    static constexpr std::tuple kFields{
        Field<DeviceInfo, std::string>{"id", &DeviceInfo::id},
        Field<DeviceInfo, std::string>{"name", &DeviceInfo::name},
    };
};

/// "defaultId" may hold nil, yet the key itself is required.
template <>
struct RecordFields<Devices> {
    static constexpr std::string_view kName = "Devices";
    static constexpr std::tuple kFields{
        Field<Devices, std::vector<DeviceInfo>>{"devices", &Devices::devices},
        Field<Devices, std::optional<std::string>>{"defaultId", &Devices::defaultId},
    };
};

}  // namespace mic::protocol::wire
