/*
 * Pauses and resumes sets and rests, and checks session state, delegate notices, beeps, the rest
 * timer and the deadlines of open reviews. The fixture's helpers bring an engine to an active set
 * with one counted repetition, or to the rest after a one-repetition set; the tests then move the
 * virtual clock by chosen amounts. A paused set resumes through the device and permission checks
 * and, with AirPods, a new countdown, while a paused rest resumes at once with its remaining time
 * rounded up. State changes made within a call are read directly, but notices and permission
 * answers need runUntilIdle().
 */
#include <cmath>
#include <functional>

#include "EngineTestSupport.hpp"

using namespace orvex;
using namespace orvex::enginetest;

namespace {

// Data collection that also records the order of the deadline calls.
class DeadlineCollection : public FakeDataCollection {
public:
    DeadlineCollection() : FakeDataCollection(true, true) {}
    void pauseVerdictTimeout(int64_t setIndex) override {
        // Recorded before the base class acts, so the list shows the order in which the calls came
        // in. Calls made by a test itself are recorded too and have to be cleared before the
        // engine is observed.
        calls.push_back("pause " + std::to_string(setIndex));
        FakeDataCollection::pauseVerdictTimeout(setIndex);
    }
    // The seconds are not recorded; tests read them back from the deadline that the base class
    // stores in pendingSets.
    void armVerdictTimeout(int64_t setIndex, double seconds) override {
        calls.push_back("arm " + std::to_string(setIndex));
        FakeDataCollection::armVerdictTimeout(setIndex, seconds);
    }
    std::vector<std::string> calls;
};

class PauseTest : public EngineTest {
protected:
    // Raised for the tests that match log lines, and lowered in the destructor because the level
    // is shared by all tests in the process.
    PauseTest() { OrvexLogger::setLogLevel(OrvexLogLevel::debug); }
    ~PauseTest() override { OrvexLogger::setLogLevel(OrvexLogLevel::standard); }

    // An active set after the countdown (AirPods) or the watch's start.
    std::shared_ptr<WorkoutEngine> activeEngine(DeviceType device, int64_t countdown) {
        if (device == DeviceType::watch) readyWatch();
        if (device == DeviceType::airpods) connectAirPods();
        auto engine = makeEngine(makeConfig(device, 3, 5, 30, countdown));
        engine->startWorkout();
        env.runUntilIdle();
        // The countdown has to be over first, because a repetition outside an active set would not
        // give the count of 1 that the tests rely on. With 0 the clock stays where it is.
        env.advanceBy(static_cast<double>(countdown));
        rep(*engine);  // the set is under way: a later processor error pauses instead of resetting
        env.runUntilIdle();
        return engine;
    }
    // Resting after the first of three sets of one repetition.
    std::shared_ptr<WorkoutEngine> restingEngine(DeviceType device, int64_t rest,
                                                 std::shared_ptr<FakeDataCollection> collection = nullptr) {
        if (device == DeviceType::watch) readyWatch();
        connectAirPods();  // the rest beep listens to the earbuds whatever the device
        auto engine = makeEngine(makeConfig(device, 3, 1, rest, 0), std::move(collection));
        engine->startWorkout();
        env.runUntilIdle();
        // Taken before the repetition that ends the set. The clock does not move in between, so it
        // equals the start date of the rest timer.
        restStart = env.now();
        rep(*engine);
        env.runUntilIdle();
        return engine;
    }
    // Set by restingEngine(), so it has a meaning only after that call.
    Date restStart;
};

}  // namespace

TEST_F(PauseTest, PausingASetStopsCountingAndResumingCountsDownAgain) {
    auto engine = activeEngine(DeviceType::airpods, 3);
    // Starting the workout has already made its collection calls; the count is compared after the
    // resume to show that none was added.
    const size_t startCalls = dc->startCalls.size();
    delegate->log.clear();
    engine->pauseWorkout();
    EXPECT_EQ(engine->session().state, WorkoutState::paused());
    EXPECT_FALSE(engine->motionProcessor()->isProcessing());
    rep(*engine);  // dropped while paused
    env.runUntilIdle();
    EXPECT_EQ(engine->session().currentSetRepsCompleted, 1);
    EXPECT_EQ(delegate->only({"session", "message"}), (std::vector<std::string>{"session paused"}));

    // Starting the set may have beeped already, so the check below looks at the difference.
    const size_t beepsBefore = beeps();
    engine->resumeWorkout();
    EXPECT_EQ(engine->session().state, WorkoutState::paused());  // the permission answer comes from the main queue
    env.runUntilIdle();
    EXPECT_EQ(engine->session().state, WorkoutState::countdown(3));
    EXPECT_EQ(beeps(), beepsBefore + 1);
    // The countdown begins again at the full 3: two seconds later it shows 1, and the processor
    // stays stopped until it has run out, so movement during it is not counted.
    env.advanceBy(2.0);
    EXPECT_EQ(engine->session().state, WorkoutState::countdown(1));
    EXPECT_FALSE(engine->motionProcessor()->isProcessing());
    env.advanceBy(1.0);
    EXPECT_EQ(engine->session().state, WorkoutState::active());
    EXPECT_TRUE(engine->motionProcessor()->isProcessing());
    EXPECT_EQ(engine->session().currentSetRepsCompleted, 1);
    // A resumed set tells nobody else: no workout for the watch, no new collection workout.
    EXPECT_EQ(delegate->count("sendToWatch"), 0);
    EXPECT_EQ(dc->startCalls.size(), startCalls);
    EXPECT_EQ(delegate->only({"session"}),
              (std::vector<std::string>{"session paused", "session countdown(3)", "session countdown(2)",
                                        "session countdown(1)", "session active"}));
}

TEST_F(PauseTest, ResumeWithoutCountdownGoesActiveAtOnce) {
    auto engine = activeEngine(DeviceType::airpods, 0);
    engine->pauseWorkout();
    // Delivers the queued "session paused" notice before the log is cleared; otherwise it would
    // turn up among the notices of the resume.
    env.runUntilIdle();
    delegate->log.clear();
    engine->resumeWorkout();
    engine->resumeWorkout();  // a second tap while the permission answer is on its way
    env.runUntilIdle();
    EXPECT_EQ(engine->session().state, WorkoutState::active());
    EXPECT_TRUE(engine->motionProcessor()->isProcessing());
    // A single entry shows that the second resume did not start the set twice.
    EXPECT_EQ(delegate->only({"session"}), (std::vector<std::string>{"session active"}));
}

TEST_F(PauseTest, AResumeAnsweredAfterTheWorkoutEndedStartsNothing) {
    // The first prompt is answered at once so that the workout can start. Afterwards the status
    // goes back to notDetermined and the answer to wait, which leaves the prompt of the resume
    // open.
    SimulatedMotionActivity::shared()->setAuthorizationStatus(MotionAuthorizationStatus::notDetermined);
    SimulatedMotionActivity::shared()->setPromptAnswer(SimulatedMotionActivity::PromptAnswer::allow);
    auto engine = activeEngine(DeviceType::airpods, 0);
    SimulatedMotionActivity::shared()->setPromptAnswer(SimulatedMotionActivity::PromptAnswer::wait);
    SimulatedMotionActivity::shared()->setAuthorizationStatus(MotionAuthorizationStatus::notDetermined);
    engine->pauseWorkout();
    engine->resumeWorkout();
    env.runUntilIdle();
    // The workout ends while the prompt is open. The answer on the next line then belongs to a
    // resume that no longer applies and must not wake the processor, even though it grants
    // permission.
    engine->finishWorkout(false);
    SimulatedMotionActivity::shared()->answerPendingPrompt(MotionAuthorizationStatus::authorized);
    env.runUntilIdle();
    EXPECT_EQ(engine->session().state, WorkoutState::ready());
    EXPECT_FALSE(engine->motionProcessor()->isProcessing());
}

TEST_F(PauseTest, WatchPauseAndResumeTellTheWatch) {
    auto engine = activeEngine(DeviceType::watch, 3);
    delegate->log.clear();
    engine->pauseWorkout();
    env.runUntilIdle();
    EXPECT_EQ(delegate->only({"session", "message"}), (std::vector<std::string>{"session paused", "message pauseLift"}));

    delegate->log.clear();
    engine->resumeWorkout();
    // Longer than the configured 3 s, so a countdown run by the phone would have shown up in the
    // state, the notices and the beeps.
    env.advanceBy(5.0);
    // The watch resumes the set; the phone waits for its lifting event.
    EXPECT_EQ(engine->session().state, WorkoutState::paused());
    EXPECT_EQ(delegate->only({"session", "message", "error"}), (std::vector<std::string>{"message resumeLift"}));
    EXPECT_EQ(beeps(), 0u);
}

// One refused resume: the device and permission to set up, and the report to expect. inEars has an
// effect only when airPods is true, because it is passed on with the connection.
struct ResumeGateCase {
    const char* name;
    DeviceType device;
    bool airPods;
    bool inEars;
    MotionAuthorizationStatus permission;
    std::optional<OrvexError> error;  // none: no delegate call at all
    // Null where no log line is checked.
    const char* logLine;
};

// GoogleTest finds this by its name and prints the case's name in failure messages in place of the
// raw bytes of the struct.
void PrintTo(const ResumeGateCase& c, std::ostream* os) { *os << c.name; }

// Built on EngineTest directly, without the debug level that PauseTest sets.
class ResumeGateTest : public EngineTest, public ::testing::WithParamInterface<ResumeGateCase> {};

TEST_P(ResumeGateTest, RefusesAndStaysPaused) {
    const ResumeGateCase& c = GetParam();
    SimulatedMotionActivity::shared()->setAuthorizationStatus(c.permission);
    if (c.airPods) connectAirPods(c.inEars);
    auto engine = makeEngine(makeConfig(c.device, 3, 5, 30, 0));
    // Puts the engine into the paused state without playing a set, since most of these cases could
    // not start one. The processor has therefore not run, and a false isProcessing() means that
    // the resume did not start it.
    WorkoutEngineTestPeer::setState(*engine, WorkoutState::paused());

    engine->resumeWorkout();
    EXPECT_TRUE(delegate->errors.empty());  // every report comes from the main queue
    env.advanceBy(5.0);
    EXPECT_EQ(engine->session().state, WorkoutState::paused());
    EXPECT_FALSE(engine->motionProcessor()->isProcessing());
    if (c.error) {
        ASSERT_EQ(delegate->errors.size(), 1u);
        EXPECT_EQ(delegate->errors[0], *c.error);
    } else {
        // With no error expected, the whole log has to stay empty, session notices and messages
        // included.
        EXPECT_TRUE(delegate->log.empty());
    }
    if (c.logLine) {
        EXPECT_TRUE(logged(c.logLine));
    }
}

// Each row fails at a different check with the earlier conditions met: the permission rows, for
// example, have AirPods connected and in the ears. The watch row relies on readyWatch() not being
// called. The names become test name suffixes, so they must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(
    Engine, ResumeGateTest,
    ::testing::Values(
        ResumeGateCase{"noDevice", DeviceType::none, false, false, MotionAuthorizationStatus::authorized,
                       std::nullopt, "No device selected, cannot resume workout"},
        ResumeGateCase{"watchUnreachable", DeviceType::watch, false, false, MotionAuthorizationStatus::authorized,
                       OrvexError{"OrvexSDK", 1001,
                                  "Apple Watch is not reachable. Please ensure your Watch is nearby and unlocked."},
                       "Watch is not reachable, cannot resume workout"},
        ResumeGateCase{"noAirPods", DeviceType::airpods, false, false, MotionAuthorizationStatus::authorized,
                       OrvexError{"OrvexSDK", 1002,
                                  "AirPods are not connected. Please connect your AirPods Pro or AirPods Max."},
                       "AirPods are not connected, cannot resume workout"},
        ResumeGateCase{"airPodsOutOfEars", DeviceType::airpods, true, false, MotionAuthorizationStatus::authorized,
                       OrvexError{"OrvexSDK", 1003,
                                  "AirPods are not in your ears. Please put them in to resume tracking your workout."},
                       "AirPods are not in ear, cannot resume workout"},
        ResumeGateCase{"permissionDenied", DeviceType::airpods, true, true, MotionAuthorizationStatus::denied,
                       toOrvexError(PermissionError::denied), nullptr},
        ResumeGateCase{"permissionRestricted", DeviceType::airpods, true, true, MotionAuthorizationStatus::restricted,
                       toOrvexError(PermissionError::restricted), nullptr}),
    [](const ::testing::TestParamInfo<ResumeGateCase>& info) { return std::string(info.param.name); });

TEST_F(PauseTest, PauseAndResumeDoNothingInOtherStates) {
    connectAirPods();
    auto engine = makeEngine(makeConfig(DeviceType::airpods, 3, 5, 30, 3));
    // Active, resting and paused are left out because pause or resume acts on them.
    for (const WorkoutState& state : {WorkoutState::ready(), WorkoutState::countdown(2), WorkoutState::readyToLift(),
                                      WorkoutState::completed()}) {
        SCOPED_TRACE(state.description());
        WorkoutEngineTestPeer::setState(*engine, state);
        delegate->log.clear();
        const size_t lines = logLines.size();
        engine->pauseWorkout();
        engine->resumeWorkout();
        env.runUntilIdle();
        EXPECT_EQ(engine->session().state, state);
        EXPECT_TRUE(delegate->log.empty());
        // Not even a refusal is logged in these states, unlike a second pause of a rest timer.
        EXPECT_EQ(logLines.size(), lines);
    }
    // A paused set is not paused again.
    WorkoutEngineTestPeer::setState(*engine, WorkoutState::paused());
    delegate->log.clear();
    engine->pauseWorkout();
    env.runUntilIdle();
    EXPECT_TRUE(delegate->log.empty());
}

TEST_F(PauseTest, APausedRestFreezesAndResumesRoundedUp) {
    auto engine = restingEngine(DeviceType::watch, 30);
    // 30 - 17.7 leaves 12.3 s. The timer keeps that fraction while the session shows it rounded up
    // to 13.
    env.advanceBy(17.7);
    delegate->log.clear();
    delegate->messages.clear();
    engine->pauseWorkout();
    ASSERT_TRUE(engine->restTimerState().has_value());
    // A copy, because the resume replaces the engine's timer state and the messages are compared
    // with these values later.
    const RestTimerState paused = *engine->restTimerState();
    EXPECT_TRUE(paused.isPaused);
    EXPECT_EQ(paused.pauseDate, env.now());
    // Compared with a tolerance because 12.3 comes out of subtracting floating-point dates.
    EXPECT_NEAR(*paused.pausedRemainingTime, 12.3, 1e-6);
    // The pause adds its own date and remaining time and leaves start and duration alone.
    EXPECT_EQ(paused.startDate, restStart);
    EXPECT_EQ(paused.duration, 30.0);
    env.runUntilIdle();
    EXPECT_EQ(delegate->only({"session", "message"}),
              (std::vector<std::string>{"message restTimerPaused", "session resting(remaining: 13, total: 30)"}));

    // Frozen: no ticks, no end, the state stays resting.
    const size_t ticks = delegate->restTimes.size();
    // Far more than the 12.3 s left, so a timer that was still running would have ended the rest.
    env.advanceBy(40.0);
    EXPECT_EQ(delegate->restTimes.size(), ticks);
    EXPECT_EQ(engine->session().state, WorkoutState::resting(13, 30));

    delegate->log.clear();
    const Date resumedAt = env.now();
    engine->resumeWorkout();
    const RestTimerState resumed = *engine->restTimerState();
    // The resume makes a new timer rather than continuing the old one: it starts now and runs 13
    // s, keeps 30 as the total for display, and has both pause fields empty.
    EXPECT_EQ(resumed, RestTimerState(resumedAt, 13.0, 30.0, false, std::nullopt, std::nullopt));
    env.runUntilIdle();
    EXPECT_EQ(delegate->restTimes.back(), 13);
    EXPECT_EQ(delegate->only({"session", "message"}),
              (std::vector<std::string>{"message restTimerResumed", "session resting(remaining: 13, total: 30)"}));
    ASSERT_EQ(delegate->messages.size(), 2u);
    const Json& p = delegate->messages[0];
    const Json& r = delegate->messages[1];
    EXPECT_EQ(p["pauseTimestamp"].get<double>(), paused.pauseDate->timeIntervalSince1970());
    EXPECT_EQ(p["remainingTime"].get<double>(), *paused.pausedRemainingTime);
    EXPECT_EQ(r["resumeTimestamp"].get<double>(), resumedAt.timeIntervalSince1970());
    // The message carries the 12.3 s from the pause although the timer itself runs for 13.
    EXPECT_EQ(r["remainingTime"].get<double>(), *paused.pausedRemainingTime);  // unrounded
    // The text stops before the unrounded figure, whose last digits depend on the subtraction.
    EXPECT_TRUE(logged("Rest timer resumed with 13.0 seconds (was "));

    // Of the 13 s, 0.5 are left, which shows as 1. One more second goes past the end and the next
    // set becomes active.
    env.advanceBy(12.5);
    EXPECT_EQ(engine->session().state, WorkoutState::resting(1, 30));
    env.advanceBy(1.0);
    EXPECT_EQ(engine->session().state, WorkoutState::active());
}

TEST_F(PauseTest, APausedRestBeepsAgainAfterItsResume) {
    auto engine = restingEngine(DeviceType::airpods, 10);
    env.advanceBy(7.5);  // the tick at 7 s found 3 s left
    EXPECT_EQ(beeps(), 1u);
    engine->pauseRestTimer(env.now());
    // 10 - 7.5 = 2.5 s left, already below the 3 s at which the beep sounded.
    EXPECT_EQ(*engine->restTimerState()->pausedRemainingTime, 2.5);
    env.advanceBy(20.0);
    engine->resumeRestTimer(env.now());
    // Rounding 2.5 up to 3 puts the timer back on the beep mark, so the same rest beeps a second
    // time.
    EXPECT_EQ(engine->restTimerState()->duration, 3.0);
    env.advanceBy(0.5);  // the first tick at once: exactly 3 s left
    EXPECT_EQ(beeps(), 2u);
    // 3.5 s after the resume the 3 s timer has ended, with no further beep on the way.
    env.advanceBy(3.0);
    EXPECT_EQ(beeps(), 2u);
    EXPECT_TRUE(engine->session().state.is<WorkoutState::Active>());
}

TEST_F(PauseTest, SecondPauseAndResumeOfARunningRestAreRefused) {
    auto engine = restingEngine(DeviceType::watch, 30);
    // A running rest has no stored remaining time to go on from, so the call logs a refusal and
    // changes nothing.
    engine->resumeRestTimer(env.now());
    EXPECT_TRUE(logged("Cannot resume rest timer - not paused or no remaining time"));
    engine->pauseRestTimer(env.now());
    const RestTimerState paused = *engine->restTimerState();
    env.runUntilIdle();
    delegate->log.clear();
    env.advanceBy(3.0);
    engine->pauseRestTimer(env.now());
    // The refused pause came 3 s later. Had it been accepted, pause date and remaining time would
    // have moved.
    EXPECT_EQ(*engine->restTimerState(), paused);
    EXPECT_TRUE(logged("Cannot pause rest timer - no active timer or already paused"));
    EXPECT_TRUE(logged("restTimerState: {"));
    env.runUntilIdle();
    EXPECT_TRUE(delegate->log.empty());

    // Finishing removes the rest timer, so the refusal now reports nil where it printed the fields
    // before.
    engine->finishWorkout(false);
    logLines.clear();
    engine->pauseRestTimer(env.now());
    EXPECT_TRUE(logged("restTimerState: nil"));
}

TEST_F(PauseTest, RestPauseStopsOpenReviewDeadlinesAndResumeReArmsThemInOrder) {
    auto collection = std::make_shared<DeadlineCollection>();
    auto engine = restingEngine(DeviceType::airpods, 30, collection);
    // Set 1 ended with a 30 s deadline; a second open review with 20 s and a resolved one join it.
    {
        // Holds the collection's lock while its sets are edited; the block releases it before the
        // arming calls.
        std::lock_guard<RecursiveLock> guard(collection->lock);
        // Added as 3, 2, 4, so the order 1, 2, 3 expected below cannot be the order of insertion.
        // Set 4 is already resolved and has to be missing from both the pause and the arm calls.
        collection->pendingSets[3].setIndex = 3;
        collection->pendingSets[2].setIndex = 2;
        collection->pendingSets[4].setIndex = 4;
        collection->pendingSets[4].verdictResolved = true;
    }
    collection->armVerdictTimeout(3, 20.0);
    collection->armVerdictTimeout(2, 20.0);
    // Drops the two arm calls that the test has just made itself.
    collection->calls.clear();

    env.advanceBy(5.0);
    engine->pauseWorkout();
    EXPECT_EQ(collection->calls, (std::vector<std::string>{"pause 1", "pause 2", "pause 3"}));
    // After 5 s, set 1 has 30 - 5 = 25 s left and set 2 has 20 - 5 = 15 s.
    EXPECT_EQ(*collection->pendingSets[1].pausedRemaining, 25.0);
    EXPECT_EQ(*collection->pendingSets[2].pausedRemaining, 15.0);

    env.advanceBy(60.0);  // no deadline runs out while paused
    EXPECT_FALSE(collection->pendingSets[1].verdictResolved);
    // Set 3 was paused with the others but is resolved by the time of the resume, so it is not
    // armed again.
    collection->resolveVerdict(3, UserVerdict::ok());  // answered meanwhile
    env.runUntilIdle();

    collection->calls.clear();
    const Date resumedAt = env.now();
    engine->resumeWorkout();
    EXPECT_EQ(collection->calls, (std::vector<std::string>{"arm 1", "arm 2"}));
    // The new deadlines count from the resume with the time that was left, so the 60 s of pause
    // cost the reviews nothing.
    EXPECT_EQ(*collection->pendingSets[1].verdictDeadline, resumedAt + 25.0);
    EXPECT_EQ(*collection->pendingSets[2].verdictDeadline, resumedAt + 15.0);
    // Just short of set 2's 15 s; the next 0.2 s go past them. A review that runs out gets the
    // verdict skip, while set 1 still has 9.9 s.
    env.advanceBy(14.9);
    EXPECT_FALSE(collection->pendingSets[2].verdictResolved);
    env.advanceBy(0.2);
    EXPECT_EQ(collection->pendingSets[2].userVerdict, UserVerdict::skip());
    EXPECT_FALSE(collection->pendingSets[1].verdictResolved);
}

TEST_F(PauseTest, AFlushThatCompletesTheSetIsNotOverwrittenByThePause) {
    connectAirPods();
    auto engine = makeEngine(makeConfig(DeviceType::airpods, 2, 2, 30, 0));
    engine->startWorkout();
    env.runUntilIdle();
    // The first of two repetitions; the delegate below supplies the second while the pause is
    // stopping the processor.
    rep(*engine);
    env.runUntilIdle();
    ASSERT_TRUE(engine->motionProcessor()->isProcessing());
    // Stands in for a detector whose flush confirms the set's last repetition while the pause
    // stops the processor.
    struct FlushDelegate : MotionProcessorDelegate {
        std::weak_ptr<WorkoutEngine> engine;
        void motionProcessorDidUpdateDeviceStatus(MotionSource& source, const std::string& status) override {
            auto e = engine.lock();
            if (!e) return;
            e->motionProcessorDidUpdateDeviceStatus(source, status);
            // The stop status arrives while the pause has not yet changed the state, which is the
            // moment a flush would report. Once the repetition has ended the set, a further stop
            // status finds it no longer active and adds nothing.
            if (status == "Motion tracking stopped" && e->session().state.is<WorkoutState::Active>()) {
                e->motionProcessorDidDetectRep(source, 1.0);
            }
        }
    };
    auto flush = std::make_shared<FlushDelegate>();
    flush->engine = engine;
    // Takes the engine's place as the processor's delegate, which is why the status is forwarded
    // to the engine first.
    engine->motionProcessor()->delegate = flush;
    engine->pauseWorkout();
    // The stop inside pauseWorkout() ended the set and began the rest, so the pause has to look at
    // the state again before it writes paused.
    EXPECT_TRUE(engine->session().state.is<WorkoutState::Resting>());
    EXPECT_EQ(engine->session().completedReps, (std::vector<int64_t>{2}));
}

// Whatever ends a paused rest lets its review deadlines run again with the time they had left.
TEST_F(PauseTest, APausedRestEndedByOtherMeansReArmsItsReviewDeadlines) {
    struct Case {
        const char* name;
        std::function<void(WorkoutEngine&)> end;
        // True for a rest ended by a skip, where the review is already answered and has no
        // deadline to compare.
        bool dismissed;  // the skip resolves the open reviews itself
    };
    const Case cases[] = {
        {"lift", [](WorkoutEngine& e) { e.aboutToReLift(); }, false},
        {"skip", [](WorkoutEngine& e) { e.skipRest(false); }, true},
        {"finish with save", [](WorkoutEngine& e) { e.finishWorkout(true); }, false},
        {"finish without save", [](WorkoutEngine& e) { e.finishWorkout(false); }, false},
        {"reset", [](WorkoutEngine& e) { e.resetWorkoutState(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto collection = std::make_shared<DeadlineCollection>();
        auto engine = restingEngine(DeviceType::airpods, 30, collection);  // set 1's review: 30 s
        // Leaves 20 of the review's 30 s. The 60 s of pause that follow would use them up if the
        // deadline were still running.
        env.advanceBy(10.0);
        engine->pauseWorkout();
        env.advanceBy(60.0);
        c.end(*engine);
        // Read before the queue is drained, because the deadline counts from the call that ended
        // the rest.
        const Date endedAt = env.now();
        env.runUntilIdle();
        if (!c.dismissed) {
            EXPECT_EQ(collection->pendingSets[1].verdictDeadline, std::optional<Date>(endedAt + 20.0));
        }
        // Just past the 20 s that were left. The verdict is skip in every case: from the timeout,
        // or from the skipped rest itself.
        env.advanceBy(20.1);
        EXPECT_EQ(collection->pendingSets[1].userVerdict, UserVerdict::skip());
        // After the lift and skip cases the workout is still going; it has to end before the next
        // case connects the shared headphones again.
        engine->finishWorkout(false);
        env.runUntilIdle();
    }
}
