#pragma once

#include <stdexcept>
#include <string>

namespace standin {

/// A scenario that cannot be read or parsed. `what()` is one line, `FILE:LINE: what is wrong` (or
/// `FILE: what is wrong` when the file cannot be read).
class ScenarioError : public std::runtime_error {
  public:
    ScenarioError(const std::string& file, int line, const std::string& problem);

    /// The line the problem is on, counted from 1; 0 when the file cannot be read at all.
    int line() const { return line_; }

  private:
    int line_;
};

}  // namespace standin
