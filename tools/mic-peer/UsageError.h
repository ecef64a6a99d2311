#pragma once

#include <stdexcept>
#include <string>

namespace mic::tools {

/// A command line that mic-peer cannot run: an unknown option, a missing or malformed value, or
/// options that do not go together. The text is one sentence without the program's name.
class UsageError : public std::runtime_error {
  public:
    explicit UsageError(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace mic::tools
