/*
 * Turns scenario text into a Scenario. parse cuts the text into lines, checks each is UTF-8 and
 * splits it into words with splitWords; directive looks the first word up in the kRows table,
 * checks whether it may stand after `at MS`, and calls its reader. Readers either write scenario_
 * directly or, when timed, append a change to the timeline through putTimed; putDevice also
 * remembers each device's latest form in known_ so that a later line can amend it. Helpers throw
 * std::invalid_argument, which parse turns into a ScenarioError carrying the file name and line
 * number.
 */
#include "ScenarioParser.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <utility>

#include "FaultTable.h"
#include "Utf8.h"
#include "standin/ScenarioError.h"

namespace standin::detail {

namespace {

using Milliseconds = std::chrono::milliseconds;

// Helpers know no line number; parse catches this and adds the file and line.
[[noreturn]] void problem(const std::string& what) {
    throw std::invalid_argument(what);
}

std::string quoted(std::string_view text) {
    return "'" + std::string(text) + "'";
}

/// The whole of `text` as an integer of type T in `base`.
template <typename T>
std::optional<T> integer(std::string_view text, int base = 10) {
    T value{};
    const char* end = text.data() + text.size();
    // from_chars takes no leading blank or '+', and a value out of T's range sets an error, so
    // "4294967296" as std::uint32_t yields nothing.
    const auto [stop, error] = std::from_chars(text.data(), end, value, base);
    // stop != end rejects trailing characters, as in "12a".
    if (text.empty() || error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

std::uint32_t unsignedNumber(std::string_view text, std::string_view what) {
    const auto value = integer<std::uint32_t>(text);
    if (!value) {
        problem(std::string(what) + " must be a whole number from 0 to 4294967295, not " +
                quoted(text));
    }
    return *value;
}

AudioObjectID deviceId(std::string_view text) {
    const std::uint32_t id = unsignedNumber(text, "a device id");
    // kAudioObjectSystemObject is 1, so 0 and 1 are refused.
    if (id <= kAudioObjectSystemObject) {
        problem("a device id must be 2 or above (0 is no object, 1 the system object), not " +
                quoted(text));
    }
    return id;
}

Milliseconds milliseconds(std::string_view text) {
    // Parsed as signed so that "-5" reaches the range check instead of failing as text.
    const auto value = integer<std::int64_t>(text);
    if (!value || *value < 0) {
        problem("a time must be a whole number of milliseconds, 0 or more, not " + quoted(text));
    }
    return Milliseconds(*value);
}

/// The 32-bit code that four characters spell, the first in the high byte ('dev#').
std::uint32_t fourCharCode(std::string_view chars) {
    std::uint32_t code = 0;
    for (char c : chars) {
        // Each character shifts the code one byte up: "dev#" gives 0x64657623. Callers pass
        // exactly four characters, so no byte is shifted out.
        code = code << 8 | static_cast<std::uint8_t>(c);
    }
    return code;
}

/// A status: a decimal integer, 0x and up to 8 hex digits (the bits of the 32-bit status), or a
/// four-character code in single quotes ('who?').
OSStatus status(std::string_view text) {
    std::optional<OSStatus> value;
    // Six characters with a quote at each end, such as 'who?', spell the four-character code
    // between them.
    if (text.size() == 6 && text.front() == '\'' && text.back() == '\'') {
        value = static_cast<OSStatus>(fourCharCode(text.substr(1, 4)));
    } else if (text.starts_with("0x") && text.size() <= 10) {
        if (const auto bits = integer<std::uint32_t>(text.substr(2), 16)) {
            value = static_cast<OSStatus>(*bits);
        }
    } else {
        // Decimal statuses may be negative, as in "-50".
        value = integer<OSStatus>(text);
    }
    // 0 is refused in every form, since it is noErr.
    if (!value || *value == noErr) {
        problem(
            "a status must be a nonzero integer, 0x and hex digits or a code like 'who?', not " +
            quoted(text));
    }
    return *value;
}

/// A property selector: four characters (dev#, "dIn "), or 0x and up to 8 hex digits.
std::uint32_t selector(std::string_view text) {
    // Hex is tried first, so "0x1a" is the number 0x1a; a four-character text like "0xzz" that is
    // not hex falls through and is read as characters.
    if (text.starts_with("0x") && text.size() <= 10) {
        if (const auto value = integer<std::uint32_t>(text.substr(2), 16)) {
            return *value;
        }
    }
    // A selector with a blank, such as "dIn ", reaches here as four characters only because
    // splitWords has already removed its quotes.
    if (text.size() != 4) {
        problem(
            "a selector must be four characters (in quotes when one is a blank) or 0x and hex "
            "digits, not " +
            quoted(text));
    }
    return fourCharCode(text);
}

std::vector<std::uint32_t> channelList(std::string_view text) {
    std::vector<std::uint32_t> channels;
    // An empty list means no input channels, as for an output-only device.
    if (text.empty()) {
        return channels;
    }
    for (std::size_t start = 0;;) {
        const std::size_t comma = text.find(',', start);
        // When no comma is left, comma - start wraps to a huge count and substr clamps it to the
        // rest of the text.
        const std::string_view item = text.substr(start, comma - start);
        const auto value = integer<std::uint32_t>(item);
        // An empty item, from "1,,2" or a trailing comma, fails to parse and is refused with the
        // rest.
        if (!value || *value > 64) {
            problem("input= takes channel counts from 0 to 64 separated by commas, not " +
                    quoted(text));
        }
        channels.push_back(*value);
        if (comma == std::string_view::npos) {
            return channels;
        }
        start = comma + 1;
    }
}

std::vector<std::uint8_t> hexBytes(std::string_view text) {
    std::vector<std::uint8_t> bytes;
    std::string digits;
    for (char c : text) {
        // Blanks and tabs between digits are dropped, so stream="0a 0b" works; without quotes
        // splitWords would split the value.
        if (c == ' ' || c == '\t') {
            continue;
        }
        digits.push_back(c);
    }
    if (digits.size() % 2 != 0) {
        problem("stream= takes whole bytes as pairs of hex digits, not " + quoted(text));
    }
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        // Each pair of digits parses as one byte, "ff" as 255; a text with a sign or other
        // character fails here.
        const auto byte = integer<std::uint8_t>(std::string_view(digits).substr(i, 2), 16);
        if (!byte) {
            problem("stream= takes hex digits, not " + quoted(text));
        }
        bytes.push_back(*byte);
    }
    return bytes;
}

/// A KEY=VALUE word: the '=' must stand before any quote.
struct KeyValue {
    // The text before the first '='.
    std::string key;
    std::string value;
    // True when the word held any quote, which the '=' check places in the value.
    bool valueQuoted = false;
};

KeyValue keyValue(const Word& word) {
    const std::size_t equals = word.text.find('=');
    // quotedFrom is npos for an unquoted word, so any '=' passes; name="a=b" splits at the first
    // '=' into name and a=b, while "a=b" in quotes is refused as a key inside quotes.
    if (equals == std::string::npos || equals > word.quotedFrom) {
        problem("expected KEY=VALUE, found " + quoted(word.text));
    }
    return {word.text.substr(0, equals), word.text.substr(equals + 1),
            word.quotedFrom != std::string::npos};
}

/// A UID or name value: `!`, `!null` and `!unconvertible` (unquoted) make the read fail, hand out
/// NULL or hand out a string that cannot be converted.
void readValue(const KeyValue& pair, std::string& text, Device::Read& read) {
    // Both are reset because a device amended from known_ arrives with its old values, and an old
    // !null must not carry over.
    text.clear();
    read = Device::Read::Normal;
    // A quoted value is taken literally, so name="!x" gives the text !x.
    if (pair.valueQuoted || !pair.value.starts_with('!')) {
        text = pair.value;
    } else if (pair.value == "!") {
        read = Device::Read::Fails;
    } else if (pair.value == "!null") {
        read = Device::Read::Null;
    } else if (pair.value == "!unconvertible") {
        read = Device::Read::Unconvertible;
    } else {
        problem(pair.key +
                "= takes text, !, !null or !unconvertible (quote text that starts "
                "with !), not " +
                quoted(pair.value));
    }
}

void expectWords(std::span<const Word> words, std::size_t least, std::size_t most,
                 std::string_view usage) {
    // Bounds are inclusive and count the directive's own word.
    if (words.size() < least || words.size() > most) {
        problem("expected: " + std::string(usage));
    }
}

}  // namespace

// Splits at blanks and tabs outside quotes; '#' outside quotes ends the line. Quoted and unquoted
// parts that touch join into one word, so a"b c"d gives "ab cd", and "" alone gives an empty word.
std::vector<Word> splitWords(std::string_view line) {
    std::vector<Word> words;
    std::optional<Word> word;
    bool inQuotes = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (inQuotes) {
            if (c == '"') {
                inQuotes = false;
            } else if (c == '\\' && i + 1 < line.size() &&
                       (line[i + 1] == '"' || line[i + 1] == '\\')) {
                word->text.push_back(line[++i]);
            } else {
                word->text.push_back(c);
            }
            continue;
        }
        if (c == ' ' || c == '\t' || c == '#') {
            if (word) {
                words.push_back(std::move(*word));
                word.reset();
            }
            if (c == '#') {
                break;
            }
            continue;
        }
        if (!word) {
            // Created at a quote too, so that an empty quoted value still yields a word.
            word.emplace();
        }
        if (c == '"') {
            inQuotes = true;
            // Records where the first quote began in the word's text; min keeps the earliest when
            // a word has several quoted parts.
            word->quotedFrom = std::min(word->quotedFrom, word->text.size());
        } else {
            word->text.push_back(c);
        }
    }
    if (inQuotes) {
        problem("a quote is not closed");
    }
    if (word) {
        words.push_back(std::move(*word));
    }
    return words;
}

Scenario ScenarioParser::parse(std::string_view text) {
    int lineNumber = 0;
    // Looping while start <= size processes a last line without a newline, and after a final
    // newline one empty line, which has no words; empty text is one empty line.
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, end - start);
        // Moves past the newline before the line is read, so a throw leaves no loop state to fix.
        start = end + 1;
        ++lineNumber;
        // Strips the carriage return of CRLF line ends.
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        try {
            if (!utf16Length(line)) {
                problem("the line is not valid UTF-8");
            }
            const std::vector<Word> words = splitWords(line);
            if (!words.empty()) {
                directive(words, std::nullopt);
            }
        } catch (const std::invalid_argument& error) {
            // ScenarioError is a std::runtime_error, not an invalid_argument, so an error from a
            // nested directive is caught once, here.
            throw ScenarioError(fileName_, lineNumber, error.what());
        }
    }
    // Moves the built scenario out instead of copying its device and timeline vectors.
    return std::move(scenario_);
}

// The directives: where each may stand and what reads its words (the first word included). Each
// reader throws std::invalid_argument.
struct ScenarioParser::Directives {
    /// Where a directive may stand: on its own line, only after `at MS`, or either.
    enum class Timing { Untimed, TimedOnly, Either };

    struct Row {
        std::string_view name;
        Timing timing;
        void (*read)(ScenarioParser& parser, Words words, At at);
    };
    // Looked up by linear search on the first word; with 12 names the order of rows does not
    // matter.
    static const std::array<Row, 12> kRows;

    // Words are at, the time and the timed directive. "at listening+250 remove 41" reads as 250 ms
    // after listening starts and then runs "remove 41" with that moment; since at is Untimed, "at
    // 1 at 2 ..." is refused.
    static void atTime(ScenarioParser& parser, Words words, At) {
        if (words.size() < 3) {
            problem("expected: at [listening+]MS DIRECTIVE");
        }
        constexpr std::string_view kListening = "listening+";
        std::string_view time = words[1].text;
        const bool listening = time.starts_with(kListening);
        if (listening) {
            time.remove_prefix(kListening.size());
        }
        parser.directive(words.subspan(2),
                         Moment{milliseconds(time), listening ? TimedChange::From::Listening
                                                              : TimedChange::From::Start});
    }

    // Puts devices 40, 41 and 42 untimed, replacing any with those ids and keeping others, and
    // sets the default input to 40.
    static void builtinDevices(ScenarioParser& parser, Words words, At) {
        expectWords(words, 2, 2, "devices builtin");
        if (words[1].text != "builtin") {
            problem("expected: devices builtin");
        }
        for (const Device& builtin : Scenario::builtinDevices()) {
            parser.putDevice(builtin, std::nullopt);
        }
        parser.scenario_.defaultInput = Scenario::builtin().defaultInput;
    }

    static void removeDevice(ScenarioParser& parser, Words words, At at) {
        expectWords(words, 2, 2, "remove ID");
        // *at is safe: remove is TimedOnly, so directive has already refused it untimed. The id
        // need not be a known device.
        parser.putTimed(*at, TimedChange::RemoveDevice{deviceId(words[1].text)});
    }

    static void defaultInput(ScenarioParser& parser, Words words, At at) {
        expectWords(words, 2, 2, "default ID or default none");
        std::optional<AudioObjectID> id;
        if (words[1].text != "none") {
            // Read with unsignedNumber, not deviceId, so 0 and 1 are accepted as a default.
            id = unsignedNumber(words[1].text, "a default device id");
        }
        if (at) {
            parser.putTimed(*at, TimedChange::SetDefault{id});
        } else {
            parser.scenario_.defaultInput = id;
        }
    }

    static void notify(ScenarioParser& parser, Words words, At at) {
        expectWords(words, 1, 2, "notify, notify devices or notify default");
        TimedChange::Notify notify;
        // "notify" and "notify devices" leave the selector at Notify's own value; only "default"
        // sets it to the default input device.
        if (words.size() == 2 && words[1].text == "default") {
            notify.selector = kAudioHardwarePropertyDefaultInputDevice;
        } else if (words.size() == 2 && words[1].text != "devices") {
            problem("expected: notify, notify devices or notify default");
        }
        parser.putTimed(*at, notify);
    }

    static void permission(ScenarioParser& parser, Words words, At at) {
        expectWords(words, 2, 2, "permission STATUS");
        // Any integer is accepted as a status, negative ones too.
        const auto value = integer<std::intptr_t>(words[1].text);
        if (!value) {
            problem("a permission status must be an integer, not " + quoted(words[1].text));
        }
        if (at) {
            parser.putTimed(*at, TimedChange::SetPermission{*value});
        } else {
            parser.scenario_.permission = *value;
        }
    }

    static void prompt(ScenarioParser& parser, Words words, At) {
        expectWords(words, 2, 3, "prompt grant|deny|never [after=MS]");
        PromptAnswer answer;
        if (words[1].text == "grant") {
            answer.kind = PromptAnswer::Kind::Grant;
        } else if (words[1].text == "deny") {
            answer.kind = PromptAnswer::Kind::Deny;
        } else if (words[1].text == "never") {
            answer.kind = PromptAnswer::Kind::Never;
        } else {
            problem("expected: prompt grant|deny|never [after=MS]");
        }
        if (words.size() == 3) {
            const KeyValue after = keyValue(words[2]);
            if (after.key != "after") {
                problem("expected: prompt grant|deny|never [after=MS]");
            }
            answer.delay = milliseconds(after.value);
        }
        // A later prompt line replaces an earlier one.
        parser.scenario_.prompt = answer;
    }

    static void signal(ScenarioParser& parser, Words words, At) {
        if (words.size() == 2 && words[1].text == "ramp") {
            parser.scenario_.signal = Signal::ramp();
            return;
        }
        if (words.size() == 2 && words[1].text == "clock") {
            parser.scenario_.signal = Signal::clock();
            return;
        }
        expectWords(words, 3, 3, "signal ramp, signal clock or signal sine HZ");
        if (words[1].text != "sine") {
            problem("expected: signal ramp, signal clock or signal sine HZ");
        }
        double hz = 0;
        const std::string& text = words[2].text;
        // from_chars for double also accepts "1e3" and "inf"; isfinite refuses inf and nan, so the
        // tone lies above 0 and at most 192000 Hz.
        const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), hz);
        if (error != std::errc() || stop != text.data() + text.size() || !std::isfinite(hz) ||
            hz <= 0 || hz > 192000) {
            problem("a tone must be above 0 and at most 192000 Hz, not " + quoted(text));
        }
        parser.scenario_.signal = Signal::sine(hz);
    }

    static void pace(ScenarioParser& parser, Words words, At) {
        expectWords(words, 2, 2, "pace realtime, pace fast or pace SPEEDx");
        const std::string& text = words[1].text;
        if (text == "realtime") {
            // Realtime resets the speed to 1.0, while fast leaves it as it was.
            parser.scenario_.pace = Pace::Realtime;
            parser.scenario_.speed = 1.0;
        } else if (text == "fast") {
            parser.scenario_.pace = Pace::Fast;
        } else if (text.size() > 1 && text.back() == 'x') {
            double speed = 0;
            const char* end = text.data() + text.size() - 1;
            const auto [stop, error] = std::from_chars(text.data(), end, speed);
            if (error != std::errc() || stop != end || !std::isfinite(speed) || speed <= 0 ||
                speed > 100000) {
                problem("a speed must be above 0 and at most 100000 times real time, not " +
                        quoted(text));
            }
            parser.scenario_.pace = Pace::Realtime;
            parser.scenario_.speed = speed;
        } else {
            problem("expected: pace realtime, pace fast or pace SPEEDx");
        }
    }

    static void buffers(ScenarioParser& parser, Words words, At) {
        expectWords(words, 2, 2, "buffers varied or buffers whole");
        if (words[1].text == "varied") {
            parser.scenario_.fill = BufferFill::Varied;
        } else if (words[1].text == "whole") {
            parser.scenario_.fill = BufferFill::Whole;
        } else {
            problem("expected: buffers varied or buffers whole");
        }
    }

    static void device(ScenarioParser& parser, Words words, At at) {
        if (words.size() < 2) {
            problem("expected: device ID uid=TEXT name=TEXT input=N[,N...]");
        }
        // Starts from the device's latest form in known_, timed or untimed, so "device 40
        // name=Mic" after devices builtin keeps uid builtin-mic and one channel.
        const AudioObjectID id = deviceId(words[1].text);
        const auto known = parser.known_.find(id);
        Device device = known == parser.known_.end() ? Device{} : known->second;
        device.id = id;
        std::set<std::string> seen;
        for (const Word& word : words.subspan(2)) {
            const KeyValue pair = keyValue(word);
            // A key may appear once per line.
            if (!seen.insert(pair.key).second) {
                problem(pair.key + "= is given twice");
            }
            if (pair.key == "uid") {
                readValue(pair, device.uid, device.uidRead);
            } else if (pair.key == "name") {
                readValue(pair, device.name, device.nameRead);
            } else if (pair.key == "input") {
                device.inputChannels = channelList(pair.value);
            } else if (pair.key == "stream") {
                device.rawInputConfiguration = hexBytes(pair.value);
            } else {
                problem("a device has no key " + quoted(pair.key) + " (uid, name, input, stream)");
            }
        }
        // Only a new id must give uid, name and input; stream stays optional.
        if (known == parser.known_.end() &&
            (!seen.contains("uid") || !seen.contains("name") || !seen.contains("input"))) {
            problem("device " + std::to_string(id) + " is new: it needs uid=, name= and input=");
        }
        parser.putDevice(device, at);
    }

    static void fail(ScenarioParser& parser, Words words, At) {
        if (words.size() < 3) {
            problem("expected: fail FUNCTION STATUS [COUNT] [object=ID] [selector=CODE]");
        }
        Fault fault;
        fault.function = words[1].text;
        if (!FaultTable::canFail(fault.function)) {
            problem("no platform function " + quoted(fault.function) + " can be made to fail");
        }
        fault.status = status(words[2].text);
        Words rest = words.subspan(3);
        // A word without '=' right after the status is the count, and a count given by "fail F S
        // 3" is the third word.
        if (!rest.empty() && rest[0].text.find('=') == std::string::npos) {
            const std::uint32_t count = unsignedNumber(rest[0].text, "a count");
            if (count == 0) {
                problem("a count must be 1 or more");
            }
            fault.count = count;
            rest = rest.subspan(1);
        }
        std::set<std::string> seen;
        for (const Word& word : rest) {
            const KeyValue pair = keyValue(word);
            if (!seen.insert(pair.key).second) {
                problem(pair.key + "= is given twice");
            }
            if (pair.key == "object") {
                fault.object = unsignedNumber(pair.value, "an object id");
            } else if (pair.key == "selector") {
                fault.selector = selector(pair.value);
            } else {
                problem("a fault has no key " + quoted(pair.key) + " (object, selector)");
            }
        }
        // Checked as a whole after all keys are read, since FaultTable::validate sees the
        // function, status and keys together.
        FaultTable::validate(fault);
        // Faults are appended, keeping the file's order.
        parser.scenario_.faults.push_back(fault);
    }
};

const std::array<ScenarioParser::Directives::Row, 12> ScenarioParser::Directives::kRows{{
    {"at", Timing::Untimed, &atTime},
    {"device", Timing::Either, &device},
    {"devices", Timing::Untimed, &builtinDevices},
    {"remove", Timing::TimedOnly, &removeDevice},
    {"default", Timing::Either, &defaultInput},
    {"notify", Timing::TimedOnly, &notify},
    {"permission", Timing::Either, &permission},
    {"prompt", Timing::Untimed, &prompt},
    {"signal", Timing::Untimed, &signal},
    {"pace", Timing::Untimed, &pace},
    {"buffers", Timing::Untimed, &buffers},
    {"fail", Timing::Untimed, &fail},
}};

// words is never empty: parse skips empty lines and atTime needs three words before passing all
// but two on.
void ScenarioParser::directive(Words words, At at) {
    const std::string& name = words[0].text;
    using Timing = Directives::Timing;
    const auto found =
        std::find_if(Directives::kRows.begin(), Directives::kRows.end(),
                     [&name](const Directives::Row& row) { return row.name == name; });
    if (found == Directives::kRows.end()) {
        problem("unknown directive " + quoted(name));
    }
    // Timing is checked before the reader runs, so TimedOnly readers can dereference at.
    if (found->timing == Timing::Untimed && at) {
        problem(quoted(name) + " cannot follow 'at MS'");
    }
    if (found->timing == Timing::TimedOnly && !at) {
        problem(quoted(name) + " is only allowed after 'at MS'");
    }
    found->read(*this, words, at);
}

void ScenarioParser::putDevice(const Device& device, At at) {
    // known_ is updated even for a timed device, so a later line for the same id starts from the
    // timed version.
    known_[device.id] = device;
    if (at) {
        putTimed(*at, device);
        return;
    }
    // An untimed device replaces one with the same id in place, keeping the list's order; a new id
    // is appended.
    for (Device& existing : scenario_.devices) {
        if (existing.id == device.id) {
            existing = device;
            return;
        }
    }
    scenario_.devices.push_back(device);
}

void ScenarioParser::putTimed(const Moment& at, TimedChange::Change change) {
    // Changes are appended in file order and not sorted by time here.
    scenario_.timeline.push_back({at.at, std::move(change), at.from});
}

}  // namespace standin::detail
