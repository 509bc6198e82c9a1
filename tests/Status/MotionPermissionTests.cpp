/*
 * Checks the motion permission from the current status through the request to the error texts.
 * Availability is looked at first, then the usage key, then the system's own status; only a user
 * who has not decided leads to a prompt. Decisions that need no prompt call back before the
 * request returns, while a prompt's answer comes through the main queue, so those tests have to
 * run the queue. Each case gets its own environment, since the simulated devices are shared
 * objects.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/DeviceTestLog.hpp"
#include "OrvexCore/Status/MotionPermissionManager.hpp"
#include "OrvexCore/Model/OrvexError.hpp"
#include "Platform/Devices/AppBundle.hpp"
#include "Platform/Devices/HeadphoneMotion.hpp"
#include "Platform/Devices/MotionActivity.hpp"
#include "Platform/Runtime/TestEnvironment.hpp"

using namespace orvex;
using orvex::testing::LogCapture;
using Status = MotionPermissionManager::PermissionStatus;
using Error = MotionPermissionManager::PermissionError;
using Result = MotionPermissionManager::PermissionResult;
using Answer = SimulatedMotionActivity::PromptAnswer;

namespace {

// Changes only what differs from a new environment: motion is never switched off and the key never
// put back. It therefore has to be called once on a fresh environment, not to move from one state
// to another.
void setWorld(bool motion, bool usageKey, MotionAuthorizationStatus system) {
    if (motion) SimulatedHeadphones::shared()->connect();
    if (!usageKey) SimulatedHostApp::shared()->removeInfoValue("NSMotionUsageDescription");
    SimulatedMotionActivity::shared()->setAuthorizationStatus(system);
}

// Asks the shared manager; the results so far, in order.
struct Request {
    std::vector<Result> results;
    const std::vector<Result>& operator()() {
        MotionPermissionManager::shared()->requestHeadphoneMotionPermission([this](Result r) { results.push_back(r); });
        return results;
    }
};

constexpr auto notDetermined = MotionAuthorizationStatus::notDetermined;
constexpr auto authorized = MotionAuthorizationStatus::authorized;
constexpr auto deniedSys = MotionAuthorizationStatus::denied;
constexpr auto restrictedSys = MotionAuthorizationStatus::restricted;

}  // namespace

TEST(MotionPermission, StatusTakesAvailabilityThenUsageKeyThenSystem) {
    LogCapture log;
    // Rows with an authorized system but no motion or no key show that the earlier checks win. The
    // value 7 is none of the four statuses used above and is treated as not determined.
    struct Case { bool motion; bool key; MotionAuthorizationStatus system; Status expected; };
    const Case cases[] = {
        {false, false, authorized, Status::notAvailable},
        {false, true, authorized, Status::notAvailable},
        {true, false, authorized, Status::denied},
        {true, true, notDetermined, Status::notDetermined},
        {true, true, restrictedSys, Status::restricted},
        {true, true, deniedSys, Status::denied},
        {true, true, authorized, Status::authorized},
        {true, true, static_cast<MotionAuthorizationStatus>(7), Status::notDetermined},
    };
    for (const auto& c : cases) {
        TestEnvironment caseEnv;
        setWorld(c.motion, c.key, c.system);
        EXPECT_EQ(MotionPermissionManager::shared()->checkHeadphoneMotionPermission(), c.expected)
            << c.motion << c.key << static_cast<int>(c.system);
    }
    // Looking at the status writes nothing; the log was never cleared, so this holds for all the
    // cases together.
    EXPECT_TRUE(log.lines.empty());
}

TEST(MotionPermission, ImmediateDecisionsRunOnTheCallersThreadWithTheirLines) {
    LogCapture log;
    struct Case {
        bool motion; bool key; MotionAuthorizationStatus system;
        Result expected; std::vector<std::string> lines;
    };
    // A missing key is reported here as its own error, although the status check calls the same
    // state denied. The first two rows stop before the system status is read for the log, so they
    // expect no lines.
    const Case cases[] = {
        {false, false, authorized, Result::failure(Error::notAvailable), {}},
        {true, false, authorized, Result::failure(Error::missingUsageDescription), {}},
        {true, true, deniedSys, Result::failure(Error::denied),
         {"Headphone motion status check: denied", "Headphone motion permission denied"}},
        {true, true, restrictedSys, Result::failure(Error::restricted),
         {"Headphone motion status check: restricted", "Headphone motion permission restricted"}},
        {true, true, authorized, Result::success(),
         {"Headphone motion status check: authorized", "Headphone motion permission already authorized"}},
    };
    for (const auto& c : cases) {
        TestEnvironment caseEnv;
        setWorld(c.motion, c.key, c.system);
        // Cleared after the setup, so that only lines written by the request are compared.
        log.clear();
        Request request;
        // Decided before the request returns, without a main-queue turn.
        ASSERT_EQ(request(), std::vector<Result>{c.expected});
        // Asserted rather than expected, because the loop below indexes the log by the expected
        // count.
        ASSERT_EQ(log.lines.size(), c.lines.size());
        for (std::size_t i = 0; i < c.lines.size(); ++i) EXPECT_TRUE(log.lines[i].ends_with(c.lines[i])) << log.lines[i];
        // A decided state must not touch the activity query, since that is what brings up the
        // prompt.
        EXPECT_EQ(SimulatedMotionActivity::shared()->queryCount(), 0u);
    }
}

TEST(MotionPermission, UndecidedUserGetsOnePromptAndAnAnswerOnTheMainQueue) {
    LogCapture log;
    struct Case { Answer answer; Result expected; std::string after; };
    // Dismissing the prompt leaves the system undecided, yet the caller is told denied: the result
    // and the logged status differ in that row.
    const Case cases[] = {
        {Answer::allow, Result::success(), "authorized"},
        {Answer::deny, Result::failure(Error::denied), "denied"},
        {Answer::restrict, Result::failure(Error::restricted), "restricted"},
        {Answer::dismiss, Result::failure(Error::denied), "notDetermined"},
    };
    for (const auto& c : cases) {
        TestEnvironment caseEnv;
        setWorld(true, true, notDetermined);
        SimulatedMotionActivity::shared()->setPromptAnswer(c.answer);
        log.clear();
        Request request;
        // Empty here in every row, also where the simulated user answers at once: the answer waits
        // for a main-queue turn.
        EXPECT_TRUE(request().empty());
        EXPECT_TRUE(log.has("Headphone motion permission not determined, requesting..."));
        caseEnv.runUntilIdle();
        // Reads the list instead of calling the object, which would send a second request and
        // spoil the prompt count.
        EXPECT_EQ(request.results, std::vector<Result>{c.expected});
        EXPECT_EQ(SimulatedMotionActivity::shared()->promptCount(), 1u);
        EXPECT_TRUE(log.has("After headphone activity query, new status: " + c.after));
    }
}

TEST(MotionPermission, PromptLeftUpAnswersOnlyOnceTheUserDecides) {
    TestEnvironment env;
    setWorld(true, true, notDetermined);
    SimulatedMotionActivity::shared()->setPromptAnswer(Answer::wait);
    Request request;
    request();
    // Half a minute without an answer shows that the request has no timeout of that length and
    // reports nothing on its own.
    env.advanceBy(30.0);
    EXPECT_TRUE(request.results.empty());
    SimulatedMotionActivity::shared()->answerPendingPrompt(authorized);
    // The user's decision alone does not call back; the result is delivered in the queue turn that
    // follows.
    EXPECT_TRUE(request.results.empty());
    env.runUntilIdle();
    EXPECT_EQ(request.results, std::vector<Result>{Result::success()});
}

TEST(MotionPermissionErrors, TextsAndGeneralForm) {
    struct Case { Error error; const char* name; const char* description; const char* suggestion; };
    // The order of the rows matters: the codes are checked by counting up from 0, so notAvailable
    // is 0, denied 1, missingUsageDescription 2 and restricted 3. A row put in between would shift
    // the codes expected after it.
    const Case cases[] = {
        {Error::notAvailable, "notAvailable", "Motion tracking is not supported on this device",
         "Try using a different device or workout configuration"},
        {Error::denied, "denied",
         "Motion tracking permission has been denied. Please enable in Settings > Privacy & Security > Motion & Fitness",
         "Go to Settings > Privacy & Security > Motion & Fitness and enable access for this app"},
        {Error::missingUsageDescription, "missingUsageDescription",
         "NSMotionUsageDescription is required in Info.plist for motion tracking. Please contact the app developer to "
         "add this privacy usage description.",
         "The app needs to be updated with proper privacy descriptions. Contact the app developer."},
        {Error::restricted, "restricted", "Motion tracking is restricted on this device",
         "Motion tracking may be disabled by device restrictions or parental controls"},
    };
    int64_t code = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(caseName(c.error), c.name);
        EXPECT_EQ(errorDescription(c.error), c.description);
        EXPECT_EQ(recoverySuggestion(c.error), c.suggestion);
        OrvexError general = toOrvexError(c.error);
        // The general error carries the description only; the recovery suggestion has to be asked
        // for separately.
        EXPECT_EQ(general.localizedDescription, c.description);
        // The comparison evaluates its argument once, so the counter moves on by one per row.
        EXPECT_EQ(general.code, code++);
        EXPECT_EQ(general.domain, MotionPermissionManager::errorDomain);
    }
}
