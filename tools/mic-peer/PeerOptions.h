#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mic::tools {

/// What one run of mic-peer is asked to do, as its command line says it.
///
///     PeerOptions options = PeerOptions::parse({"--list", "--record", "3"});
///     if (options.help) std::cout << PeerOptions::usage();
///
/// A plain value: any thread, copied freely.
struct PeerOptions {
    /// Whether to ask for the microphone authorisation, and how.
    enum class Permission {
        None,    ///< Not asked.
        Check,   ///< Asked without prompting the user (--permission).
        Prompt,  ///< Asked, prompting the user when undecided (--prompt).
    };

    /// --help: print `usage()` and do nothing else.
    bool help = false;
    /// --helper PATH; none: `mic-helper` beside the mic-peer executable.
    std::optional<std::string> helper;
    /// --verbose: also say when the helper connects, how it exited when all went well, and the
    /// authorisation's name in the protocol.
    bool verbose = false;
    /// --list: print the input devices, the default one marked. Also what a run without any other
    /// action does.
    bool list = false;
    Permission permission = Permission::None;
    /// --settings: ask the helper to open the microphone privacy settings pane.
    bool settings = false;
    /// --record SECONDS: capture that long into `output`.
    std::optional<double> recordSeconds;
    /// --device ID: the device to capture from; none: the system's default input.
    std::optional<std::string> device;
    /// --rate HZ and --channels N: the capture format.
    std::int32_t sampleRate = 48000;
    std::int32_t channels = 1;
    /// --output FILE (or -o FILE): the WAV file a recording goes to; "-" for standard output.
    std::string output = "capture.wav";
    /// --watch SECONDS: stay connected that long after everything else, printing device changes.
    std::optional<double> watchSeconds;

    /// Reads `arguments` (without the program name). An option's value is the next argument or
    /// follows '=' in the same one ("--rate=16000"). Throws UsageError for an unknown option or a
    /// stray argument, a missing or malformed value, an option given twice, --permission with
    /// --prompt, and a format or output option without --record. Pure; any thread.
    static PeerOptions parse(const std::vector<std::string>& arguments);

    /// The --help text: every option with its default, one per line, ending in a line feed.
    static std::string usage();

    bool operator==(const PeerOptions&) const = default;
};

}  // namespace mic::tools
