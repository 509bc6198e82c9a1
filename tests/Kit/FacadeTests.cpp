/*
 * Drives the Orvex facade and its presenter against a simulated phone and watch on virtual time. A
 * test usually creates an engine, a workout or an observer through the facade, sends watch events
 * with fromWatch, and then checks the captured log lines, the last configuration sent and the
 * published state. Work is queued rather than immediate, so results count only once the clock has
 * moved or the queue has run idle. PresenterTest reuses the same fixture but goes through a
 * boolean binding and an anchor controller, where the presented controller and the writes to the
 * binding are what is checked.
 */
#include <gtest/gtest.h>

#include "Engine/EngineTestSupport.hpp"
#include "OrvexConnectivity/Phone/ConfigVersionSource.hpp"
#include "OrvexKit/LaunchWatchAndStart.hpp"
#include "OrvexKit/Orvex.hpp"
#include "OrvexKit/OrvexConfigError.hpp"
#include "OrvexKit/OrvexPresenter.hpp"
#include "OrvexKit/OrvexSDKVersion.hpp"
#include "OrvexKit/WorkoutHostController.hpp"
#include "Platform/Devices/AppBundle.hpp"
#include "Platform/Runtime/SharedInstances.hpp"
#include "Platform/UI/UIViewControllerRepresentable.hpp"
#include "Simulation/SimulatedWatchPair.hpp"

using namespace orvex;
using namespace orvex::enginetest;

namespace {

class FacadeTest : public EngineTest {
protected:
    // Most checks here match log lines, so debug level must be on before the test body runs. The
    // level is set through a static call and outlasts the fixture, hence the destructor setting it
    // back to standard.
    FacadeTest() { OrvexLogger::setLogLevel(OrvexLogLevel::debug); }
    ~FacadeTest() override { OrvexLogger::setLogLevel(OrvexLogLevel::standard); }

    // Sends from the watch's side and then moves the clock one second, so the phone has handled
    // the event by the time this returns. Back-to-back calls are therefore one second apart, which
    // the rate-limit test builds on.
    void fromWatch(const std::string& event, Json payload = Json::object()) {
        pair.watchLink()->sendSimpleEvent(event, payload);
        env.advanceBy(1.0);
    }
    // Counts lines, not occurrences: a line holding the fragment twice adds one. The match is a
    // plain substring search over everything logged since the last logLines.clear(), so a fragment
    // must be long enough to tell similar lines apart.
    size_t count(const std::string& fragment) const {
        return static_cast<size_t>(std::count_if(logLines.begin(), logLines.end(), [&](const std::string& l) {
            return l.find(fragment) != std::string::npos;
        }));
    }
    // Call this only after a configuration was pushed; value() throws when there is none.
    int64_t sentVersion() const { return pair.phone()->lastSentConfig().value().version; }

    // Built on the base fixture's env, which is constructed before this member and destroyed after
    // it.
    orvex::testing::SimulatedWatchPair pair{env};
};

// Each failing row but the third also breaks a later rule: {3, 0, -1} has bad reps and a bad rest
// time, yet only the reps line may appear. The last row uses a rest time of 0, the lowest value
// allowed.
TEST_F(FacadeTest, ValidationStopsAtTheFirstBrokenRuleAndLogsOnlyIt) {
    struct Case {
        int64_t sets, reps, rest;
        std::optional<OrvexConfigError::Case> error;
        const char* line;
        const char* description;
    };
    const Case cases[] = {
        {0, 0, 0, OrvexConfigError::Case::invalidSets, "Invalid configuration: sets must be > 0",
         "Invalid WorkoutConfig: sets must be > 0"},
        {3, 0, -1, OrvexConfigError::Case::invalidReps, "Invalid configuration: reps must be > 0",
         "Invalid WorkoutConfig: reps must be > 0"},
        {3, 10, -1, OrvexConfigError::Case::invalidRestTime, "Invalid configuration: restTime must be >= 0",
         "Invalid WorkoutConfig: restTime must be >= 0"},
        {3, 10, 0, std::nullopt, "", ""},
    };
    for (const auto& c : cases) {
        // Clearing per row lets the counts below be exact for that row alone.
        logLines.clear();
        const auto config = makeConfig(DeviceType::airpods, c.sets, c.reps, c.rest, 3);
        // Form 0 goes through createWorkout and form 1 through createEngine, so a rule enforced by
        // one of them only would show up as a count of 1 instead of 2.
        for (int form = 0; form < 2; ++form) {
            try {
                if (form == 0) {
                    EXPECT_TRUE(Orvex::createWorkout(config));
                } else {
                    EXPECT_TRUE(Orvex::createEngine(config, delegate));
                }
                // Reached only when nothing was thrown, so it fails for a row that expected an
                // error.
                EXPECT_FALSE(c.error) << c.line;
            } catch (const OrvexConfigError& error) {
                // Must be an ASSERT, because the next line dereferences the optional.
                ASSERT_TRUE(c.error);
                EXPECT_EQ(error.value(), *c.error);
                EXPECT_EQ(error.errorDescription(), c.description);
            }
        }
        EXPECT_EQ(count("Invalid configuration:"), c.error ? 2u : 0u);
        if (c.error) {
            EXPECT_EQ(count(c.line), 2u);
        }
    }
    // The log was last cleared at the start of the valid row, so this line can come only from that
    // row's creation.
    EXPECT_TRUE(count("Creating OrvexWorkout: squat, 3x10"));
}

// The configuration breaks all three rules on purpose. The screen must still appear, with no
// validation line logged, unlike in createWorkout and createEngine.
TEST_F(FacadeTest, StartWorkoutPresentsTheScreenFullScreenAndModalWithoutValidating) {
    auto root = std::make_shared<ui::UIViewController>();
    Orvex::startWorkout(makeConfig(DeviceType::airpods, 0, 0, -1, 3), root, [](const auto&) {});
    // The cast gives null when nothing, or a controller of another type, is presented, so the
    // ASSERT covers both.
    auto host = std::dynamic_pointer_cast<WorkoutHostController>(root->presentedViewController());
    ASSERT_TRUE(host);
    EXPECT_EQ(host->modalPresentationStyle, ui::UIModalPresentationStyle::fullScreen);
    EXPECT_TRUE(host->isModalInPresentation);
    EXPECT_TRUE(host->lastTransitionAnimated());
    EXPECT_TRUE(host->isViewLoaded());
    EXPECT_EQ(host->host().tap("xmark"), ui::TapResult::tapped);
    EXPECT_EQ(count("Invalid configuration"), 0u);
}

// The host's delegate, noting whether the watch already had each message when it heard of it.
struct OrderDelegate : RecordingDelegate {
    OrderDelegate(TestEnvironment& env, const std::vector<std::string>& lines) : RecordingDelegate(env), lines(lines) {}
    // Looks at the newest log line at the moment of the call. If the relay told the host before
    // sending, the auto-send line would not be there yet and false would be recorded. The empty
    // check guards back().
    void workoutEngineShouldSendWatchMessage(WorkoutEngine& e, const Json& message) override {
        sentFirst.push_back(!lines.empty() && lines.back().find("Auto-sending Watch message: ") != std::string::npos);
        RecordingDelegate::workoutEngineShouldSendWatchMessage(e, message);
    }
    // A reference, not a copy, so the delegate sees lines logged after it was built. The vector
    // has to outlive it.
    const std::vector<std::string>& lines;
    std::vector<bool> sentFirst;
};

// The engine should see a single relay however often it is wired, with the host's delegate behind
// it. A second relay in front of the first would send each message twice.
TEST_F(FacadeTest, WiringAnEngineAgainKeepsItsOneRelayInFrontOfTheHostsDelegate) {
    auto host = std::make_shared<OrderDelegate>(env, logLines);
    auto engine = Orvex::createEngine(makeConfig(DeviceType::watch, 2, 3, 5, 3), host);
    // The engine holds its delegate weakly, so it has to be locked before use; this copy also
    // keeps the relay alive for the direct calls below.
    auto relay = engine->delegate.lock();
    ASSERT_TRUE(relay);
    EXPECT_NE(relay, host);
    Orvex::setupWatchHandlers(engine);
    EXPECT_EQ(engine->delegate.lock(), relay);

    logLines.clear();
    relay->workoutEngineShouldSendWatchMessage(*engine, Json{{"event", "finished"}});
    // An array is not a valid message. It gets its own log line and stops at the relay, which is
    // why sentFirst ends with one entry although two messages went in.
    relay->workoutEngineShouldSendWatchMessage(*engine, Json::array({1}));
    relay->workoutEngineDidCompleteSet(*engine, 1);
    EXPECT_EQ(count("Auto-sending Watch message: "), 1u);
    EXPECT_EQ(count("Invalid Watch message format: [1]"), 1u);
    EXPECT_EQ(host->sentFirst, std::vector<bool>{true});
    EXPECT_EQ(host->count("message finished"), 1);
    EXPECT_EQ(host->count("setCompleted 1"), 1);

    // A delegate the host set since is the one the relay then stands in front of.
    auto later = std::make_shared<RecordingDelegate>(env);
    // Assigning here pushes the relay out of the engine's slot. Wiring again must put the same
    // relay back and point it at the new delegate, so set 2 reaches later and no longer host.
    engine->delegate = later;
    Orvex::setupWatchHandlers(engine);
    EXPECT_EQ(engine->delegate.lock(), relay);
    relay->workoutEngineDidCompleteSet(*engine, 2);
    EXPECT_EQ(later->count("setCompleted 2"), 1);
    EXPECT_EQ(host->count("setCompleted 2"), 0);
}

// The log is not cleared between rows, so a count of 1 also proves that no other event up to then
// produced the same line. finishAndDiscard comes last because it ends the workout.
TEST_F(FacadeTest, EngineFormHandlersLogTheirLinesAndDropEventsOfAReleasedEngine) {
    auto engine = Orvex::createEngine(makeConfig(DeviceType::watch, 2, 3, 5, 3), delegate);
    struct Case {
        const char* event;
        Json payload;
        const char* line;
    };
    const Case cases[] = {
        {"paused", {}, "⏸️ iPhone received pause from Watch (UIKit)"},
        {"pauseRestTimer", {{"pauseTimeStamp", 1.0e9}}, "⏸️ iPhone received rest timer pause from Watch"},
        {"resumeRestTimer", {{"resumeTimeStamp", 1.0e9 + 1}}, "▶️ iPhone received rest timer resume from Watch"},
        {"skipRest", {}, "⏭️ iPhone received rest timer skip from Watch"},
        {"aboutToReLift", {}, "🔔 iPhone received about-to-relift countdown from Watch"},
        {"incrementRep", {}, "➕ iPhone received manual rep increment from Watch"},
        {"decrementRep", {}, "➖ iPhone received manual rep decrement from Watch"},
        {"watchRepDetected", {{"count", 2}}, "🎯 iPhone received watch detector rep count=2"},
        {"endSetEarly", {}, "🛑 iPhone received watch end-set-early"},
        {"watchRepCountReset", {{"count", 1}}, "🔄 iPhone received watch rep-count reset to 1"},
        {"reviewVerdict", {{"setIndex", 1}, {"verdict", "actual"}}, "📥 iPhone received watch review verdict set=1 verdict=actual reps=nil"},
        {"lifting", {{"workoutType", "squat"}}, "🎯 iPhone received workout start from Watch (UIKit)"},
        {"finishAndDiscard", {}, "🗑️ iPhone received finish+discard from Watch (UIKit)"},
    };
    for (const auto& c : cases) {
        // Rows written with {} hold a JSON null, which is turned into an empty object so that the
        // handlers receive an object as payload.
        fromWatch(c.event, c.payload.is_null() ? Json::object() : c.payload);
        EXPECT_EQ(count(c.line), 1u) << c.event;
    }
    EXPECT_EQ(delegate->count("cancelled without result"), 1);

    // Drops the test's reference and lets queued work finish before the next event. The handler
    // stays registered and still logs the arrival, but has no engine left to act on.
    engine.reset();
    env.runUntilIdle();
    fromWatch("finishAndSave");
    EXPECT_EQ(count("✅ iPhone received finish+save from Watch (UIKit)"), 1u);
}

// Some events pass through the workout's own methods and leave a second log line; others do not. A
// null command marks a row where no such line is checked.
TEST_F(FacadeTest, WorkoutFormHandlersLogTheirLinesCallTheWorkoutAndDropEventsOfAReleasedWorkout) {
    auto workout = Orvex::createWorkout(makeConfig(DeviceType::watch, 2, 3, 5, 3));
    struct Case {
        const char* event;
        const char* line;
        const char* command;  // the workout's own line, where the handler goes through the workout
    };
    const Case cases[] = {
        {"lifting", "🎯 iPhone received workout start from Watch (Custom UI)", nullptr},
        {"paused", "⏸️ iPhone received pause from Watch (Custom UI)", "OrvexWorkout.pause() called"},
        {"skipRest", "⏭️ iPhone received rest timer skip from Watch", "OrvexWorkout.skipRest() called"},
        {"incrementRep", "➕ iPhone received manual rep increment from Watch", "OrvexWorkout.incrementRep() called"},
        {"decrementRep", "➖ iPhone received manual rep decrement from Watch", "OrvexWorkout.decrementRep() called"},
        {"endSetEarly", "🛑 iPhone received watch end-set-early", nullptr},
        {"finishAndDiscard", "🗑️ iPhone received finish+discard from Watch (Custom UI)", "OrvexWorkout.finish(save: false) called"},
    };
    for (const auto& c : cases) {
        fromWatch(c.event);
        EXPECT_EQ(count(c.line), 1u) << c.event;
        if (c.command) {
            EXPECT_EQ(count(c.command), 1u) << c.event;
        }
    }
    // Had the handler called the workout's method, its line would be in the log from the
    // endSetEarly row above.
    EXPECT_EQ(count("OrvexWorkout.endSetEarly() called"), 0u);  // the watch's end goes to the engine

    workout.reset();
    env.runUntilIdle();
    fromWatch("finishAndSave");
    EXPECT_EQ(count("✅ iPhone received finish+save from Watch (Custom UI)"), 1u);
    // The arrival line alone is not enough: the missing finish line shows that the event was
    // dropped and not carried out.
    EXPECT_EQ(count("OrvexWorkout.finish(save: true) called"), 0u);
}

// Wiring depends on the device: an AirPods workout gets none when created and receives it on the
// switch to the watch. There is one set of handler slots, so the newest wired workout takes over
// the events.
TEST_F(FacadeTest, AWorkoutGetsItsWiringWhenSwitchedToTheWatchAndASecondWorkoutTakesTheSlots) {
    auto first = Orvex::createWorkout(makeConfig(DeviceType::airpods, 2, 3, 5, 3));
    EXPECT_EQ(count("Auto-configuring Watch connectivity handlers for Custom UI"), 0u);
    first->updateDevice(DeviceType::watch);
    EXPECT_EQ(count("Device changed to Watch - setting up connectivity handlers"), 1u);
    EXPECT_EQ(count("Auto-configuring Watch connectivity handlers for Custom UI"), 1u);
    // Switching back does not remove the handlers, so the pause below still reaches the first
    // workout.
    first->updateDevice(DeviceType::airpods);
    fromWatch("paused");
    EXPECT_EQ(count("⏸️ iPhone received pause from Watch (Custom UI)"), 1u);
    EXPECT_EQ(count("OrvexWorkout.pause() called"), 1u);

    auto second = Orvex::createWorkout(makeConfig(DeviceType::watch, 2, 3, 5, 3));
    fromWatch("finishAndSave");
    EXPECT_EQ(count("✅ iPhone received finish+save from Watch (Custom UI)"), 1u);
    // Only the second workout has a result, and the arrival line above was logged once, so the
    // first one's handlers were replaced rather than joined.
    EXPECT_TRUE(second->result().get());
    EXPECT_FALSE(first->result().get());

    logLines.clear();
    second->onSendWatchMessage(Json{{"event", "x"}});
    EXPECT_EQ(count("Sending message to Watch: {\"event\":\"x\"}"), 1u);
}

// The test never advances the clock between pushes, so a version taken from the time alone would
// repeat. Each push must still get a larger number, and the last one is exactly one above its
// predecessor.
TEST_F(FacadeTest, VersionsGrowAcrossFacadePushesAndWatchStartsWithinOneMillisecond) {
    const auto config = makeConfig(DeviceType::airpods, 2, 3, 5, 3);
    Orvex::observeWatchWorkouts(config, [](const auto&) {});
    const int64_t observed = sentVersion();
    // The configuration passed in names AirPods; observing sends it with the device changed to the
    // watch.
    EXPECT_EQ(pair.phone()->lastSentConfig()->config.deviceType, DeviceType::watch);
    Orvex::launchWatchApp(config, nullptr);
    const int64_t launched = sentVersion();
    // Empty arguments keep the stored values: the rest time goes from 5 to 90 while sets stay 2
    // and reps stay 3.
    Orvex::updateWatchConfig(std::nullopt, std::nullopt, std::nullopt, 90);
    const int64_t updated = sentVersion();
    EXPECT_LT(observed, launched);
    EXPECT_LT(launched, updated);
    const auto sent = pair.phone()->lastSentConfig()->config;
    EXPECT_EQ(sent.restTime, 90);
    EXPECT_EQ(sent.sets, 2);
    EXPECT_EQ(sent.reps, 3);
    Orvex::observeWatchWorkouts(config, [](const auto&) {});
    EXPECT_EQ(sentVersion(), updated + 1);
}

// With fromWatch adding a second each time, the events leave at 0, 1 and 4.5 seconds. The second
// is too soon after the first and is ignored; the third pushes again. Repeating a configuration
// does not make it newer, so the version stays.
TEST_F(FacadeTest, WatchReadyPushesAreRateLimitedAndKeepTheirVersion) {
    Orvex::observeWatchWorkouts(makeConfig(DeviceType::watch, 2, 3, 5, 3), [](const auto&) {});
    const int64_t version = sentVersion();
    const std::string line = "Watch ready — re-pushing config v" + std::to_string(version) + " (squat 2x3)";
    fromWatch("watchReady");
    fromWatch("watchReady");
    EXPECT_EQ(count(line), 1u);
    env.advanceBy(2.5);
    fromWatch("watchReady");
    EXPECT_EQ(count(line), 2u);
    EXPECT_EQ(sentVersion(), version);
}

TEST_F(FacadeTest, AMirroredSessionGetsTheConfigurationOverTheMirrorWhenTheContextWasLost) {
    LinkFaultPlan lostContext;
    // A drop of 1.0 loses every application context, leaving the mirrored session as the way for
    // the configuration to arrive.
    lostContext[LinkCarrier::applicationContext].drop = 1.0;
    pair.link()->setFaultPlan(lostContext);
    Orvex::observeWatchWorkouts(makeConfig(DeviceType::watch, 2, 3, 5, 3), [](const auto&) {});
    env.advanceBy(1.0);
    // Proves that the context really was lost; otherwise the later checks could pass without the
    // mirror.
    ASSERT_FALSE(pair.watch()->config.get());

    pair.watch()->workoutState = WorkoutState::communicating();
    pair.watch()->startWorkoutSession();
    pair.settle(2.0);
    const int64_t version = sentVersion();
    EXPECT_EQ(count("HK mirror running — sending config v" + std::to_string(version) + " over mirror (squat 2x3)"), 1u);
    ASSERT_TRUE(pair.watch()->config.get());
    // The mirror carries the version already sent, not a new one.
    EXPECT_EQ(pair.watch()->configVersion(), version);
    EXPECT_EQ(pair.watch()->config.get()->sets, 2);
    EXPECT_EQ(pair.watch()->config.get()->restTime, 5);
}

// Observing with an AirPods configuration still yields a watch workout, since the start came from
// the watch.
TEST_F(FacadeTest, AWatchStartHandsANewWatchWorkoutToTheHostOnTheMainQueue) {
    std::vector<std::shared_ptr<OrvexWorkout>> started;
    Orvex::observeWatchWorkouts(makeConfig(DeviceType::airpods, 2, 3, 5, 3),
                                [&](const auto& workout) { started.push_back(workout); });
    fromWatch("workoutStarting");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0]->config().deviceType, DeviceType::watch);

    // Zero makes the stored configuration invalid. The next start must log the failure and leave
    // the host uncalled, so started keeps its single entry.
    Orvex::updateWatchConfig(std::nullopt, 0);
    fromWatch("workoutStarting");
    EXPECT_EQ(started.size(), 1u);
    EXPECT_EQ(count("Failed to create workout for Watch-initiated session"), 1u);
}

// A lifting event that arrives before any workout exists must be remembered and applied to the one
// created next. It may be used once only: after that workout ends, the second start yields a
// workout that is ready, not active.
TEST_F(FacadeTest, ALiftingThatOvertookTheWatchStartReachesTheWorkoutItCreates) {
    std::vector<std::shared_ptr<OrvexWorkout>> started;
    Orvex::observeWatchWorkouts(makeConfig(DeviceType::watch, 2, 3, 5, 3),
                                [&](const auto& workout) { started.push_back(workout); });
    // The start's queued copy comes after the watch's first lifting.
    fromWatch("lifting", Json{{"workoutType", "squat"}});
    fromWatch("workoutStarting");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0]->state().get(), WorkoutState::active());

    // Once that workout ended, the next start in time waits for its own lifting.
    pair.phone()->endWorkoutOnWatch(std::nullopt);
    fromWatch("workoutStarting");
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[1]->state().get(), WorkoutState::ready());
    fromWatch("lifting", Json{{"workoutType", "squat"}});
    EXPECT_EQ(started[1]->state().get(), WorkoutState::active());
}

// A launch started by prewarmWatch finishes later, so its push may come after a newer one. The
// test checks that such a late push repeats the newest configuration and never brings the older
// one back.
TEST_F(FacadeTest, ResendBeforeObservingSendsNothingAndPrewarmPushesWithoutTakingTheWatchBack) {
    Orvex::resendWatchConfig();
    EXPECT_FALSE(pair.phone()->lastSentConfig());

    Orvex::observeWatchWorkouts(makeConfig(DeviceType::watch, 2, 3, 5, 3), [](const auto&) {});
    const int64_t observed = sentVersion();
    // An unreachable watch makes the launch fail, which is the path that pushes the configuration.
    pair.link()->setReachable(false);
    env.runUntilIdle();
    // Reads the timestamp of the phone's current application context, or 0 when it has none. A
    // larger stamp shows that a new push happened even when the version did not change.
    auto pushedStamp = [] { return WatchSession::defaultSession()->applicationContext().value("timestamp", 0.0); };

    // Nothing newer: the failed launch pushes the configuration copied at the call.
    Orvex::prewarmWatch();
    // Taken after the call but before the queue runs, so the increase can come only from the late
    // push.
    double stamp = pushedStamp();
    env.runUntilIdle();
    EXPECT_GT(pushedStamp(), stamp);
    EXPECT_EQ(sentVersion(), observed);

    // A newer push while the launch runs: its late push keeps the newer configuration.
    Orvex::prewarmWatch();
    Orvex::updateWatchConfig(WorkoutType::deadlift);
    const int64_t updated = sentVersion();
    EXPECT_GT(updated, observed);
    // Read again after the update, whose own push moved the stamp; otherwise that push would pass
    // for the late one.
    stamp = pushedStamp();
    env.runUntilIdle();
    EXPECT_GT(pushedStamp(), stamp);
    EXPECT_EQ(sentVersion(), updated);
    EXPECT_EQ(pair.phone()->lastSentConfig()->config.workoutType, WorkoutType::deadlift);
    const Json context = WatchSession::defaultSession()->applicationContext();
    // Checks the bytes in the context itself, which hold JSON text, and not just the phone's
    // record of what it sent.
    const auto& body = context.at("versionedConfig").get_binary();
    EXPECT_EQ(json::parse(std::string(body.begin(), body.end())).at("version").get<int64_t>(), updated);
}

TEST_F(FacadeTest, LaunchWatchAndStartPublishesTheLaunchAndItsError) {
    readyWatch();
    auto workout = Orvex::createWorkout(makeConfig(DeviceType::airpods, 2, 3, 5, 3));
    std::vector<std::string> seen;
    // When launching turns false, the log tells why: "started" if start() was already called,
    // "idle" if not. This makes the order of starting and clearing the flag visible in seen.
    auto a = workout->isLaunchingWatch().subscribe([&](bool launching) {
        seen.push_back(launching ? "launching" : (count("OrvexWorkout.start() called") ? "started" : "idle"));
    });
    auto b = workout->watchLaunchError().subscribe(
        [&](const std::optional<OrvexError>& error) { seen.push_back(error ? "error" : "no error"); });
    // Discards values delivered while subscribing, so seen holds only what the launch publishes.
    seen.clear();

    pair.link()->setReachable(false);
    env.runUntilIdle();
    std::optional<PhoneLinkFailure> failure;
    launchWatchAndStart(workout, [&](const auto& f) { failure = f; });
    env.runUntilIdle();
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->isWatchLaunchError());
    EXPECT_EQ(workout->deviceType().get(), DeviceType::watch);
    // An earlier error is cleared once launching begins, and the new error is published before the
    // flag drops. The workout is never started, though its device stays the watch.
    EXPECT_EQ(seen, (std::vector<std::string>{"launching", "no error", "error", "idle"}));
    EXPECT_EQ(count("❌ Failed to launch Watch app: "), 1u);

    seen.clear();
    pair.link()->setReachable(true);
    readyWatch();
    failure.reset();
    bool done = false;
    // Becomes true only when the callback runs without a failure.
    launchWatchAndStart(workout, [&](const auto& f) { done = !f; });
    env.runUntilIdle();
    fromWatch("watchReady");
    EXPECT_TRUE(done);
    EXPECT_EQ(seen, (std::vector<std::string>{"launching", "no error", "started"}));
}

// The SDK version and Orvex::version are separate constants with different values. The build
// number comes from the host app's info values at each call, so changing the value between calls
// is enough to see both answers.
TEST(OrvexSDKVersionTest, VersionTextsAndTheHostsBuildNumber) {
    TestEnvironment env;
    EXPECT_EQ(OrvexSDKVersion::full(), "2.5.2");
    EXPECT_EQ(std::string(OrvexSDKVersion::current), "2.5.2");
    EXPECT_EQ(std::string(Orvex::version), "1.0.0");
    SimulatedHostApp::shared()->removeInfoValue("CFBundleVersion");
    EXPECT_EQ(OrvexSDKVersion::buildNumber(), "unknown");
    SimulatedHostApp::shared()->setInfoValue("CFBundleVersion", "417");
    EXPECT_EQ(OrvexSDKVersion::buildNumber(), "417");
}

TEST_F(FacadeTest, ResettingSharedInstancesForgetsTheWatchConfiguration) {
    Orvex::observeWatchWorkouts(makeConfig(DeviceType::watch, 2, 3, 5, 3), [](const auto&) {});
    SharedInstances::resetAll();
    Orvex::resendWatchConfig();
    // Asks for the shared manager again instead of using pair.phone(), so the check reads the
    // instance in use after the reset.
    EXPECT_FALSE(PhoneConnectivityManager::shared()->lastSentConfig());
}

}  // namespace

namespace {

class PresenterTest : public FacadeTest {
protected:
    // Returns a new presenter on each call, as re-evaluating a view would. Nothing may depend on
    // the presenter object surviving between updates; what lasts is the anchor and the fixture's
    // fields.
    OrvexPresenter presenter() {
        return OrvexPresenter{makeConfig(DeviceType::airpods, 2, 3, 5, 3),
                              ui::Binding<bool>([this] { return shown; },
                                                [this](bool v) {
                                                    shown = v;
                                                    sets.push_back(v);
                                                }),
                              [this](const std::optional<WorkoutResult>&) { completions++; }, nullptr};
    }
    bool shown = false;
    // Records writes made through the binding only. Tests change shown directly, so an entry here
    // means the presenter or the screen wrote it.
    std::vector<bool> sets;
    int completions = 0;
    std::shared_ptr<ui::UIViewController> anchor = std::make_shared<ui::UIViewController>();
};

TEST_F(PresenterTest, TheBindingPresentsOnceAndTurningItOffDismissesAnimated) {
    presenter().updateUIViewController(*anchor);
    EXPECT_FALSE(anchor->presentedViewController());
    shown = true;
    presenter().updateUIViewController(*anchor);
    auto host = std::dynamic_pointer_cast<WorkoutHostController>(anchor->presentedViewController());
    ASSERT_TRUE(host);
    EXPECT_EQ(host->modalPresentationStyle, ui::UIModalPresentationStyle::fullScreen);
    EXPECT_TRUE(host->isModalInPresentation);
    // Updating again with the binding still on must keep the same controller rather than present
    // another.
    presenter().updateUIViewController(*anchor);
    EXPECT_EQ(anchor->presentedViewController(), host);

    // The completion relay answers on a later main-queue turn and leaves the screen up.
    host->onCompletion(std::nullopt);
    EXPECT_EQ(completions, 0);
    env.runUntilIdle();
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(anchor->presentedViewController(), host);

    shown = false;
    presenter().updateUIViewController(*anchor);
    EXPECT_FALSE(anchor->presentedViewController());
    EXPECT_TRUE(host->lastTransitionAnimated());
    env.runUntilIdle();
    EXPECT_EQ(completions, 1);
    // The host turned the binding off itself, so the dismissal has nothing to write back.
    EXPECT_TRUE(sets.empty());
}

// The tap only queues the closing: the screen is still up right after it and goes once the queue
// runs. The binding is then written exactly once, with false.
TEST_F(PresenterTest, TheScreenAskingToCloseDismissesItThenTurnsTheBindingOff) {
    shown = true;
    presenter().updateUIViewController(*anchor);
    auto host = std::dynamic_pointer_cast<WorkoutHostController>(anchor->presentedViewController());
    ASSERT_TRUE(host);
    ASSERT_EQ(host->host().tap("xmark"), ui::TapResult::tapped);
    EXPECT_TRUE(anchor->presentedViewController());
    env.runUntilIdle();
    EXPECT_FALSE(anchor->presentedViewController());
    EXPECT_EQ(sets, std::vector<bool>{false});
}

// A controller the presenter did not put there must be neither replaced nor dismissed, even with
// the binding on.
TEST_F(PresenterTest, AnAnchorPresentingTheHostsOwnControllerIsLeftAlone) {
    auto own = std::make_shared<ui::UIViewController>();
    anchor->present(own, false);
    shown = true;
    presenter().updateUIViewController(*anchor);
    EXPECT_EQ(anchor->presentedViewController(), own);
}

// Counts through pointers because the view holds its own copy of the probe. The counters must
// outlive the host it is installed in.
struct Probe {
    int* made;
    int* updated;
    ui::View body(ui::ViewContext& context) const {
        return ui::UIViewControllerRepresentable<ui::UIViewController>(
            context, "Probe",
            [this] {
                ++*made;
                return std::make_shared<ui::UIViewController>();
            },
            [this](ui::UIViewController&) { ++*updated; });
    }
};

// The first install makes the controller and updates it, the second only updates it: one made, two
// updates. The second part checks that the modifier adds its anchor while keeping the content it
// wraps.
TEST_F(PresenterTest, TheModifierKeepsOneAnchorAndUpdatesItAtEachEvaluation) {
    int made = 0, updated = 0;
    ui::ViewHost host;
    host.install(ui::View(Probe{&made, &updated}));
    host.install(ui::View(Probe{&made, &updated}));
    EXPECT_EQ(made, 1);
    EXPECT_EQ(updated, 2);

    ui::ViewHost screen;
    screen.install(orvexWorkout(ui::TextVerbatim("Home"), makeConfig(DeviceType::airpods, 2, 3, 5, 3),
                                ui::Binding<bool>::constant(false), [](const auto&) {}));
    EXPECT_NE(screen.dump().find("Representable"), std::string::npos);
    EXPECT_NE(screen.dump().find("Home"), std::string::npos);
}

}  // namespace
