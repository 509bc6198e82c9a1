/*
 * Drives the watch's session manager against a simulated phone and link on a test clock, and
 * checks which workout configuration it accepts, when a set may be detected, and what becomes of
 * its health session. Configurations reach it by direct calls, by the link's carriers or from the
 * persisted store. Results are read from the manager's observable values, the captured log and the
 * events the phone received. Deliveries and waits take effect only as the clock moves, so a test
 * settles the pair or advances the environment before it checks them. Several tests assign the
 * workout state directly instead of running a workout up to it.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "support/DeviceTestLog.hpp"
#include "OrvexConnectivity/Watch/LinkValues.hpp"
#include "Platform/Devices/WatchDevice.hpp"
#include "Simulation/SimulatedWatchPair.hpp"

namespace orvex {
namespace {

using testing::LogCapture;
using testing::SimulatedWatchPair;

// Countdown 3 and automatic re-lift on are fixed here, so a test that needs other values builds
// the WorkoutConfig itself. The device defaults to the watch because that is what the manager
// holds after applying a configuration, whatever device the phone named.
WorkoutConfig config(WorkoutType type, int64_t sets, int64_t reps, DeviceType device = DeviceType::watch,
                     int64_t rest = 60) {
    return WorkoutConfig(type, sets, reps, rest, 3, true, device);
}

Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Member order matters: the environment comes first because the pair is built from it, and it is
// destroyed last. The log is captured before the pair exists, so lines written while the pair is
// set up are caught too.
struct WatchSessionManager : ::testing::Test {
    TestEnvironment env;
    LogCapture log;
    SimulatedWatchPair pair{env};
    std::shared_ptr<WatchWorkoutSessionManager> watch = pair.watch();

    // Watch log lines the phone received.
    size_t phoneHeard(const std::string& text) { return log.count("⌚ WATCH LOG " + text); }
};

// Does not use the fixture, whose pair would already have created the manager. Here the stores
// must be filled first, since the persisted configuration is read when the manager comes into
// being.
TEST(WatchSessionManagerStartUp, ThePersistedConfigurationLoadsOnTheWatchFromTheWatchsOwnDefaults) {
    struct Case {
        std::optional<std::string> stored;
        std::optional<WorkoutConfig> expected;
        int64_t version;
    };
    // Stored with airpods as its device, yet expected back with the watch: loading rewrites the
    // device and keeps the rest, including version 77.
    const std::string airpods = json::dump(Json(VersionedConfig(77, config(WorkoutType::deadlift, 5, 5, DeviceType::airpods))));
    // Only the first entry is usable. Broken JSON and a version without a configuration both count
    // as nothing stored, so version 3 is not taken over and the version stays 0.
    const std::vector<Case> cases{
        {airpods, config(WorkoutType::deadlift, 5, 5), 77},
        {std::string("{not json"), std::nullopt, 0},
        {std::string(R"({"version":3})"), std::nullopt, 0},
        {std::nullopt, std::nullopt, 0},
    };
    // Each case needs its own environment, so that the manager is made anew and loads again
    // instead of keeping the previous case's result.
    for (const auto& c : cases) {
        TestEnvironment env;
        LogCapture log;
        // The phone's store under the same key is another app's.
        UserDefaults::standard()->setData(WatchWorkoutSessionManager::lastVersionedConfigKey, bytes(airpods));
        // In the last case the watch's store stays empty while the phone's holds version 77.
        // Reading the wrong store would therefore show up as 77 instead of 0.
        if (c.stored) UserDefaults::watchStandard()->setData(WatchWorkoutSessionManager::lastVersionedConfigKey, bytes(*c.stored));
        auto watch = WatchWorkoutSessionManager::shared();
        EXPECT_EQ(watch->config.get(), c.expected);
        EXPECT_EQ(watch->hasReceivedConfig.get(), c.expected.has_value());
        EXPECT_EQ(watch->configVersion(), c.version);
        // A loaded configuration is held but not confirmed. Confirmation has to come in the
        // running session, from a versioned configuration or from the end of the configuration
        // wait.
        EXPECT_FALSE(watch->configConfirmedForSession());
        EXPECT_EQ(log.has("WATCH loaded persisted config v77: deadlift 5x5"), c.expected.has_value());
    }
}

TEST_F(WatchSessionManager, VersionsOnlyGrowAndEachAppliedOneIsPersistedAndConfirmed) {
    watch->applyVersionedConfig(1000, config(WorkoutType::squat, 3, 10, DeviceType::airpods));
    pair.settle();
    EXPECT_EQ(watch->config.get(), config(WorkoutType::squat, 3, 10));
    EXPECT_TRUE(watch->isConfigReadyForDetection());
    EXPECT_EQ(phoneHeard("[config]: applied v1000: squat 3x10"), 1u);

    // 999 is below the held 1000, so it is dropped whole: neither the bicep curl nor its single
    // set may show up in the later checks.
    watch->applyVersionedConfig(999, config(WorkoutType::bicepCurl, 1, 1));
    EXPECT_TRUE(log.has("WATCH ignoring stale config v999 (have v1000)"));
    // The same version again is applied in full, but tells the phone nothing new.
    watch->applyVersionedConfig(1000, config(WorkoutType::squat, 3, 10, DeviceType::watch, 90));
    watch->applyVersionedConfig(1001, config(WorkoutType::squat, 3, 10, DeviceType::watch, 90));
    pair.settle();
    // The log has version 1000 applied twice, while the phone hears of it once. The report goes
    // out per new version, not per application.
    EXPECT_EQ(log.count("WATCH applied config v1000: squat 3x10"), 2u);
    EXPECT_EQ(phoneHeard("[config]: applied v1000: squat 3x10"), 1u);
    EXPECT_EQ(phoneHeard("[config]: applied v1001: squat 3x10"), 1u);
    EXPECT_EQ(watch->config.get()->restTime, 90);
    auto stored = UserDefaults::watchStandard()->data(WatchWorkoutSessionManager::lastVersionedConfigKey);
    ASSERT_TRUE(stored);
    // The store must hold the last applied version together with its configuration, because this
    // is what the next launch loads.
    EXPECT_EQ(VersionedConfig::decode(*link::parseDictionary(*stored)),
              VersionedConfig(1001, config(WorkoutType::squat, 3, 10, DeviceType::watch, 90)));
}

// A version is the phone's milliseconds since 1970: one more than a day ahead of the watch's
// clock is refused by every carrier and stored nowhere, so later configurations still apply.
TEST_F(WatchSessionManager, AVersionFarAheadOfTheWatchsClockIsRefusedAndLocksNothing) {
    const int64_t now = static_cast<int64_t>(env.now().timeIntervalSince1970() * 1000.0);
    const int64_t dayAhead = now + WatchWorkoutSessionManager::kMaxConfigVersionLeadMs;
    // The first value is one minute over the limit. The second is the largest a version can be:
    // once accepted, it would make every later configuration stale.
    for (const int64_t version : {dayAhead + 60000, std::numeric_limits<int64_t>::max()}) {
        SCOPED_TRACE(version);
        pair.phone()->sendVersionedConfigEvent(VersionedConfig(version, config(WorkoutType::deadlift, 2, 5)));
        // The same version is sent a second time by another carrier, hence the two refusals
        // expected below for each version.
        pair.phone()->sendVersionedConfigToWatch(VersionedConfig(version, config(WorkoutType::deadlift, 2, 5)));
        pair.settle();
        EXPECT_EQ(log.count("WATCH refusing config v" + std::to_string(version) +
                            " — more than a day ahead of the watch's clock"),
                  2u);
        EXPECT_EQ(watch->configVersion(), 0);
        EXPECT_FALSE(watch->config.get());
        // Nothing may reach the store either, or the refused version would come back at the next
        // launch and block the configurations after it.
        EXPECT_FALSE(UserDefaults::watchStandard()->data(WatchWorkoutSessionManager::lastVersionedConfigKey));
    }
    // A day ahead is still a clock that runs fast; the next one from the phone's clock is older.
    watch->applyVersionedConfig(dayAhead, config(WorkoutType::squat, 3, 10));
    // `now` is a full day below the version just applied, so it is ignored as stale although it
    // matches the watch's clock better.
    watch->applyVersionedConfig(now, config(WorkoutType::bicepCurl, 3, 10));
    pair.settle();
    EXPECT_EQ(watch->configVersion(), dayAhead);
    EXPECT_EQ(log.containing("WATCH ignoring stale config v" + std::to_string(now)), 1u);
}

TEST_F(WatchSessionManager, APlainConfigurationWaitsForAnIdleWorkoutAndChangesNoVersion) {
    // Set directly to stand for a workout in progress; no start, handshake or session runs here.
    watch->workoutState = WorkoutState::communicating();
    watch->updateConfig(config(WorkoutType::benchpress, 4, 8));
    EXPECT_TRUE(log.has("Ignoring updateConfig — workout in progress (state=communicating)"));
    EXPECT_FALSE(watch->config.get());
    // A completed workout counts as idle. The update then also prepares the next workout: the
    // state returns to ready and the set number goes from 3 back to 1.
    watch->workoutState = WorkoutState::completed();
    watch->currentSetNumber = 3;
    watch->updateConfig(config(WorkoutType::benchpress, 4, 8, DeviceType::airpods));
    EXPECT_TRUE(log.has("WATCH updateConfig: <nil> → benchpress 4x8 rest=60"));
    EXPECT_TRUE(log.has("Updated Watch workout config: Bench Press - 4x8"));
    EXPECT_EQ(watch->config.get(), config(WorkoutType::benchpress, 4, 8));
    EXPECT_EQ(watch->workoutState.get(), WorkoutState::ready());
    EXPECT_EQ(watch->currentSetNumber.get(), 1);
    // A plain configuration carries no version, so it neither raises the held one nor confirms the
    // session. Any versioned configuration from the phone can still follow it.
    EXPECT_EQ(watch->configVersion(), 0);
    EXPECT_FALSE(watch->configConfirmedForSession());
}

TEST_F(WatchSessionManager, WithoutAConfigurationTheWaitAsksFourTimesTwoSecondsApartThenWarns) {
    pair.phoneEvents.clear();
    std::vector<std::pair<double, std::string>> warnings;
    const Date start = env.now();
    // Records each warning with the seconds since the wait began, cut to start at "WATCH" so that
    // the log prefix does not enter the comparison.
    OrvexLogger::setSink([&](const std::string& line) {
        if (line.find("WATCH no config yet") != std::string::npos || line.find("WATCH config still missing") != std::string::npos) {
            warnings.emplace_back(env.now().timeIntervalSince1970() - start.timeIntervalSince1970(),
                                  line.substr(line.find("WATCH")));
        }
    });
    watch->clearConfigConfirmation();
    // Marks a detector as wanted but held back. Without this mark there would be nothing for the
    // late configuration at the end of the test to start.
    watch->markDetectorPending();
    watch->scheduleConfigWait(5.0);
    // The requests fall at 5, 7, 9 and 11 s and the final warning at 13 s, one more interval after
    // the last request. Running on to 30 s would expose a fifth request or a repeated warning.
    env.advanceBy(30.0);
    // The sink refers to local variables of this test, so it has to be removed before they go out
    // of scope.
    OrvexLogger::setSink(nullptr);
    EXPECT_EQ(warnings, (std::vector<std::pair<double, std::string>>{
                            {5.0, "WATCH no config yet — requesting from phone (attempt 1/4)"},
                            {7.0, "WATCH no config yet — requesting from phone (attempt 2/4)"},
                            {9.0, "WATCH no config yet — requesting from phone (attempt 3/4)"},
                            {11.0, "WATCH no config yet — requesting from phone (attempt 4/4)"},
                            {13.0, "WATCH config still missing after 4 requests — detector blocked until phone connects"}}));
    // Giving up on requests does not give up on the detector: it stays pending, which lets a
    // configuration arriving at any later time start it.
    EXPECT_TRUE(watch->pendingDetectorStart());
    // A configuration that arrives later confirms and starts the waiting detector.
    watch->applyVersionedConfig(5, config(WorkoutType::squat, 3, 10));
    EXPECT_FALSE(watch->pendingDetectorStart());
    EXPECT_TRUE(watch->isConfigReadyForDetection());
}

TEST_F(WatchSessionManager, AHeldConfigurationIsConfirmedWhenTheWaitEnds) {
    // Held from an earlier workout, phone out of reach: confirmed after 5 s.
    watch->updateConfig(config(WorkoutType::squat, 3, 10));
    // With the phone out of reach no answer can confirm the configuration, so only the end of the
    // wait can.
    pair.link()->setReachable(false);
    watch->clearConfigConfirmation();
    watch->markDetectorPending();
    watch->scheduleConfigWait(5.0);
    // Stops just short of the 5 s wait; the next step of 0.2 s reaches 5.1 s. The pair of checks
    // pins the moment of confirmation, not just that it happens.
    env.advanceBy(4.9);
    EXPECT_FALSE(watch->configConfirmedForSession());
    env.advanceBy(0.2);
    EXPECT_TRUE(log.has("WATCH config wait done — using last-known-good config"));
    EXPECT_TRUE(log.has("WATCH config confirmed — starting deferred detector"));

}

TEST_F(WatchSessionManager, TheWaitsRequestIsAnsweredWithWhatThePhoneLastSent) {
    // Loses the one delivery of version 9. The phone still remembers having sent it, and that is
    // what it answers the watch's request with.
    pair.link()->injectFault(LinkCarrier::applicationContext, LinkFault::drop);
    pair.phone()->sendVersionedConfigToWatch(VersionedConfig(9, config(WorkoutType::deadlift, 2, 5)));
    pair.settle(1.0);
    EXPECT_FALSE(watch->config.get());
    watch->clearConfigConfirmation();
    watch->scheduleConfigWait(5.0);
    // Six seconds cover the wait of 5 s and the answer to the first request, but end before a
    // second request would be due at 7 s.
    pair.settle(6.0);
    EXPECT_TRUE(log.has("WATCH no config yet — requesting from phone (attempt 1/4)"));
    EXPECT_EQ(watch->configVersion(), 9);
    EXPECT_TRUE(watch->isConfigReadyForDetection());
    pair.settle();
    // Counted after more time has passed, to show that the answer stopped the remaining requests.
    EXPECT_EQ(log.containing("requesting from phone"), 1u);
}

TEST(WatchSessionManagerContexts, ApplicationContextKeysAreTriedInOrder) {
    const std::string deadlift = json::dump(Json(config(WorkoutType::deadlift, 4, 6)));
    struct Case {
        Json context;
        std::optional<WorkoutConfig> expected;
        bool haptic;
    };
    // An encoded configuration wins over the action beside it. If it cannot be decoded, as with
    // "{}", the launch action is taken and plays a haptic. The plain "workout" key comes with
    // defaults of 3 sets, 10 repetitions and 60 s rest. Its name is case-sensitive, so "Squat"
    // gives nothing. A value of the wrong type counts as absent: sets "5" as text leaves 3, while
    // reps 8 is used.
    const std::vector<Case> cases{
        {Json{{"workoutConfig", Json::binary(bytes(deadlift))}, {"action", "launchApp"}}, config(WorkoutType::deadlift, 4, 6), false},
        {Json{{"workoutConfig", Json::binary(bytes("{}"))}, {"action", "launchApp"}}, std::nullopt, true},
        {Json{{"workout", "squat"}}, WorkoutConfig(WorkoutType::squat, 3, 10, 60, 3, true, DeviceType::watch), false},
        {Json{{"workout", "Squat"}, {"sets", 5}}, std::nullopt, false},
        {Json{{"workout", "squat"}, {"sets", "5"}, {"reps", 8}, {"autoReLift", false}},
         WorkoutConfig(WorkoutType::squat, 3, 8, 60, 3, false, DeviceType::watch), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(link::describe(c.context));
        TestEnvironment env;
        LogCapture log;
        SimulatedWatchPair pair(env);
        pair.watch()->handleApplicationContextFromWatchConnectivity(c.context);
        env.runUntilIdle();
        EXPECT_EQ(pair.watch()->config.get(), c.expected);
        EXPECT_EQ(WatchDevice::current()->playedHaptics().size(), c.haptic ? 1u : 0u);
        // The pending workout flag is expected only for the encoded configuration. Testing for
        // deadlift singles that case out, as no other one expects a deadlift.
        EXPECT_EQ(pair.watchLink()->hasPendingWorkout.get(), c.expected && c.expected->workoutType == WorkoutType::deadlift);
    }
}

TEST_F(WatchSessionManager, ALegacyContextFillsWhatItLacksFromTheHeldConfiguration) {
    // Every value differs from the defaults used when no configuration is held, so the result
    // shows where each one came from: 6 sets, 90 s rest, countdown 5 and no re-lift are kept,
    // while the type and the 3 repetitions come from the context.
    watch->updateConfig(WorkoutConfig(WorkoutType::benchpress, 6, 4, 90, 5, false, DeviceType::watch));
    watch->handleApplicationContext(Json{{"workout", "deadlift"}, {"reps", 3}});
    env.runUntilIdle();
    EXPECT_EQ(watch->config.get(), WorkoutConfig(WorkoutType::deadlift, 6, 3, 90, 5, false, DeviceType::watch));
}

TEST_F(WatchSessionManager, InitialStateCleansUpAndReadsOnlyAStampedContext) {
    auto defaults = UserDefaults::watchStandard();
    // Leaves the mark of an unfinished workout in the store, which loading the initial state has
    // to remove.
    defaults->setString(WatchWorkoutSessionManager::activeWorkoutKey, "1");
    watch->startWorkoutSession();
    pair.settle(1.0);
    // Keeps the session alive past the manager's own reference, so that the test can see it was
    // ended and not merely let go.
    auto stale = watch->currentWorkoutSession();
    watch->workoutState = WorkoutState::active();
    watch->currentSetRepsCompleted = 4;
    // This context has no timestamp, so it must be passed over and the configuration stays empty.
    // The same workout with a timestamp is read further down.
    WatchSession::watchDefaultSession()->simulateReceivedApplicationContext(Json{{"workout", "squat"}});
    watch->loadInitialState();
    env.runUntilIdle();
    EXPECT_EQ(stale->state(), HealthWorkoutSessionState::ended);
    EXPECT_FALSE(watch->currentWorkoutSession());
    EXPECT_EQ(watch->workoutState.get(), WorkoutState::ready());
    EXPECT_EQ(watch->currentSetRepsCompleted.get(), 0);
    EXPECT_FALSE(defaults->string(WatchWorkoutSessionManager::activeWorkoutKey));
    EXPECT_FALSE(watch->config.get());

    WatchSession::watchDefaultSession()->simulateReceivedApplicationContext(Json{{"timestamp", 2.5}, {"workout", "squat"}});
    watch->loadInitialState();
    env.runUntilIdle();
    EXPECT_EQ(watch->config.get(), WorkoutConfig(WorkoutType::squat, 3, 10, 60, 3, true, DeviceType::watch));
}

TEST_F(WatchSessionManager, TheDetectorsCountIsCappedAtTheTargetAndNeverFalls) {
    struct Case {
        int64_t target;
        std::vector<int64_t> counts;
        int64_t shown;
    };
    // With a target of 10, a count of 12 shows 10; 6 followed by 4 stays at 6; a target of 0 sets
    // no cap, so 12 shows in full. The second case works only because the configuration update in
    // the loop resets the count the first one left at 10.
    for (const auto& c : std::vector<Case>{{10, {12}, 10}, {10, {6, 4}, 6}, {0, {12}, 12}}) {
        watch->updateConfig(config(WorkoutType::squat, 3, c.target));
        for (auto n : c.counts) watch->applyRepCountFromDetector(n);
        env.runUntilIdle();
        EXPECT_EQ(watch->currentSetRepsCompleted.get(), c.shown);
    }
}

TEST_F(WatchSessionManager, SessionModesChangeOnlyWhenIdleAndTheHostsSessionIsFollowed) {
    watch->startWorkoutSession();
    pair.settle(1.0);
    // Held here because the manager drops its reference when the mode changes, and the session's
    // end is checked after that.
    auto own = watch->currentWorkoutSession();
    watch->workoutState = WorkoutState::active();
    watch->configureSessionMode(OrvexWatchSessionMode::hostProvided(nullptr));
    EXPECT_TRUE(log.has("configureSessionMode ignored — workout in progress (state=active)"));
    EXPECT_FALSE(watch->sessionMode().isHostProvided());

    watch->workoutState = WorkoutState::completed();
    // The same call is accepted once the workout is completed. The kit's own live session is ended
    // first, so that two sessions do not run side by side.
    watch->configureSessionMode(OrvexWatchSessionMode::hostProvided(nullptr));
    EXPECT_TRUE(log.has("configureSessionMode(.hostProvided) with a live SDK session — ending it"));
    EXPECT_TRUE(log.has("WATCH session mode = host"));
    EXPECT_EQ(own->state(), HealthWorkoutSessionState::ended);
    EXPECT_FALSE(watch->currentWorkoutSession());

    auto host = HealthWorkoutSession::create(std::make_shared<HealthStore>(), {}).session;
    using S = HealthWorkoutSessionState;
    // The new state comes first and the previous one second, while the log prints them the other
    // way round: notStarted is 1 and prepared is 5, giving "1 → 5".
    watch->hostWorkoutSession(*host, S::prepared, S::notStarted);
    EXPECT_TRUE(log.has("🔴 DEBUG WATCH: host session state 1 → 5"));
    watch->hostWorkoutSession(*host, S::running, S::prepared);
    watch->workoutState = WorkoutState::resting(20, 60);
    // Gives the rest a running timer, so that the end of the host's session has something to
    // clear.
    watch->restTimerState = RestTimerState(env.now(), 60.0, std::nullopt, false, std::nullopt, std::nullopt);
    watch->hostWorkoutSession(*host, S::paused, S::running);
    EXPECT_TRUE(log.has("Workout session paused"));
    // A paused session leaves a rest as it is: the 20 of 60 seconds still stand.
    EXPECT_EQ(watch->workoutState.get(), WorkoutState::resting(20, 60));
    // The host's session ends while the manager is still resting. It must not stay in that state
    // without a session, so it goes to completed and drops the rest timer.
    watch->hostWorkoutSession(*host, S::ended, S::paused);
    env.runUntilIdle();
    EXPECT_TRUE(log.has("⚠️ HK .ended fired with state=" + WorkoutState::resting(20, 60).description() +
                        " — forcing .completed (safety net for missed workoutEnded)"));
    EXPECT_EQ(watch->workoutState.get(), WorkoutState::completed());
    EXPECT_FALSE(watch->restTimerState.get());

    // Host mode makes no session of the kit's own.
    watch->startWorkoutSession();
    pair.settle();
    EXPECT_FALSE(watch->currentWorkoutSession());
    EXPECT_EQ(phoneHeard("[HK]: host-session mode — no SDK HKWorkoutSession, no mirror"), 1u);

    watch->configureSessionMode(OrvexWatchSessionMode::sdkOwned());
    // Back in the kit's own mode, the host's callbacks must have no effect, even for a session
    // that was followed before.
    watch->hostWorkoutSession(*host, S::running, S::ended);
    EXPECT_TRUE(log.has("hostWorkoutSession(didChangeTo:) called in sdkOwned mode — ignoring"));
}

TEST_F(WatchSessionManager, TheKitsOwnSessionStartsAndMirrorsOrReportsWhyNot) {
    // Setting up the pair may already have produced events; clearing them allows the exact
    // comparison of the list below.
    pair.phoneEvents.clear();
    watch->workoutState = WorkoutState::communicating();  // as a workout's start leaves it
    watch->startWorkoutSession();
    pair.settle();
    auto session = watch->currentWorkoutSession();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->workoutConfiguration(), (HealthWorkoutConfiguration{HealthWorkoutActivityType::functionalStrengthTraining,
                                                                           HealthWorkoutLocationType::indoor}));
    EXPECT_EQ(session->state(), HealthWorkoutSessionState::running);
    // The exact list also shows that mirroring is announced once, and that starting the session
    // alone tells the phone of no workout start.
    EXPECT_EQ(pair.phoneEvents, std::vector<std::string>{"mirroringRunning"});
    EXPECT_EQ(phoneHeard("[HK]: startActivity called, calling startMirroringToCompanionDevice"), 1u);
    EXPECT_EQ(phoneHeard("[HK]: startMirroringToCompanionDevice success"), 1u);
    ASSERT_TRUE(pair.phone()->mirroredSession());
}

TEST_F(WatchSessionManager, ASessionThatCannotBeCreatedIsReportedToThePhone) {
    // Applies to the next session created, so it has to be set before the start below.
    HealthWorkoutSession::failNextCreation(HealthError{5, "Authorization not determined"});
    watch->startWorkoutSession();
    pair.settle();
    EXPECT_FALSE(watch->currentWorkoutSession());
    EXPECT_TRUE(log.has("Error starting workout session: Authorization not determined"));
    // The watch's own log line is not enough: the failure must also cross the link, so that it can
    // be seen on the phone.
    EXPECT_EQ(phoneHeard("[HK]: HKWorkoutSession init FAILED: Authorization not determined"), 1u);
}

TEST(WatchSessionManagerMirroring, WithoutAPhoneAcceptingMirrorsTheFailureIsReportedAndTheSessionRunsOn) {
    TestEnvironment env;
    LogCapture log;
    // No simulated pair is made here, since it would provide the phone that accepts mirrors. The
    // link is made ready by hand instead.
    WatchSession::defaultSession()->simulateReadyWatch();
    auto w = WatchWorkoutSessionManager::shared();
    WatchConnectivityManager::shared();
    env.advanceBy(1.0);
    w->startWorkoutSession();
    env.advanceBy(10.0);
    EXPECT_TRUE(log.has("🔴 DEBUG WATCH: Failed to start mirroring: The companion device is not available for mirroring."));
    // A failed mirror costs only the connection to the phone's copy; the workout session itself
    // must go on running.
    EXPECT_EQ(w->currentWorkoutSession()->state(), HealthWorkoutSessionState::running);
}

TEST(OrvexWatchSessionError, PrintsItsStateAndComparesByRawValue) {
    using S = HealthWorkoutSessionState;
    // Without a session there is no state to print, so the text says "no session" instead of a
    // number. With one, the raw value is shown, 4 for paused.
    const auto none = OrvexWatchSessionError::hostSessionNotRunning(std::nullopt);
    const auto paused = OrvexWatchSessionError::hostSessionNotRunning(S::paused);
    EXPECT_EQ(none.description(), "host HKWorkoutSession is not running (no session) — start it before a Orvex set");
    EXPECT_EQ(paused.description(), "host HKWorkoutSession is not running (state=4) — start it before a Orvex set");
    EXPECT_EQ(paused.code(), "hostSessionNotRunning");
    EXPECT_EQ(none, OrvexWatchSessionError::hostSessionNotRunning(std::nullopt));
    EXPECT_NE(none, paused);
    EXPECT_EQ(paused, OrvexWatchSessionError::hostSessionNotRunning(S::paused));
    // Both errors are of the same kind and differ only in the state they carry, so equality has to
    // compare that state as well.
    EXPECT_NE(paused, OrvexWatchSessionError::hostSessionNotRunning(S::ended));
}

}  // namespace
}  // namespace orvex

namespace orvex {
namespace {

TEST(WatchSessionManagerMessages, ALegacyConfigurationMessageAppliesOnTheMainQueue) {
    TestEnvironment env;
    LogCapture log;
    SimulatedWatchPair pair(env);
    // Sent without a reply or error handler, as a bare message with the legacy keys. It names
    // neither a countdown nor re-lift, so the expected 3 and true are the defaults.
    WatchSession::defaultSession()->sendMessage(Json{{"workout", "bicep_curl"}, {"sets", 2}, {"reps", 12}, {"restTime", 30}},
                                                nullptr, nullptr);
    pair.settle(1.0);
    EXPECT_TRUE(log.has("🔴 DEBUG WATCH: Processing workout config message"));
    EXPECT_EQ(pair.watch()->config.get(), WorkoutConfig(WorkoutType::bicepCurl, 2, 12, 30, 3, true, DeviceType::watch));
}

}  // namespace
}  // namespace orvex
