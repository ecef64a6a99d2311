#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "peer/Connection.h"
#include "peer/HelperProcess.h"
#include "peer/Listener.h"

namespace mic::peer {

/// Starts the helper the way a client does and takes its connection: listens on a loopback port,
/// starts the program with `--port N --token-file PATH`, and waits until it connects, ends, or a
/// limit passes.
///
///     HelperLauncher launch(path, tokens.file(), {{"MIC_HELPER_SCENARIO", scenario}});
///     std::unique_ptr<Connection> helper = launch.connect(10s);
///     if (!helper) { ... launch.process().waitForExit(0ms) says whether it ended ... }
///
/// Owns the listener and the process (destroying it kills a helper that still runs). One thread
/// uses it.
class HelperLauncher {
  public:
    /// Listens, then starts `program` with the port and `tokenFile`, with the peer's environment
    /// plus `environment`. `receiveBufferBytes`, when given, fixes the accepted connection's
    /// receive buffer (see Listener). Throws std::system_error when either cannot be done.
    HelperLauncher(const std::string& program, const std::filesystem::path& tokenFile,
                   const std::map<std::string, std::string>& environment = {},
                   std::optional<int> receiveBufferBytes = std::nullopt);

    /// Waits at most `limit` for the helper's connection and returns it. Returns none (null) when
    /// the helper ends first, when `limit` passes, or as soon as `stop` returns true (asked about
    /// ten times a second); `process().waitForExit(0ms)` tells the first apart.
    std::unique_ptr<Connection> connect(std::chrono::milliseconds limit,
                                        const std::function<bool()>& stop = nullptr);

    /// The helper process.
    HelperProcess& process() { return process_; }

  private:
    Listener listener_;
    HelperProcess process_;
};

}  // namespace mic::peer
