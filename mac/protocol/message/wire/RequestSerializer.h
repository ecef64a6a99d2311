#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "mac/protocol/audio/CaptureFormat.h"
#include "mac/protocol/message/Request.h"
#include "mac/protocol/message/wire/FamilySerializer.h"
#include "mac/protocol/message/wire/Field.h"
#include "mac/protocol/message/wire/RecordFields.h"

namespace mic::protocol::wire {

template <>
struct RecordFields<Request::Permission> {
    static constexpr std::string_view kName = "Request::Permission";
    static constexpr std::tuple kFields{
        Field<Request::Permission, bool>{"prompt", &Request::Permission::prompt},
    };
};

/// "deviceId" is always written (nil for none) but may be left out by a peer.
template <>
struct RecordFields<Request::Open> {
    static constexpr std::string_view kName = "Request::Open";
    static constexpr std::tuple kFields{
        Field<Request::Open, CaptureFormat>{"format", &Request::Open::format},
        Field<Request::Open, std::optional<std::string>>{"deviceId", &Request::Open::deviceId,
                                                         Presence::OPTIONAL},
    };
};

/// The members of `Request` and their wire names.
struct RequestTable {
    static constexpr std::string_view kName = "mic::protocol::Request";
    static constexpr std::tuple kMembers{
        MemberName<Request::Permission>{"permission"},
        MemberName<Request::OpenSettings>{"settings"},
        MemberName<Request::ListDevices>{"devices"},
        MemberName<Request::Open>{"open"},
        MemberName<Request::Close>{"close"},
    };
};

/// The family serializer of `Request`: the helper reads requests with it, a peer writes them.
using RequestSerializer = FamilySerializer<Request, RequestTable>;

}  // namespace mic::protocol::wire
