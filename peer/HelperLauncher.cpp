/*
 * Passes a listener's port to a helper process on its command line, then polls for the helper's
 * connection in short slices, watching for the helper's exit and a stop request.
 */
#include "peer/HelperLauncher.h"

#include <algorithm>

namespace mic::peer {

using namespace std::chrono_literals;

// `listener_` is declared first, so its port exists when the arguments are built.
HelperLauncher::HelperLauncher(const std::string& program, const std::filesystem::path& tokenFile,
                               const std::map<std::string, std::string>& environment,
                               std::optional<int> receiveBufferBytes)
    : listener_(receiveBufferBytes),
      process_(program,
               {"--port", std::to_string(listener_.port()), "--token-file", tokenFile.string()},
               environment) {}

std::unique_ptr<Connection> HelperLauncher::connect(std::chrono::milliseconds limit,
                                                    const std::function<bool()>& stop) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    for (;;) {
        // In slices, so that a helper that ends without connecting is noticed soon.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (std::unique_ptr<Connection> connection =
                listener_.accept(std::clamp<std::chrono::milliseconds>(left, 0ms, 100ms))) {
            return connection;
        }
        // `waitForExit(0ms)` reaps an ended helper without blocking.
        if ((stop && stop()) || process_.waitForExit(0ms) || Clock::now() >= deadline) {
            return nullptr;
        }
    }
}

}  // namespace mic::peer
