#pragma once

#include <CoreAudio/CoreAudio.h>

#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "standin/Fault.h"

namespace standin::detail {

/// The injected faults, consulted by every platform function that can fail before it does anything.
class FaultTable {
  public:
    /// Throws std::invalid_argument when `fault` names an unknown function, has a status of 0 or a
    /// count of 0, or filters on something its function does not take.
    static void validate(const Fault& fault);

    /// Whether `function` is one of the functions that can be made to fail.
    static bool canFail(std::string_view function);

    void add(const Fault& fault);
    void replace(std::vector<Fault> faults);
    void clear();

    /// The status the call of `function` on `object` for `selector` must fail with, using up one
    /// count of the rule that matched; noErr when no rule matches.
    OSStatus take(std::string_view function, std::optional<AudioObjectID> object = std::nullopt,
                  std::optional<std::uint32_t> selector = std::nullopt);

  private:
    std::mutex mutex_;
    std::vector<Fault> rules_;
};

}  // namespace standin::detail
