#include "tools/mic-peer/PeerOptions.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <set>
#include <string_view>

#include "tools/mic-peer/UsageError.h"

namespace mic::tools {

namespace detail {

/// The longest recording or watch: a day is far beyond any test and still fits every count.
constexpr double kMaxSeconds = 86'400.0;

std::string quoted(std::string_view text) {
    return "'" + std::string(text) + "'";
}

/// The whole of `text` as a decimal integer from `least` to `most`, or none.
std::optional<std::int64_t> wholeNumber(std::string_view text, std::int64_t least,
                                        std::int64_t most) {
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end || value < least || value > most) {
        return std::nullopt;
    }
    return value;
}

double seconds(std::string_view option, std::string_view text) {
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end || !std::isfinite(value) ||
        value <= 0 || value > kMaxSeconds) {
        throw UsageError(std::string(option) +
                         " takes a number of seconds above 0 and at most 86400, not " +
                         quoted(text));
    }
    return value;
}

std::int32_t count(std::string_view option, std::string_view text, std::int64_t most,
                   std::string_view what) {
    const std::optional<std::int64_t> value = wholeNumber(text, 1, most);
    if (!value) {
        throw UsageError(std::string(option) + " takes " + std::string(what) + " from 1 to " +
                         std::to_string(most) + ", not " + quoted(text));
    }
    return static_cast<std::int32_t>(*value);
}

}  // namespace detail

PeerOptions PeerOptions::parse(const std::vector<std::string>& arguments) {
    PeerOptions options;
    std::set<std::string> seen;
    std::vector<std::string> recordOnly;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string name = arguments[i];
        std::optional<std::string> attached;
        if (name.starts_with("--")) {
            if (const std::size_t equals = name.find('='); equals != std::string::npos) {
                attached = name.substr(equals + 1);
                name.resize(equals);
            }
        }
        if (name == "-o") {
            name = "--output";
        } else if (name == "-h") {
            name = "--help";
        }
        if (!name.starts_with("-")) {
            throw UsageError("unexpected argument " + detail::quoted(name));
        }
        const auto value = [&]() -> std::string {
            if (attached) {
                return *attached;
            }
            if (i + 1 == arguments.size()) {
                throw UsageError(name + " needs a value");
            }
            return arguments[++i];
        };
        const auto flag = [&] {
            if (attached) {
                throw UsageError(name + " takes no value");
            }
        };
        static const std::set<std::string> kKnown{
            "--help",   "--helper", "--list", "--permission", "--prompt", "--settings",
            "--record", "--device", "--rate", "--channels",   "--output", "--watch",
        };
        if (!kKnown.contains(name)) {
            throw UsageError("unknown option " + detail::quoted(name));
        }
        if (!seen.insert(name).second) {
            throw UsageError(name + " is given twice");
        }
        if (name == "--help") {
            flag();
            options.help = true;
        } else if (name == "--helper") {
            options.helper = value();
            if (options.helper->empty()) {
                throw UsageError("--helper needs a path");
            }
        } else if (name == "--list") {
            flag();
            options.list = true;
        } else if (name == "--permission" || name == "--prompt") {
            flag();
            if (options.permission != Permission::None) {
                throw UsageError("--permission and --prompt exclude each other");
            }
            options.permission = name == "--prompt" ? Permission::Prompt : Permission::Check;
        } else if (name == "--settings") {
            flag();
            options.settings = true;
        } else if (name == "--record") {
            options.recordSeconds = detail::seconds(name, value());
        } else if (name == "--device") {
            options.device = value();
            recordOnly.push_back(name);
        } else if (name == "--rate") {
            options.sampleRate = detail::count(
                name, value(), std::numeric_limits<std::int32_t>::max(), "a whole number of hertz");
            recordOnly.push_back(name);
        } else if (name == "--channels") {
            // A WAV header holds the channel count in 16 bits.
            options.channels = detail::count(name, value(), 65535, "a whole number");
            recordOnly.push_back(name);
        } else if (name == "--output") {
            options.output = value();
            if (options.output.empty()) {
                throw UsageError("--output needs a file name");
            }
            recordOnly.push_back(name);
        } else if (name == "--watch") {
            options.watchSeconds = detail::seconds(name, value());
        }
    }
    if (!options.recordSeconds && !recordOnly.empty()) {
        throw UsageError(recordOnly.front() + " goes with --record");
    }
    if (!options.help && options.permission == Permission::None && !options.settings &&
        !options.recordSeconds && !options.watchSeconds) {
        options.list = true;
    }
    return options;
}

std::string PeerOptions::usage() {
    return R"(Usage: mic-peer [OPTION]...
Starts mic-helper the way a client does (a loopback port, a fresh random token in a private
file), checks its Hello, then does what the options ask, in this order, and reports how the
helper exited. Without any action it lists the devices.

Actions:
  --permission         print the microphone authorisation
  --prompt             the same, but ask the user first when undecided
  --list               list the input devices; * marks the default one
  --settings           open the system's microphone privacy settings
  --record SECONDS     record that long (e.g. 3 or 0.5) into a WAV file, showing a level
                       meter when standard output is a terminal; Ctrl-C stops early
  --watch SECONDS      stay connected that long, printing device changes as they come

Recording:
  --device ID          record from the device with this id (default: the default input)
  --rate HZ            sample rate (default 48000)
  --channels N         channel count (default 1)
  -o, --output FILE    the WAV file, 16-bit PCM (default capture.wav)

Other:
  --helper PATH        the helper to start (default: mic-helper beside mic-peer)
  -h, --help           show this text

Device changes are printed whenever they come. Errors are one line on standard error; the exit
status is 0 on success, 1 when something failed, 2 for a wrong command line and 130 when
interrupted. On the stand-in (Linux), MIC_HELPER_SCENARIO names the simulated Mac's scenario.
)";
}

}  // namespace mic::tools
