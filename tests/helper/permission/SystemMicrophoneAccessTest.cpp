/*
 * Drives SystemMicrophoneAccess through the standin permission, application and main-queue
 * controls. status() must map system values 0 to 3 onto their AuthStatus and every other value
 * onto UNKNOWN, without prompting. request() must answer on the calling thread when the status is
 * already decided. Otherwise it must post one prompting step to the main queue that activates the
 * application, prompts, and answers once on another thread. settings() must post the opening of
 * one URL to the main queue. Tests whose prompt never completes reset standin::Mac again before
 * the Answer it captured is destroyed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mac/helper/permission/SystemMicrophoneAccess.h"
#include "standin/Application.h"
#include "standin/Mac.h"
#include "standin/MainQueue.h"
#include "standin/Permission.h"
#include "tests/support/Undecided.h"

namespace mic::helper {
namespace {

using namespace std::chrono_literals;
using protocol::AuthStatus;
using standin::Application;
using standin::MainQueue;
using standin::Permission;
using standin::PromptAnswer;

const MicrophoneAccess& access() {
    return SystemMicrophoneAccess::instance();
}

// A machine whose user has not been asked yet and answers the prompt with `answer` at once.
void resetUndecided(PromptAnswer::Kind answer = PromptAnswer::Kind::Grant) {
    standin::Mac::reset(mic::test::undecided({answer, 0ms}));
}

// One answer of `request`: the status and the thread it came on.
struct Answer {
    // Guards every field, since the completion writes from another thread while the test reads.
    std::mutex mutex;
    std::optional<AuthStatus> status;
    std::thread::id thread;
    // Counts the calls, so a test can check that the callback fired exactly once and not just that
    // a status arrived.
    int calls = 0;

    MicrophoneAccess::OnResult onResult() {
        // Captures `this`, so the Answer must outlive any pending completion; the tests either
        // reset standin::Mac or wait for pendingCompletions() to reach 0 before it goes.
        return [this](AuthStatus answered) {
            std::lock_guard lock(mutex);
            status = answered;
            thread = std::this_thread::get_id();
            ++calls;
        };
    }
    // Takes the lock, so runUntil can poll it while the completion thread writes.
    bool answered() {
        std::lock_guard lock(mutex);
        return status.has_value();
    }
};

TEST(SystemMicrophoneAccess, MapsEverySystemStatus) {
    // Values past 3, negatives and both intptr_t extremes must all fall to UNKNOWN rather than
    // being cast into some other status.
    const struct {
        std::intptr_t system;
        AuthStatus status;
    } cases[] = {
        {0, AuthStatus::NOT_DETERMINED},
        {1, AuthStatus::RESTRICTED},
        {2, AuthStatus::DENIED},
        {3, AuthStatus::AUTHORIZED},
        {4, AuthStatus::UNKNOWN},
        {-1, AuthStatus::UNKNOWN},
        {std::numeric_limits<std::intptr_t>::max(), AuthStatus::UNKNOWN},
        {std::numeric_limits<std::intptr_t>::min(), AuthStatus::UNKNOWN},
    };
    standin::Mac::reset();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.system);
        Permission::setStatus(c.system);
        EXPECT_EQ(access().status(), c.status);
    }
    // Reading never prompts and never brings the application to the front.
    EXPECT_EQ(Permission::prompts(), 0u);
    EXPECT_EQ(Application::activations(), 0u);
}

TEST(SystemMicrophoneAccess, RequestAnswersAtOnceWhenDecided) {
    const struct {
        std::intptr_t system;
        AuthStatus status;
    } cases[] = {
        {1, AuthStatus::RESTRICTED}, {2, AuthStatus::DENIED},   {3, AuthStatus::AUTHORIZED},
        {7, AuthStatus::UNKNOWN},    {-1, AuthStatus::UNKNOWN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.system);
        // Reset inside the loop, so the prompt and activation counts checked below belong to this
        // case alone.
        standin::Mac::reset();
        Permission::setStatus(c.system);
        Answer answer;
        access().request(answer.onResult());
        // Answered before request returned, on the calling thread.
        ASSERT_TRUE(answer.answered());
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.thread, std::this_thread::get_id());
        EXPECT_EQ(answer.calls, 1);
        // pending() of 0 shows that the decided path posts nothing to the main queue.
        EXPECT_EQ(MainQueue::pending(), 0u);
        EXPECT_EQ(Permission::prompts(), 0u);
        EXPECT_EQ(Application::activations(), 0u);
    }
}

TEST(SystemMicrophoneAccess, RequestPromptsFromTheMainThreadWhenUndecided) {
    const struct {
        PromptAnswer::Kind answer;
        AuthStatus status;
    } cases[] = {
        {PromptAnswer::Kind::Grant, AuthStatus::AUTHORIZED},
        {PromptAnswer::Kind::Deny, AuthStatus::DENIED},
    };
    for (const auto& c : cases) {
        // AuthStatus kinds are cast to int so SCOPED_TRACE can print them.
        SCOPED_TRACE(static_cast<int>(c.answer));
        resetUndecided(c.answer);
        Answer answer;
        access().request(answer.onResult());

        // Returned before anything was shown: the prompting step waits on the main queue.
        EXPECT_FALSE(answer.answered());
        // Exactly one block is queued, and both the activation and the prompt wait inside it.
        EXPECT_EQ(MainQueue::pending(), 1u);
        EXPECT_EQ(Application::activations(), 0u);
        EXPECT_EQ(Permission::prompts(), 0u);

        // Serving the main queue runs the prompting step; the answer then comes through a
        // completion, so runUntil keeps serving until answered() holds.
        ASSERT_TRUE(MainQueue::runUntil([&answer] { return answer.answered(); }, 10s));
        EXPECT_EQ(Application::activations(), 1u);
        EXPECT_EQ(Permission::prompts(), 1u);
        {
            std::lock_guard lock(answer.mutex);
            // The status read after the user's answer, on the completion thread.
            EXPECT_EQ(answer.status, c.status);
            EXPECT_NE(answer.thread, std::this_thread::get_id());
            EXPECT_EQ(answer.calls, 1);
        }
        // The completion has finished with `answer` before it goes.
        EXPECT_TRUE(MainQueue::runUntil([] { return Permission::pendingCompletions() == 0; }, 10s));
    }
}

TEST(SystemMicrophoneAccess, BringsTheApplicationToTheFrontBeforePrompting) {
    resetUndecided(PromptAnswer::Kind::Never);
    Answer answer;
    access().request(answer.onResult());
    // Run only the prompting step: the user never answers.
    EXPECT_EQ(MainQueue::drain(), 1u);
    EXPECT_EQ(Application::activations(), 1u);
    EXPECT_EQ(Permission::prompts(), 1u);
    EXPECT_EQ(Permission::pendingCompletions(), 1u);
    EXPECT_FALSE(answer.answered());
    standin::Mac::reset();  // Drops the unanswered prompt before `answer` goes.
}

// Two requests queue two separate prompting steps; neither one waits for the other or merges with
// it.
TEST(SystemMicrophoneAccess, TwoRequestsInARowEachPromptAndAnswer) {
    resetUndecided(PromptAnswer::Kind::Never);
    Answer first;
    Answer second;
    access().request(first.onResult());
    access().request(second.onResult());
    EXPECT_EQ(MainQueue::pending(), 2u);
    // Both prompting steps run, one after the other, while the user has answered neither.
    EXPECT_EQ(MainQueue::drain(), 2u);
    EXPECT_EQ(Permission::prompts(), 2u);
    EXPECT_EQ(Application::activations(), 2u);
    standin::Mac::reset();

    // And each prompt ends in its own answer.
    resetUndecided(PromptAnswer::Kind::Grant);
    Answer third;
    Answer fourth;
    access().request(third.onResult());
    access().request(fourth.onResult());
    ASSERT_TRUE(MainQueue::runUntil(
        [&third, &fourth] { return third.answered() && fourth.answered(); }, 10s));
    // Still two activations: each request activates the application once, even when both requests
    // are answered.
    EXPECT_EQ(Application::activations(), 2u);
    for (Answer* answer : {&third, &fourth}) {
        std::lock_guard lock(answer->mutex);
        EXPECT_EQ(answer->status, AuthStatus::AUTHORIZED);
        EXPECT_EQ(answer->calls, 1);
    }
    // Waits until both completions are done before `third` and `fourth` go out of scope.
    EXPECT_TRUE(MainQueue::runUntil([] { return Permission::pendingCompletions() == 0; }, 10s));
}

TEST(SystemMicrophoneAccess, SettingsOpensThePrivacyPaneFromTheMainThread) {
    // Runs once with the open succeeding and once with it failing; either way exactly one attempt
    // is made from the main queue and no prompt is shown.
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails);
        standin::Mac::reset();
        Application::setOpenFails(fails);
        access().settings();
        // Posted, not opened yet.
        EXPECT_EQ(Application::openAttempts(), 0u);
        EXPECT_EQ(MainQueue::pending(), 1u);

        EXPECT_EQ(MainQueue::drain(), 1u);
        EXPECT_EQ(Application::openAttempts(), 1u);
        // Only a successful open records the URL, so the expected list is empty when the open
        // fails.
        const std::vector<std::string> opened =
            fails ? std::vector<std::string>{}
                  : std::vector<std::string>{
                        "x-apple.systempreferences:com.apple.preference.security?"
                        "Privacy_Microphone"};
        EXPECT_EQ(Application::openedUrls(), opened);
        EXPECT_EQ(Permission::prompts(), 0u);
    }
}

}  // namespace
}  // namespace mic::helper
