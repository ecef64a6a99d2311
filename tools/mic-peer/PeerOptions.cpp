/*
 * Parses mic-peer's command line into PeerOptions through a table in which each entry pairs an
 * option's name with whether it takes a value, whether it needs --record, and a function that
 * checks the value and stores it. parse looks up each argument in the table, splits
 * "--name=value", refuses repeats and misplaced values, and calls the entry's function.
 * checkTogether then applies the rules that span several options and turns --list on when no other
 * action is asked. The number readers throw UsageError naming the option and quoting the text.
 */
#include "tools/mic-peer/PeerOptions.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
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
    // from_chars must consume every character: "16000x" stops before 'x' and is refused,
    // "99999999999999999999" reports out of range, and the bounds then cut the value to
    // least..most.
    if (text.empty() || error != std::errc() || stop != end || value < least || value > most) {
        return std::nullopt;
    }
    return value;
}

/// The whole of `text` as a plain decimal number ("3", "0.5", "2e1"): no sign, no spaces, no
/// "inf", "nan" or hex forms. std::strtod reads it in the C locale, which mic-peer never changes.
std::optional<double> decimal(const std::string& text) {
    // Only digits, '.', exponent letters and signs pass, and the first character must be a digit
    // or '.', so "-1", "+3", " 3", "inf", "nan" and "0x10" never reach strtod, while "1e-3" still
    // does.
    if (text.empty() || text.find_first_not_of("0123456789.eE+-") != std::string::npos ||
        (text.front() != '.' && (text.front() < '0' || text.front() > '9'))) {
        return std::nullopt;
    }
    // errno is cleared first because strtod only sets it on a range error, so a stale ERANGE from
    // earlier code would refuse a good number; "1e999" overflows and is refused here.
    errno = 0;
    char* stop = nullptr;
    const double value = std::strtod(text.c_str(), &stop);
    // The stop check catches text the filter lets through but strtod does not fully read: "1.2.3"
    // stops at the second '.'.
    if (stop != text.c_str() + text.size() || errno == ERANGE) {
        return std::nullopt;
    }
    return value;
}

double seconds(std::string_view option, const std::string& text) {
    const std::optional<double> value = decimal(text);
    // "0.5" and "86400" pass; "0" and "86400.5" throw.
    if (!value || !std::isfinite(*value) || *value <= 0 || *value > kMaxSeconds) {
        throw UsageError(std::string(option) +
                         " takes a number of seconds above 0 and at most 86400, not " +
                         quoted(text));
    }
    return *value;
}

/// `text` itself, which must not be empty; `what` is what the option names ("a path").
std::string nonEmpty(std::string_view option, const std::string& text, std::string_view what) {
    if (text.empty()) {
        throw UsageError(std::string(option) + " needs " + std::string(what));
    }
    return text;
}

std::int32_t count(std::string_view option, std::string_view text, std::int64_t most,
                   std::string_view what) {
    // The least value is fixed at 1, so a rate or channel count of 0 is refused; the cast below
    // keeps the value because every caller passes a `most` no larger than the int32 maximum.
    const std::optional<std::int64_t> value = wholeNumber(text, 1, most);
    if (!value) {
        throw UsageError(std::string(option) + " takes " + std::string(what) + " from 1 to " +
                         std::to_string(most) + ", not " + quoted(text));
    }
    return static_cast<std::int32_t>(*value);
}

/// One option of the command line: its name, whether it takes a value, whether it only goes
/// with --record, and what it sets.
struct Option {
    const char* name;
    bool takesValue;
    // Checked only in checkTogether, after every argument is read, so "--rate 16000 --record 3" is
    // accepted as well as the other order.
    bool recordOnly;
    // Gets the argument after the option for a value-taking option and an empty string otherwise;
    // it may throw UsageError while checking the value.
    void (*apply)(PeerOptions& options, const std::string& value);
};

// The lambdas capture nothing, so each converts to the function pointer in Option and the table
// can be constexpr; --permission and --prompt both write `permission`, which is why checkTogether
// refuses the pair.
constexpr Option kOptions[] = {
    {"--help", false, false,
     [](PeerOptions& o, const std::string&) {
         o.help = true;
     }},
    {"--helper", true, false,
     [](PeerOptions& o, const std::string& value) {
         o.helper = nonEmpty("--helper", value, "a path");
     }},
    {"--verbose", false, false,
     [](PeerOptions& o, const std::string&) {
         o.verbose = true;
     }},
    {"--list", false, false,
     [](PeerOptions& o, const std::string&) {
         o.list = true;
     }},
    {"--permission", false, false,
     [](PeerOptions& o, const std::string&) {
         o.permission = PeerOptions::Permission::Check;
     }},
    {"--prompt", false, false,
     [](PeerOptions& o, const std::string&) {
         o.permission = PeerOptions::Permission::Prompt;
     }},
    {"--settings", false, false,
     [](PeerOptions& o, const std::string&) {
         o.settings = true;
     }},
    {"--record", true, false,
     [](PeerOptions& o, const std::string& value) {
         // --record itself is not marked recordOnly: having it set is what lets --device, --rate,
         // --channels and --output through.
         o.recordSeconds = seconds("--record", value);
     }},
    {"--device", true, true,
     [](PeerOptions& o, const std::string& value) {
         // Any text is taken as the id, the empty string included.
         o.device = value;
     }},
    {"--rate", true, true,
     [](PeerOptions& o, const std::string& value) {
         o.sampleRate = count("--rate", value, std::numeric_limits<std::int32_t>::max(),
                              "a whole number of hertz");
     }},
    {"--channels", true, true,
     [](PeerOptions& o, const std::string& value) {
         // A WAV header holds the channel count in 16 bits.
         o.channels = count("--channels", value, 65535, "a whole number");
     }},
    {"--output", true, true,
     [](PeerOptions& o, const std::string& value) {
         o.output = nonEmpty("--output", value, "a file name");
     }},
    {"--watch", true, false,
     [](PeerOptions& o, const std::string& value) {
         o.watchSeconds = seconds("--watch", value);
     }},
};

/// The option that `argument` names ("--rate=16000" names --rate), with its short forms.
const Option& option(const std::string& name) {
    // "-o" and "-h" become their long names before the lookup; no other short forms exist.
    const std::string full = name == "-o" ? "--output" : name == "-h" ? "--help" : name;
    for (const Option& candidate : kOptions) {
        if (full == candidate.name) {
            return candidate;
        }
    }
    // An unmatched argument without a leading '-' is a stray positional: "--list 3" reports
    // "unexpected argument '3'".
    if (!name.starts_with("-")) {
        throw UsageError("unexpected argument " + quoted(name));
    }
    throw UsageError("unknown option " + quoted(name));
}

/// The checks that concern several options at once, once every option is read.
void checkTogether(PeerOptions& options, const std::vector<const Option*>& given) {
    // `given` holds pointers into kOptions, so names compare by their text through string_view.
    const auto has = [&given](std::string_view name) {
        return std::any_of(given.begin(), given.end(),
                           [name](const Option* option) { return option->name == name; });
    };
    if (has("--permission") && has("--prompt")) {
        throw UsageError("--permission and --prompt exclude each other");
    }
    // recordSeconds is only set by --record, so this is the same as asking whether --record was
    // given.
    if (!options.recordSeconds) {
        for (const Option* option : given) {
            if (option->recordOnly) {
                throw UsageError(std::string(option->name) + " goes with --record");
            }
        }
    }
    // With none of help, permission, settings, record or watch asked, list is turned on: an empty
    // command line, or only "--verbose", lists the devices.
    if (!options.help && options.permission == PeerOptions::Permission::None && !options.settings &&
        !options.recordSeconds && !options.watchSeconds) {
        options.list = true;
    }
}

}  // namespace detail

PeerOptions PeerOptions::parse(const std::vector<std::string>& arguments) {
    PeerOptions options;
    std::vector<const detail::Option*> given;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string name = arguments[i];
        std::optional<std::string> attached;
        // Only arguments starting with "--" are split, at the first '=': "--output=a=b" gives the
        // value "a=b", while "-o=x" stays whole and is reported as an unknown option.
        if (const std::size_t equals = name.find('=');
            name.starts_with("--") && equals != std::string::npos) {
            attached = name.substr(equals + 1);
            name.resize(equals);
        }
        const detail::Option& option = detail::option(name);
        // Entries are compared by address, so "-o a --output b" counts as the same option given
        // twice.
        if (std::find(given.begin(), given.end(), &option) != given.end()) {
            throw UsageError(std::string(option.name) + " is given twice");
        }
        given.push_back(&option);
        if (!option.takesValue && attached) {
            throw UsageError(std::string(option.name) + " takes no value");
        }
        // Otherwise the next argument is taken whatever it is: "--device --list" makes "--list"
        // the device id.
        if (option.takesValue && !attached && i + 1 == arguments.size()) {
            throw UsageError(std::string(option.name) + " needs a value");
        }
        // `i` is advanced here when the value comes from the next argument, so the loop does not
        // read that value as an option.
        option.apply(options, !option.takesValue ? "" : attached ? *attached : arguments[++i]);
    }
    // Runs once the whole line is read, so the cross-option rules see every option given, in
    // whatever order.
    detail::checkTogether(options, given);
    return options;
}

std::string PeerOptions::usage() {
    // One raw literal, printed exactly as laid out; the line feed before the closing delimiter
    // ends the text.
    return R"(Usage: mic-peer [OPTION]...
Starts mic-helper the way a client does (a loopback port, a fresh random token in a private
file), checks its Hello, then does what the options ask, in this order. Without any action it
lists the devices.

Actions:
  --permission         print the microphone authorisation
  --prompt             the same, but ask the user first when undecided (waits at most 5 min)
  --list               list the input devices; * marks the default one
  --settings           open the system's microphone privacy settings
  --record SECONDS     record that long (e.g. 3 or 0.5) into a WAV file, showing a level
                       meter when standard error is a terminal; Ctrl-C stops early
  --watch SECONDS      stay connected that long, printing device changes as they come

Recording:
  --device ID          record from the device with this id (default: the default input)
  --rate HZ            sample rate (default 48000)
  --channels N         channel count (default 1)
  -o, --output FILE    the WAV file, 16-bit PCM (default capture.wav), written where cp
                       would write: a file (the one a link names) is written under a
                       temporary name beside it and put in its place at the end, keeping
                       its permissions, so a failed recording leaves it as it was; a device
                       or a FIFO is written in place; '-' streams the WAV to standard output

Other:
  --helper PATH        the helper to start (default: mic-helper beside mic-peer)
  --verbose            also say when the helper connects, how it exited and the
                       authorisation's name in the protocol (AUTHORIZED, ...)
  -h, --help           show this text

Data (permission, devices, device changes, the recording's summary) goes to standard output,
or to standard error with '-o -'; status and errors go to standard error, one line each. The
exit status is 0 on success, 1 when something failed (with the helper's exit status when that
was not 0), 2 for a wrong command line and 130 when interrupted. On the stand-in (Linux),
MIC_HELPER_SCENARIO names the simulated Mac's scenario.
)";
}

}  // namespace mic::tools
