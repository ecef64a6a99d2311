/*
 * Gives the wire form of responses: field tables for the response members that carry data, and the
 * table pairing each `Response` member with its wire name for FamilySerializer. RecordSerializer
 * writes each of these records as a map of its fields in table order. No field here is marked
 * optional, so reading a record fails with MISSING_FIELD when a key is absent.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "mac/protocol/audio/CaptureFormat.h"
#include "mac/protocol/message/Devices.h"
#include "mac/protocol/message/Response.h"
#include "mac/protocol/message/status/AuthStatus.h"
#include "mac/protocol/message/status/FailureCode.h"
#include "mac/protocol/message/wire/FamilySerializer.h"
#include "mac/protocol/message/wire/Field.h"
#include "mac/protocol/message/wire/RecordFields.h"

namespace mic::protocol::wire {

// "status" travels as its AuthStatus entry's exact name, and an unknown name throws UNKNOWN_NAME.
template <>
struct RecordFields<Response::Permission> {
    static constexpr std::string_view kName = "Response::Permission";
    static constexpr std::tuple kFields{
        Field<Response::Permission, AuthStatus>{"status", &Response::Permission::status},
    };
};

template <>
struct RecordFields<Response::Opened> {
    static constexpr std::string_view kName = "Response::Opened";
    // "format" is a nested CaptureFormat map, and "frameSamples" goes through readInt32, so any
    // integer or float form is accepted and narrowed to 32 bits.
    static constexpr std::tuple kFields{
        Field<Response::Opened, CaptureFormat>{"format", &Response::Opened::format},
        Field<Response::Opened, std::int32_t>{"frameSamples", &Response::Opened::frameSamples},
    };
};

template <>
struct RecordFields<Response::Failure> {
    static constexpr std::string_view kName = "Response::Failure";
    // "message" is read as well-formed UTF-8, with each ill-formed subsequence replaced by U+FFFD.
    static constexpr std::tuple kFields{
        Field<Response::Failure, FailureCode>{"code", &Response::Failure::code},
        Field<Response::Failure, std::string>{"message", &Response::Failure::message},
    };
};

/// The members of `Response` and their wire names.
struct ResponseTable {
    static constexpr std::string_view kName = "mic::protocol::Response";
    // `Devices` is the shared record whose table lives with the common records, and it serves here
    // directly as a member.
    static constexpr std::tuple kMembers{
        MemberName<Response::Permission>{"permission"},
        MemberName<Response::SettingsOpened>{"settings_opened"},
        MemberName<Response::Opened>{"opened"},
        MemberName<Response::Closed>{"closed"},
        MemberName<Response::Failure>{"failure"},
        MemberName<Devices>{"devices"},
    };
};

/// The family serializer of `Response`: the helper writes responses with it, a peer reads them.
using ResponseSerializer = FamilySerializer<Response, ResponseTable>;

}  // namespace mic::protocol::wire
