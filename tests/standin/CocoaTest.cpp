/*
 * Tests the mic::helper::cocoa wrappers against the standin layer. Each test starts from
 * standin::Mac::reset() and then reads back what the wrappers recorded there: the activation
 * policy, the activation count, prompts, the authorization status and the opened URLs. A
 * PromptAnswer scripts how permission prompts are answered. Completion captures, under its own
 * mutex, what each completion handler saw and on which thread. Asynchronous outcomes are awaited
 * with eventually(). The death tests check that runApplication serves the main queue and that
 * main-thread-only calls abort on other threads.
 */
#include <dispatch/dispatch.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mac/platform/Cocoa.h"
#include "standin/Application.h"
#include "standin/Mac.h"
#include "standin/Permission.h"
#include "tests/support/Eventually.h"
#include "tests/support/Undecided.h"

namespace {

using namespace std::chrono_literals;
using mic::test::eventually;
using standin::PromptAnswer;
namespace cocoa = mic::helper::cocoa;

// reset() clears both the recorded policy and the activation count, as the checks on either side
// show. Two activations count as 2, and none of these calls marks the application as running.
TEST(Cocoa, ActivationPolicyAndActivationsAreRecorded) {
    standin::Mac::reset();
    EXPECT_EQ(standin::Application::activationPolicy(), std::nullopt);
    EXPECT_EQ(standin::Application::activations(), 0u);
    cocoa::setActivationPolicyAccessory();
    cocoa::activateIgnoringOtherApps();
    cocoa::activateIgnoringOtherApps();
    EXPECT_EQ(standin::Application::activationPolicy(), standin::Application::kAccessoryPolicy);
    EXPECT_EQ(standin::Application::activations(), 2u);
    EXPECT_FALSE(standin::Application::running());
    standin::Mac::reset();
    EXPECT_EQ(standin::Application::activationPolicy(), std::nullopt);
    EXPECT_EQ(standin::Application::activations(), 0u);
}

// Every value, including -1 and the largest intptr_t, must come back unchanged rather than being
// mapped onto a known set.
TEST(Cocoa, AuthorizationStatusIsWhateverIntegerTheSystemHolds) {
    standin::Mac::reset();
    for (const std::intptr_t status :
         {std::intptr_t{0}, std::intptr_t{1}, std::intptr_t{2}, std::intptr_t{3}, std::intptr_t{4},
          std::intptr_t{-1}, std::numeric_limits<std::intptr_t>::max()}) {
        SCOPED_TRACE(status);
        standin::Permission::setStatus(status);
        std::intptr_t seen = 0;
        // The status is read on a fresh thread, which shows that reading it works off the main
        // thread.
        std::thread([&seen] { seen = cocoa::audioAuthorizationStatus(); }).join();
        EXPECT_EQ(seen, status);
    }
}

/// What one completion saw.
struct Completion {
    std::mutex mutex;
    std::optional<bool> granted;
    // -99 is a value no case expects, so a handler that never ran cannot pass a status check.
    std::intptr_t statusThen = -99;
    std::thread::id thread;

    // granted is set under the same lock as the other fields. Once this returns true, the test
    // therefore sees a whole record.
    bool done() {
        std::lock_guard lock(mutex);
        return granted.has_value();
    }
    // The handler captures this, so the Completion must outlive every call of the handler. It
    // records the answer, the status at that moment and its own thread, all under the mutex.
    std::function<void(bool)> handler() {
        return [this](bool granted) {
            std::lock_guard lock(mutex);
            this->granted = granted;
            // The status is read inside the handler, so the test can check that the answer had
            // already set it before the completion ran.
            statusThen = cocoa::audioAuthorizationStatus();
            thread = std::this_thread::get_id();
        };
    }
};

TEST(Cocoa, PromptCompletesOnAThreadOfItsOwnAfterTheAnswerHasSetTheStatus) {
    struct Case {
        const char* name;
        PromptAnswer::Kind answer;
        bool granted;
        std::intptr_t status;
    };
    const Case cases[] = {
        {"grant", PromptAnswer::Kind::Grant, true, 3},
        {"deny", PromptAnswer::Kind::Deny, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Resetting with undecided(...) makes the request show a prompt, as prompts() of 1
        // confirms. The scripted answer then decides both granted and the status.
        standin::Mac::reset(mic::test::undecided({c.answer, 5ms}));
        Completion completion;
        cocoa::requestAudioAccess(completion.handler());
        EXPECT_EQ(standin::Permission::prompts(), 1u);
        ASSERT_TRUE(eventually([&] { return completion.done(); }));
        std::lock_guard lock(completion.mutex);
        EXPECT_EQ(completion.granted, c.granted);
        // Grant must leave status 3 and Deny status 2, and the status must already be in place
        // when the handler reads it.
        EXPECT_EQ(completion.statusThen, c.status);
        // The handler must run on a thread other than the test's.
        EXPECT_NE(completion.thread, std::this_thread::get_id());
        EXPECT_EQ(standin::Permission::status(), c.status);
        // pendingCompletions is polled rather than checked once, so the test does not depend on
        // exactly when the finished prompt is cleared.
        EXPECT_TRUE(eventually([] { return standin::Permission::pendingCompletions() == 0; }));
    }
}

TEST(Cocoa, DecidedStatusCompletesWithoutAPrompt) {
    struct Case {
        std::intptr_t status;
        bool granted;
    };
    // Only 3 grants. Statuses 2, 1 and the unknown 7 all deny without a prompt, and each status is
    // what the handler reads back.
    for (const Case c : {Case{3, true}, Case{2, false}, Case{1, false}, Case{7, false}}) {
        SCOPED_TRACE(c.status);
        standin::Mac::reset();
        standin::Permission::setStatus(c.status);
        Completion completion;
        cocoa::requestAudioAccess(completion.handler());
        ASSERT_TRUE(eventually([&] { return completion.done(); }));
        std::lock_guard lock(completion.mutex);
        EXPECT_EQ(completion.granted, c.granted);
        EXPECT_EQ(completion.statusThen, c.status);
        EXPECT_EQ(standin::Permission::prompts(), 0u);
    }
}

// Two requests made before either is answered give two prompts, and both handlers still run.
TEST(Cocoa, EachPromptEndsInItsOwnCompletion) {
    standin::Mac::reset(mic::test::undecided({PromptAnswer::Kind::Grant, 1ms}));
    Completion first;
    Completion second;
    cocoa::requestAudioAccess(first.handler());
    cocoa::requestAudioAccess(second.handler());
    EXPECT_EQ(standin::Permission::prompts(), 2u);
    ASSERT_TRUE(eventually([&] { return first.done() && second.done(); }));
    EXPECT_TRUE(eventually([] { return standin::Permission::pendingCompletions() == 0; }));
}

// Kind::Never leaves the prompt unanswered, so its completion stays pending until reset() drops it
// without calling the handler. That is why the local Completion is never touched afterwards.
TEST(Cocoa, AnUnansweredPromptIsDroppedByReset) {
    standin::Mac::reset(mic::test::undecided({PromptAnswer::Kind::Never, 0ms}));
    Completion completion;
    cocoa::requestAudioAccess(completion.handler());
    EXPECT_EQ(standin::Permission::pendingCompletions(), 1u);
    standin::Mac::reset();
    EXPECT_EQ(standin::Permission::pendingCompletions(), 0u);
    EXPECT_FALSE(completion.done());
}

// Only well-formed addresses reach the open call. Empty text, a space, a bad or truncated percent
// escape and bytes above ASCII are all rejected before any attempt, so openAttempts stays 0.
TEST(Cocoa, OpenRecordsUrlsAndIgnoresWhatIsNoUrl) {
    struct Case {
        const char* address;
        bool opened;
    };
    const Case cases[] = {
        {"x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone", true},
        {"https://example.com/a%20b", true},
        {"", false},
        {"has space", false},
        {"bad%zz", false},
        {"trailing%2", false},
        {"caf\xc3\xa9", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        standin::Mac::reset();
        cocoa::openUrl(c.address);
        EXPECT_EQ(standin::Application::openAttempts(), c.opened ? 1u : 0u);
        EXPECT_EQ(standin::Application::openedUrls(),
                  c.opened ? std::vector<std::string>{c.address} : std::vector<std::string>{});
    }
}

// setOpenFails lets the attempt count while no URL is recorded. Clearing the flag lets the same
// address open normally.
TEST(Cocoa, AFailingOpenIsAttemptedButOpensNothing) {
    standin::Mac::reset();
    standin::Application::setOpenFails(true);
    cocoa::openUrl("https://example.com/");
    EXPECT_EQ(standin::Application::openAttempts(), 1u);
    EXPECT_TRUE(standin::Application::openedUrls().empty());
    standin::Application::setOpenFails(false);
    cocoa::openUrl("https://example.com/");
    EXPECT_EQ(standin::Application::openedUrls(), std::vector<std::string>{"https://example.com/"});
}

// Runs as a main-queue block. Exit code 7 means runApplication had marked the application running
// before serving the block, and 8 means it had not.
void exitWhetherRunning(void*) {
    std::_Exit(standin::Application::running() ? 7 : 8);
}

TEST(CocoaDeathTest, RunServesTheMainQueueThatWaitedForIt) {
    // The threadsafe style runs the child from a fresh process, so threads left by earlier tests
    // are not inherited.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            standin::Mac::reset();
            dispatch_async_f(dispatch_get_main_queue(), nullptr, exitWhetherRunning);
            cocoa::runApplication();
        },
        testing::ExitedWithCode(7), "");
}

TEST(CocoaDeathTest, MainThreadCallsAbortOnAnyOtherThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Each call is made from a new thread. The child must abort with a message that names the
    // call.
    EXPECT_DEATH(std::thread([] { cocoa::activateIgnoringOtherApps(); }).join(),
                 "activateIgnoringOtherApps called off the main thread");
    EXPECT_DEATH(std::thread([] { cocoa::requestAudioAccess([](bool) {}); }).join(),
                 "requestAudioAccess called off the main thread");
}

}  // namespace
