#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mic::peer {

/// Starts `program` with `arguments` (without the program name), with the calling process's
/// environment plus `environment` (which overrides variables of the same name), standard input
/// from /dev/null and SIGPIPE at its default disposition. With `outputDirectory`, the process's
/// standard output and standard error go to the files "stdout" and "stderr" in it (created, or
/// emptied); without, it shares the caller's. Returns the process id: the caller owns the process
/// and reaps it. Throws std::system_error when the process cannot be started. Any thread.
///
///     pid_t pid = spawnProcess(path, {"--port", "4711"}, {{"MIC_HELPER_SCENARIO", file}},
///                              std::nullopt);
pid_t spawnProcess(const std::string& program, const std::vector<std::string>& arguments,
                   const std::map<std::string, std::string>& environment,
                   const std::optional<std::filesystem::path>& outputDirectory);

}  // namespace mic::peer
