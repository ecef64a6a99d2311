#pragma once

// What a decode gave, as one value a table of cases can hold: the decoded value, or the reason
// decoding failed.
//
//     EXPECT_EQ(decoded([](auto payload) { return Codec::msgPack().decodeRequest(payload); },
//                       R"(aa "permission" 80)"),
//               Decoded<Request>(Reason::MISSING_FIELD));
//
// Header-only; any test may use it.

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "mac/protocol/message/wire/DecodingException.h"
#include "tests/support/Hex.h"

namespace mic::test {

using Reason = protocol::DecodingException::Reason;

/// The decoded value, or why decoding failed.
template <typename Value>
using Decoded = std::variant<Value, Reason>;

/// Runs `decode` on the bytes `wire` spells (see Hex.h) and keeps what it gave or why it failed.
template <typename Decode>
auto decoded(Decode decode, const std::string& wire)
    -> Decoded<decltype(decode(std::span<const std::uint8_t>()))> {
    const std::vector<std::uint8_t> data = bytes(wire);
    try {
        return decode(std::span<const std::uint8_t>(data));
    } catch (const protocol::DecodingException& failure) {
        return failure.reason();
    }
}

/// Expects `action` to throw DecodingException for `expected`.
template <typename Action>
void expectDecodingFailure(Reason expected, Action action) {
    try {
        action();
        ADD_FAILURE() << "decoding did not fail";
    } catch (const protocol::DecodingException& failure) {
        EXPECT_EQ(failure.reason(), expected) << failure.what();
    }
}

/// Expects decoding `payload`, a message cut short, to fail because it ends inside a value or
/// because a map that ends with the payload lacks a required field.
template <typename Decode>
void expectCutShort(Decode decode, std::span<const std::uint8_t> payload) {
    try {
        decode(payload);
        ADD_FAILURE() << "a payload cut short decoded";
    } catch (const protocol::DecodingException& failure) {
        EXPECT_TRUE(failure.reason() == Reason::TRUNCATED ||
                    failure.reason() == Reason::MISSING_FIELD)
            << "reason: " << name(failure.reason());
    }
}

}  // namespace mic::test
