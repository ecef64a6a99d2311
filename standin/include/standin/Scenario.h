#pragma once

#include <CoreAudio/CoreAudio.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "standin/BufferFill.h"
#include "standin/Device.h"
#include "standin/Fault.h"
#include "standin/Pace.h"
#include "standin/PromptAnswer.h"
#include "standin/Signal.h"
#include "standin/TimedChange.h"

namespace standin {

/// Everything the simulated Mac is at a reset: its devices, the microphone authorisation, the
/// capture signal and pace, injected faults and the changes to apply later. A default-made scenario
/// is an empty machine: no devices, no default input, access authorised, a 440 Hz sine in real
/// time. The file format is described in standin/README.md.
struct Scenario {
    /// In the system's order.
    std::vector<Device> devices;
    std::optional<AudioObjectID> defaultInput;
    /// The raw authorisation status (3 authorized); any value, so out-of-range ones can be tested.
    std::intptr_t permission = 3;
    PromptAnswer prompt;
    Signal signal;
    Pace pace = Pace::Realtime;
    /// How many times faster than real time a Pace::Realtime capture runs (above 0; 1 is real
    /// time), so that a benchmark can offer frames at a chosen rate.
    double speed = 1.0;
    /// How much of each buffer the queues fill (varied by default, so that frame boundaries fall
    /// everywhere).
    BufferFill fill = BufferFill::Varied;
    std::vector<Fault> faults;
    /// In the order they were given; applied in time order, ties in that order.
    std::vector<TimedChange> timeline;

    /// The Mac the helper finds when no scenario file is named: device 40 "builtin-mic" (1 input
    /// channel, the default input), 41 "usb-mic" (2 channels), 42 "builtin-speakers" (no input),
    /// access authorised, a 440 Hz sine in real time.
    static Scenario builtin();

    /// The three devices of `builtin()`.
    static std::vector<Device> builtinDevices();

    /// Parses scenario text; `fileName` only names the file in errors. Throws ScenarioError.
    static Scenario parse(std::string_view text, std::string_view fileName);

    /// Reads and parses the file at `path`. Throws ScenarioError.
    static Scenario load(const std::string& path);

    bool operator==(const Scenario&) const = default;
};

}  // namespace standin
