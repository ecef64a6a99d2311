/*
 * Builds the message as 'file:line: problem', or as 'file: problem' when line is 0 or less, as for
 * open and read failures.
 */
#include "standin/ScenarioError.h"

namespace standin {

namespace {

std::string describe(const std::string& file, int line, const std::string& problem) {
    return line > 0 ? file + ":" + std::to_string(line) + ": " + problem : file + ": " + problem;
}

}  // namespace

ScenarioError::ScenarioError(const std::string& file, int line, const std::string& problem)
    : std::runtime_error(describe(file, line, problem)), line_(line) {}

}  // namespace standin
