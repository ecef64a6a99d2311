/*
 * Checks that each AuthStatus and FailureCode maps to its exact upper-case name and back, and that
 * lookups by any other spelling yield nullopt.
 */
#include <gtest/gtest.h>

#include "mac/protocol/message/status/AuthStatus.h"
#include "mac/protocol/message/status/FailureCode.h"

namespace {

using mic::protocol::AuthStatus;
using mic::protocol::authStatusNamed;
using mic::protocol::FailureCode;
using mic::protocol::failureCodeNamed;

TEST(AuthStatus, EntriesGoByTheirExactNames) {
    const std::pair<AuthStatus, const char*> entries[] = {
        {AuthStatus::NOT_DETERMINED, "NOT_DETERMINED"},
        {AuthStatus::RESTRICTED, "RESTRICTED"},
        {AuthStatus::DENIED, "DENIED"},
        {AuthStatus::AUTHORIZED, "AUTHORIZED"},
        {AuthStatus::UNKNOWN, "UNKNOWN"},
    };
    for (const auto& [status, text] : entries) {
        SCOPED_TRACE(text);
        // name is found by argument-dependent lookup in the enums' namespace.
        EXPECT_EQ(name(status), text);
        EXPECT_EQ(authStatusNamed(text), status);
    }
    // Lookup is case-sensitive, and an empty name matches nothing.
    EXPECT_EQ(authStatusNamed("authorized"), std::nullopt);
    EXPECT_EQ(authStatusNamed(""), std::nullopt);
}

TEST(FailureCode, EntriesGoByTheirExactNames) {
    const std::pair<FailureCode, const char*> entries[] = {
        {FailureCode::PERMISSION_DENIED, "PERMISSION_DENIED"},
        {FailureCode::DEVICE_NOT_FOUND, "DEVICE_NOT_FOUND"},
        {FailureCode::INTERNAL, "INTERNAL"},
    };
    for (const auto& [code, text] : entries) {
        SCOPED_TRACE(text);
        EXPECT_EQ(name(code), text);
        EXPECT_EQ(failureCodeNamed(text), code);
    }
    EXPECT_EQ(failureCodeNamed("Internal"), std::nullopt);
}

}  // namespace
