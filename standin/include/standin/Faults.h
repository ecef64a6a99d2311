#pragma once

#include <MacTypes.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "standin/Fault.h"

namespace standin {

/// Fault injection into the platform functions. A call fails with the first rule still in force
/// that matches it (rules in the order added); a rule with a count is dropped once that many calls
/// have failed. Any thread.
class Faults {
  public:
    Faults() = delete;

    /// The next `count` calls of `function` (none: every call) return `status`. Throws
    /// std::invalid_argument for an unknown function, a status of 0 or a count of 0.
    static void fail(std::string_view function, OSStatus status,
                     std::optional<std::uint32_t> count = std::nullopt);

    /// Adds a rule that may also match on the object and the selector. Throws std::invalid_argument
    /// as `fail` does, and for an object or selector that the function has no use for.
    static void add(const Fault& fault);

    /// Drops every rule.
    static void clear();

    /// Whether `function` names a platform function that can be made to fail.
    static bool canFail(std::string_view function);
};

}  // namespace standin
