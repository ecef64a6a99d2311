#pragma once

#include <string>

#include "standin/Scenario.h"

namespace standin {

/// The simulated Mac as a whole. At process start it is set up from the scenario file named by the
/// environment variable MIC_HELPER_SCENARIO, or from Scenario::builtin() without it; a file that
/// cannot be read or parsed prints `FILE:LINE: what is wrong` on standard error and ends the
/// process with status 2.
///
///     TEST(Capture, ...) {
///         standin::Mac::reset(scenario);  // a clean machine for every test
///         ...
///     }
class Mac {
  public:
    Mac() = delete;

    /// The name of the environment variable naming the scenario file.
    static constexpr const char* kScenarioVariable = "MIC_HELPER_SCENARIO";

    /// Puts the whole machine into the state `scenario` describes, as if the process had just
    /// started with it: stops and disposes every audio queue, drops every property listener and
    /// every pending notification (waiting for a listener call that is running, unless called from
    /// one), cancels unanswered prompts and pending timed changes, drops the blocks waiting on the
    /// main queue (without freeing their contexts), clears faults and the application's records,
    /// then schedules the scenario's timeline from now (the changes timed from listening from the
    /// first property listener registered after the reset). Serial dispatch queues and live strings
    /// are left alone. Any thread but an audio queue's callback.
    static void reset(const Scenario& scenario = Scenario::builtin());
};

}  // namespace standin
