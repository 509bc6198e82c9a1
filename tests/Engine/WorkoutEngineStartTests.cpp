/*
 * Drives a WorkoutEngine from startWorkout() to its first active set, or to a refusal, on a
 * simulated clock and main queue. Most tests set the device and permission state first, then build
 * the engine, start it, and let runUntilIdle() or advanceBy() carry out posted work and timers
 * before they read the delegate's log. Expectations placed between a call and the next queue run
 * separate what happens inside the call from what is posted. With AirPods a start passes the
 * connection, in-ear and permission gates and then counts down, while a watch start is active
 * before the call returns.
 */
#include "EngineTestSupport.hpp"

using namespace orvex;
using namespace orvex::enginetest;

namespace {

// Flattens the status callbacks into one ordered list, so a single comparison checks both values
// and order of arrival. For example, add("paired", true) is stored as "paired true".
class DeviceStatusRecorder : public DeviceStatusDelegate {
public:
    void workoutEngineDidUpdateHeadphoneConnection(WorkoutEngine&, bool v) override { add("connected", v); }
    void workoutEngineDidUpdateHeadphoneInEar(WorkoutEngine&, bool v) override { add("inEar", v); }
    void workoutEngineDidUpdateWatchPaired(WorkoutEngine&, bool v) override { add("paired", v); }
    void workoutEngineDidUpdateWatchAppInstalled(WorkoutEngine&, bool v) override { add("installed", v); }
    void workoutEngineDidUpdateWatchReachable(WorkoutEngine&, bool v) override { add("reachable", v); }
    void add(const std::string& what, bool v) { log.push_back(what + (v ? " true" : " false")); }
    std::vector<std::string> log;
};

}  // namespace

TEST_F(EngineTest, DeviceStatusIsMirroredAndReportedFromTheMainQueue) {
    readyWatch();
    HeadphoneMotionManager::shared();  // its first refresh publishes again
    // Drains that publication before the engine exists, so it cannot add entries to the log
    // compared below.
    env.runUntilIdle();
    auto engine = WorkoutEngine::create(makeConfig(DeviceType::airpods, 1, 1, 0, 0));
    auto status = std::make_shared<DeviceStatusRecorder>();
    // Attached only after create(), yet it still receives the initial values, because their
    // callbacks are posted and wait for the next queue run.
    engine->deviceStatusDelegate = status;
    EXPECT_TRUE(engine->isWatchReachable());  // mirrored at once
    EXPECT_TRUE(status->log.empty());         // the callbacks wait for the main queue
    env.runUntilIdle();
    // The initial state is reported in full and in this order, false values included, although
    // nothing has changed since creation.
    EXPECT_EQ(status->log, (std::vector<std::string>{"connected false", "inEar false", "paired true",
                                                     "installed true", "reachable true"}));

    connectAirPods();
    EXPECT_TRUE(engine->isHeadphonesConnected());
    EXPECT_TRUE(engine->isHeadphonesInEar());
    EXPECT_EQ(status->log.back(), "inEar true");
}

TEST_F(EngineTest, CountdownTicksEverySecondWithOneBeepThenTheSetStarts) {
    connectAirPods();
    // The numbers after the device are sets, repetitions per set, rest seconds and countdown
    // seconds: here 1, 5, 30 and 3.
    auto engine = makeEngine(makeConfig(DeviceType::airpods, 1, 5, 30, 3));
    engine->startWorkout();
    EXPECT_TRUE(engine->session().state.is<WorkoutState::Ready>());  // the permission step is posted
    env.runUntilIdle();
    EXPECT_EQ(engine->session().state, WorkoutState::countdown(3));
    EXPECT_EQ(beeps(), 1u);
    EXPECT_FALSE(engine->motionProcessor()->isProcessing());

    rep(*engine);  // not counted before the set
    EXPECT_EQ(engine->session().currentSetRepsCompleted, 0);

    // countdown(3) is already showing at second 0, so three one-second steps lead through 2 and 1
    // to active at second 3. There is no countdown(0) in between.
    env.advanceBy(1.0);
    EXPECT_EQ(engine->session().state, WorkoutState::countdown(2));
    env.advanceBy(1.0);
    EXPECT_EQ(engine->session().state, WorkoutState::countdown(1));
    env.advanceBy(1.0);
    EXPECT_TRUE(engine->session().state.is<WorkoutState::Active>());
    EXPECT_TRUE(engine->motionProcessor()->isProcessing());
    EXPECT_EQ(beeps(), 1u);
    // sendToWatch precedes the first countdown state, even with AirPods as the device. The early
    // repetition leaves no session entry of its own.
    EXPECT_EQ(delegate->only({"sendToWatch", "session"}),
              (std::vector<std::string>{"sendToWatch", "session countdown(3)", "session countdown(2)",
                                        "session countdown(1)", "session active"}));
    EXPECT_EQ(dc->startCalls, (std::vector<std::string>{"squat airpods_pro"}));
    // The timer has to be gone once the set runs, or later ticks would act on an active set.
    EXPECT_FALSE(WorkoutEngineTestPeer::countdownTimerRunning(*engine));
}

TEST_F(EngineTest, ShortCountdownsStartTheSetAtOnce) {
    // Zero and a negative length both mean no countdown: the set is active after one queue run,
    // without a beep.
    for (int64_t countdown : {0, -2}) {
        connectAirPods();
        auto engine = makeEngine(makeConfig(DeviceType::airpods, 1, 5, 30, countdown));
        engine->startWorkout();
        env.runUntilIdle();
        EXPECT_TRUE(engine->session().state.is<WorkoutState::Active>()) << countdown;
        EXPECT_EQ(beeps(), 0u);
    }
}

// One start that must be refused. inEars is read only when airPods is true, since headphones that
// are not connected are never set up.
struct GateCase {
    const char* name;
    DeviceType device;
    bool airPods;
    bool inEars;
    MotionAuthorizationStatus permission;
    std::optional<OrvexError> error;  // none: no delegate call at all
};

// GoogleTest finds this overload through argument-dependent lookup. Without it, a failing case
// would be printed as raw bytes instead of its name.
void PrintTo(const GateCase& c, std::ostream* os) { *os << c.name; }

// TEST_P needs a fixture that also carries the parameter interface; adding it here leaves
// EngineTest free for the plain TEST_F tests.
class GateTest : public EngineTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(GateTest, RefusesTheStartAndLeavesTheEngineReady) {
    const GateCase& c = GetParam();
    SimulatedMotionActivity::shared()->setAuthorizationStatus(c.permission);
    if (c.airPods) connectAirPods(c.inEars);
    auto engine = makeEngine(makeConfig(c.device, 2, 5, 30, 3));

    engine->startWorkout();
    EXPECT_TRUE(delegate->errors.empty());  // reported from the main queue
    env.runUntilIdle();
    if (c.error) {
        // Must be an ASSERT, because the next line indexes the first error.
        ASSERT_EQ(delegate->errors.size(), 1u);
        EXPECT_EQ(delegate->errors[0], *c.error);
    } else {
        EXPECT_TRUE(delegate->log.empty());
        EXPECT_TRUE(logged("No device selected, cannot start workout"));
    }
    EXPECT_TRUE(engine->session().state.is<WorkoutState::Ready>());
    // A refused attempt must not leave the initial-start flag set.
    EXPECT_FALSE(WorkoutEngineTestPeer::isInitialWorkoutStart(*engine));
    EXPECT_EQ(beeps(), 0u);
    // Five seconds outlast the configured countdown of 3, so one started by mistake would have
    // reached the active state by now.
    env.advanceBy(5.0);
    EXPECT_TRUE(engine->session().state.is<WorkoutState::Ready>());
}

// Each row satisfies the other conditions for its device, so the expected outcome comes from the
// one gate it names. The watch row, for instance, has worn AirPods and granted permission and
// lacks only a reachable watch. The lambda turns the names into test names, so they must be unique
// and contain only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Engine, GateTest,
    ::testing::Values(
        GateCase{"watchUnreachable", DeviceType::watch, true, true, MotionAuthorizationStatus::authorized,
                 OrvexError{"OrvexSDK", 1001,
                            "Apple Watch is not reachable. Please ensure your Watch is nearby and unlocked."}},
        GateCase{"noAirPods", DeviceType::airpods, false, false, MotionAuthorizationStatus::authorized,
                 OrvexError{"OrvexSDK", 1002,
                            "AirPods are not connected. Please connect your AirPods Pro or AirPods Max."}},
        GateCase{"airPodsOutOfEars", DeviceType::airpods, true, false, MotionAuthorizationStatus::authorized,
                 OrvexError{"OrvexSDK", 1003,
                            "AirPods are not in your ears. Please put them in to start tracking your workout."}},
        GateCase{"permissionDenied", DeviceType::airpods, true, true, MotionAuthorizationStatus::denied,
                 toOrvexError(PermissionError::denied)},
        GateCase{"permissionRestricted", DeviceType::airpods, true, true, MotionAuthorizationStatus::restricted,
                 toOrvexError(PermissionError::restricted)},
        GateCase{"noDevice", DeviceType::none, true, true, MotionAuthorizationStatus::authorized, std::nullopt}),
    [](const ::testing::TestParamInfo<GateCase>& info) { return std::string(info.param.name); });

TEST_F(EngineTest, AStartRefusedByAGateCanBeRetried) {
    auto engine = makeEngine(makeConfig(DeviceType::airpods, 1, 5, 30, 2));
    engine->startWorkout();
    env.runUntilIdle();
    ASSERT_EQ(delegate->errors.size(), 1u);
    // The same engine must notice headphones that were connected after the refusal.
    connectAirPods();
    engine->startWorkout();
    env.runUntilIdle();
    EXPECT_EQ(engine->session().state, WorkoutState::countdown(2));
}

TEST_F(EngineTest, PermissionPromptDecidesTheStart) {
    // An undetermined status makes the engine ask, and the simulated user allows it. With a
    // countdown of 0, the grant leads straight to the active state.
    SimulatedMotionActivity::shared()->setAuthorizationStatus(MotionAuthorizationStatus::notDetermined);
    SimulatedMotionActivity::shared()->setPromptAnswer(SimulatedMotionActivity::PromptAnswer::allow);
    connectAirPods();
    auto engine = makeEngine(makeConfig(DeviceType::airpods, 1, 5, 30, 0));
    engine->startWorkout();
    env.runUntilIdle();
    EXPECT_EQ(SimulatedMotionActivity::shared()->promptCount(), 1u);
    EXPECT_TRUE(engine->session().state.is<WorkoutState::Active>());
}

// A permission answer that arrives after the user has ended the workout starts nothing.
TEST_F(EngineTest, AStartAnsweredAfterTheWorkoutEndedStartsNothing) {
    SimulatedMotionActivity::shared()->setAuthorizationStatus(MotionAuthorizationStatus::notDetermined);
    // Keeps the prompt open, so the workout can be ended while its start is still waiting for the
    // answer.
    SimulatedMotionActivity::shared()->setPromptAnswer(SimulatedMotionActivity::PromptAnswer::wait);
    connectAirPods();
    auto engine = makeEngine(makeConfig(DeviceType::airpods, 2, 5, 30, 3));
    engine->startWorkout();
    env.runUntilIdle();
    engine->finishWorkout(true);
    env.runUntilIdle();
    // The later count is compared with this value, not with zero, so only beeps caused by the late
    // answer would fail the test.
    const size_t beepsBefore = beeps();
    SimulatedMotionActivity::shared()->answerPendingPrompt(MotionAuthorizationStatus::authorized);
    env.advanceBy(5.0);
    EXPECT_TRUE(engine->session().state.is<WorkoutState::Completed>());
    EXPECT_EQ(delegate->count("sendToWatch"), 0);
    EXPECT_EQ(beeps(), beepsBefore);
    EXPECT_TRUE(dc->startCalls.empty());
    EXPECT_FALSE(engine->motionProcessor()->isProcessing());
}

TEST_F(EngineTest, StartIsRefusedOutsideReadyAndACompletedEngineStartsAfresh) {
    connectAirPods();
    // One set of one repetition, so a single rep() below completes the workout.
    auto engine = makeEngine(makeConfig(DeviceType::airpods, 1, 1, 30, 0));
    engine->startWorkout();
    env.runUntilIdle();
    const auto before = delegate->log.size();
    engine->startWorkout();
    env.runUntilIdle();
    EXPECT_TRUE(logged("Attempted to start workout in non-ready state: active"));
    EXPECT_EQ(delegate->log.size(), before);

    const Date firstStart = engine->session().startTime;
    env.advanceBy(10.0);
    rep(*engine);
    ASSERT_TRUE(engine->session().state.is<WorkoutState::Completed>());
    engine->startWorkout();
    env.runUntilIdle();
    EXPECT_TRUE(engine->session().state.is<WorkoutState::Active>());
    EXPECT_TRUE(engine->session().completedReps.empty());
    // The restart clears the completed sets but keeps the first start time, although the clock has
    // moved on by 10 s.
    EXPECT_EQ(engine->session().startTime, firstStart);
}

TEST_F(EngineTest, WatchStartLaunchesTheWatchAndGoesActiveWithoutCountdown) {
    readyWatch();
    // Denied on purpose: the watch path must not depend on the phone's motion permission. The
    // configured countdown of 3 is likewise not used.
    SimulatedMotionActivity::shared()->setAuthorizationStatus(MotionAuthorizationStatus::denied);
    auto engine = makeEngine(makeConfig(DeviceType::watch, 2, 5, 30, 3));
    engine->startWorkout();
    // Checked before the queue runs, since a watch start has no posted permission step to wait
    // for.
    EXPECT_TRUE(engine->session().state.is<WorkoutState::Active>());
    env.runUntilIdle();
    EXPECT_EQ(delegate->only({"launchWatch", "session", "error", "sendToWatch"}),
              (std::vector<std::string>{"launchWatch", "session active"}));
    EXPECT_EQ(beeps(), 0u);
    EXPECT_EQ(dc->startCalls, (std::vector<std::string>{"squat apple_watch"}));
    EXPECT_TRUE(engine->motionProcessor()->isProcessing());
}

// A reset in the countdown must not let the old countdown start the set later.
TEST_F(EngineTest, ResetDuringTheCountdownStopsIt) {
    connectAirPods();
    auto engine = makeEngine(makeConfig(DeviceType::airpods, 2, 5, 30, 3));
    engine->startWorkout();
    env.runUntilIdle();
    env.advanceBy(1.0);
    engine->resetWorkoutState();
    // The countdown stood at 2 when it was reset, so 10 s would let a surviving timer finish it.
    env.advanceBy(10.0);
    EXPECT_TRUE(engine->session().state.is<WorkoutState::Ready>());
    EXPECT_FALSE(WorkoutEngineTestPeer::countdownTimerRunning(*engine));
    EXPECT_FALSE(engine->motionProcessor()->isProcessing());
    EXPECT_TRUE(dc->startCalls.empty());
    EXPECT_EQ(delegate->sessions.back(), "ready");
}

// The date-based check ends the countdown once; the timer must not start the set again.
TEST_F(EngineTest, CountdownCheckEndsTheCountdownOnce) {
    connectAirPods();
    auto engine = makeEngine(makeConfig(DeviceType::airpods, 2, 5, 30, 3));
    engine->startWorkout();
    env.runUntilIdle();
    const Date start = env.now();
    // The clock stands still here; only the date passed in decides. At 2.9 s the state stays at
    // countdown(3), because this check does not tick the display down, and at 3.0 s it starts the
    // set.
    engine->checkForCountdownCompletion(start + 2.9);
    EXPECT_EQ(engine->session().state, WorkoutState::countdown(3));
    engine->checkForCountdownCompletion(start + 3.0);
    EXPECT_TRUE(engine->session().state.is<WorkoutState::Active>());
    env.runUntilIdle();
    EXPECT_EQ(delegate->count("session active"), 1);
    rep(*engine, 2);
    env.advanceBy(10.0);
    EXPECT_EQ(engine->session().currentSetRepsCompleted, 2);
    EXPECT_EQ(delegate->count("session active"), 3);  // the two repetitions, no second start
    EXPECT_EQ(dc->startCalls.size(), 1u);
}
