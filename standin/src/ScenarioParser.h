#pragma once

#include <CoreAudio/CoreAudio.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "standin/Scenario.h"

namespace standin::detail {

/// One word of a scenario line, its quotes taken off.
struct Word {
    std::string text;
    /// Where in `text` the first character that stood inside quotes is; npos when none did.
    std::size_t quotedFrom = std::string::npos;
};

/// Splits one line into words: blanks (spaces, tabs) separate words, a double-quoted part of a
/// word may hold blanks and '#', `\"` and `\\` inside quotes stand for `"` and `\`, and '#' outside
/// quotes starts a comment. Throws std::invalid_argument for an unterminated quote.
std::vector<Word> splitWords(std::string_view line);

/// Turns scenario text into a Scenario, one directive a line (the format is in standin/README.md).
class ScenarioParser {
  public:
    explicit ScenarioParser(std::string fileName) : fileName_(std::move(fileName)) {}

    /// Throws ScenarioError naming the file and the line of the first problem.
    Scenario parse(std::string_view text);

  private:
    using Words = std::span<const Word>;
    /// When a timed directive applies: `at` milliseconds after what `from` names.
    struct Moment {
        std::chrono::milliseconds at;
        TimedChange::From from;
    };
    using At = std::optional<Moment>;

    /// The table of directives and their readers (in the source file).
    struct Directives;

    /// One directive; `at` is set for one that follows `at [listening+]MS`. Throws
    /// std::invalid_argument.
    void directive(Words words, At at);

    void putDevice(const Device& device, At at);

    /// Adds `change` to the timeline at `at`.
    void putTimed(const Moment& at, TimedChange::Change change);

    std::string fileName_;
    Scenario scenario_;
    /// Every device as the lines so far left it, so that a later line may change a few keys.
    std::map<AudioObjectID, Device> known_;
};

}  // namespace standin::detail
