#pragma once

#include <cstddef>

namespace standin {

/// Observation of the simulated Core Foundation strings. Any thread.
class Strings {
  public:
    Strings() = delete;

    /// The number of strings made and not yet released for the last time: strings that
    /// CFStringCreateWithCString made and strings that property reads handed out. A test that
    /// balances every string it got sees the same count before and after.
    static std::size_t live();
};

}  // namespace standin
