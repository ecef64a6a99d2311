#pragma once

// The built-in Mac whose user has not been asked about the microphone yet, for the tests of the
// prompt:
//
//     standin::Mac::reset(mic::test::undecided({standin::PromptAnswer::Kind::Deny, 5ms}));
//
// Header-only; any test that runs on the stand-in may use it.

#include "standin/PromptAnswer.h"
#include "standin/Scenario.h"

namespace mic::test {

/// `standin::Scenario::builtin()` with the authorisation undecided (0) and the user answering the
/// prompt with `answer`.
inline standin::Scenario undecided(const standin::PromptAnswer& answer) {
    standin::Scenario scenario = standin::Scenario::builtin();
    scenario.permission = 0;
    scenario.prompt = answer;
    return scenario;
}

}  // namespace mic::test
