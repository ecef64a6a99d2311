#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "mac/protocol/message/Devices.h"
#include "mac/protocol/message/Event.h"
#include "mac/protocol/message/wire/FamilySerializer.h"
#include "mac/protocol/message/wire/Field.h"
#include "mac/protocol/message/wire/RecordFields.h"

namespace mic::protocol::wire {

template <>
struct RecordFields<Event::Hello> {
    static constexpr std::string_view kName = "Event::Hello";
    static constexpr std::tuple kFields{
        Field<Event::Hello, std::string>{"token", &Event::Hello::token},
        Field<Event::Hello, std::int32_t>{"pid", &Event::Hello::pid},
        Field<Event::Hello, std::int32_t>{"version", &Event::Hello::version},
    };
};

/// The members of `Event` and their wire names.
struct EventTable {
    static constexpr std::string_view kName = "mic::protocol::Event";
    static constexpr std::tuple kMembers{
        MemberName<Event::Hello>{"hello"},
        MemberName<Devices>{"devices"},
    };
};

/// The family serializer of `Event`: the helper writes events with it, a peer reads them.
using EventSerializer = FamilySerializer<Event, EventTable>;

}  // namespace mic::protocol::wire
