#pragma once

#include <string_view>

namespace mic::protocol::wire {

/// Whether a record's reader fails when a key is missing from the map.
enum class Presence {
    REQUIRED,  ///< Missing: decoding fails. Every field but one.
    OPTIONAL,  ///< Missing: the field keeps its default (`Request::Open::deviceId`: none).
};

/// One field of a record: its key on the wire and where the value lives in the record. The value's
/// form follows from its C++ type (see ValueSerializer). Constants only, shared by every thread.
template <typename Record, typename Value>
struct Field {
    using RecordType = Record;
    using ValueType = Value;

    std::string_view name;
    Value Record::*member;
    Presence presence = Presence::REQUIRED;
};

}  // namespace mic::protocol::wire
