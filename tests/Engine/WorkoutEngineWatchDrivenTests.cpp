/*
 * Checks how a workout reacts to input from outside the motion path: lifting events and repetition
 * counts from the watch, manual corrections, a request for the next set and the end-workout
 * prompt. Many tests place the engine directly into a state with given counts, make one call, run
 * the main queue and compare the session, the delegate's log and the log lines. Others play a
 * workout from startWorkout(), so that rests and countdowns run on the simulated clock. Between
 * sets, manual corrections go to the set just finished and not to the current count.
 */
#include <functional>

#include "EngineTestSupport.hpp"

using namespace orvex;
using namespace orvex::enginetest;

namespace {

// Raises the log level to debug for each test. The level is shared by the whole logger, so the
// destructor puts the standard level back; otherwise the tests that follow would run at debug
// level.
class WatchDrivenTest : public EngineTest {
protected:
    WatchDrivenTest() { OrvexLogger::setLogLevel(OrvexLogLevel::debug); }
    ~WatchDrivenTest() override { OrvexLogger::setLogLevel(OrvexLogLevel::standard); }

    // Makes the watch ready before the engine is built, so the engine finds it reachable from the
    // start. The rest is fixed at 30 s; the defaults give three sets of ten with a 3 s countdown.
    std::shared_ptr<WorkoutEngine> watchEngine(int64_t sets = 3, int64_t reps = 10, int64_t countdown = 3,
                                               bool autoReLift = true) {
        readyWatch();
        return makeEngine(makeConfig(DeviceType::watch, sets, reps, 30, countdown, autoReLift));
    }
    // An engine put into `state` with the given counts, its notices so far forgotten.
    void place(WorkoutEngine& engine, WorkoutState state, int64_t current = 0, std::vector<int64_t> completed = {}) {
        // Writes counts and state through the test peer instead of the engine's own transitions.
        // Placing resting(5, 30) therefore starts no rest timer and placing active starts no
        // motion processing, and expectations below rely on both.
        WorkoutEngineTestPeer::setCounts(engine, current, std::move(completed));
        WorkoutEngineTestPeer::setState(engine, std::move(state));
        // The queue must be drained before the logs are cleared, or notices posted by the
        // placement would arrive later and be charged to the call under test.
        env.runUntilIdle();
        delegate->log.clear();
        delegate->messages.clear();
        delegate->sessionValues.clear();
        logLines.clear();
    }
    // Reduces the messages for the watch to their event names in order of arrival, leaving the
    // rest of each message uncompared.
    std::vector<std::string> events() const {
        std::vector<std::string> out;
        for (const auto& m : delegate->messages) out.push_back(m["event"]);
        return out;
    }
};

}  // namespace

TEST_F(WatchDrivenTest, LiftingEventByState) {
    struct Case {
        WorkoutState state;
        WorkoutState after;
        // Only the step from readyToLift opens a new set and so returns to 0. Resuming from paused
        // continues the old set and keeps its 3.
        int64_t countAfter;  // from a count of 3
        // False for the active row because place() starts no processing and a duplicate event must
        // not start it either.
        bool processing;
        const char* line;
    };
    const Case cases[] = {
        {WorkoutState::resting(20, 30), WorkoutState::readyToLift(), 3, false,
         "Watch detected lifting during rest - transitioning to readyToLift"},
        {WorkoutState::ready(), WorkoutState::active(), 3, true, "Starting workout from ready state"},
        {WorkoutState::active(), WorkoutState::active(), 3, false, "Already in active state, ignoring duplicate lifting event"},
        {WorkoutState::paused(), WorkoutState::active(), 3, true, "Resuming from paused state"},
        {WorkoutState::readyToLift(), WorkoutState::active(), 0, true,
         "Watch completed countdown, starting next set without iPhone countdown (zolt04 pattern)"},
        {WorkoutState::countdown(2), WorkoutState::countdown(2), 3, false,
         "Received lifting event in unexpected state: countdown(2)"},
        {WorkoutState::completed(), WorkoutState::completed(), 3, false,
         "Received lifting event in unexpected state: completed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state.description());
        // A new engine for each row, so motion processing started by one row cannot show up in the
        // next.
        auto engine = watchEngine();
        place(*engine, c.state, 3, {10});
        engine->handleWatchLiftingEvent();
        EXPECT_TRUE(logged("🎯 Handling Watch 'lifting' event - zolt04 pattern"));
        EXPECT_TRUE(logged(c.line));
        EXPECT_EQ(engine->session().state, c.after);
        EXPECT_EQ(engine->session().currentSetRepsCompleted, c.countAfter);
        EXPECT_EQ(engine->motionProcessor()->isProcessing(), c.processing);
        env.runUntilIdle();
        // One session report when the state changes, none when the event is ignored.
        EXPECT_EQ(delegate->only({"session"}).size(), c.state == c.after ? 0u : 1u);
        EXPECT_TRUE(delegate->messages.empty());  // the watch is not told anything
        EXPECT_EQ(beeps(), 0u);
    }
}

TEST_F(WatchDrivenTest, LiftingDuringARestWaitsThenASecondLiftStartsTheSet) {
    auto engine = watchEngine(3, 2);
    engine->startWorkout();
    env.runUntilIdle();
    // Two repetitions fill the set of 2 and begin the rest.
    rep(*engine, 2);
    engine->handleManualIncrement();  // corrects the finished set
    env.runUntilIdle();
    ASSERT_TRUE(engine->session().state.is<WorkoutState::Resting>());
    engine->handleWatchLiftingEvent();
    EXPECT_EQ(engine->session().state, WorkoutState::readyToLift());
    // The first lift drops the rest timer altogether; it is not merely paused.
    EXPECT_FALSE(engine->restTimerState().has_value());
    // Twice the 30 s rest, so a timer still running would have ended the wait by itself.
    env.advanceBy(60.0);
    EXPECT_EQ(engine->session().state, WorkoutState::readyToLift());
    engine->handleWatchLiftingEvent();
    EXPECT_EQ(engine->session().state, WorkoutState::active());
    EXPECT_EQ(engine->session().currentSetRepsCompleted, 0);
    EXPECT_EQ(beeps(), 0u);  // no phone countdown
}

TEST_F(WatchDrivenTest, LiftingEventWithAirPodsInReadyOnlyWarns) {
    connectAirPods();
    auto engine = makeEngine(makeConfig(DeviceType::airpods, 3, 10, 30, 3));
    delegate->log.clear();
    // In the ready state this event takes the watch start path, which checks the configured
    // device. With AirPods it logs a warning and changes nothing, while a watch engine would
    // become active.
    engine->handleWatchLiftingEvent();
    env.runUntilIdle();
    EXPECT_TRUE(logged("startWatchWorkoutProcessing called but device type is not Watch: AirPods"));
    EXPECT_EQ(engine->session().state, WorkoutState::ready());
    EXPECT_TRUE(delegate->log.empty());
}

TEST_F(WatchDrivenTest, CumulativeWatchCounts) {
    // The watch sends its running total for the set, and the engine adds the difference one
    // repetition at a time: from 5, a total of 7 yields repetitions 6 and 7. From 8, a total of 12
    // yields only 9 and 10, because the target of 10 ends the set.
    struct Case {
        const char* name;
        int64_t sets;
        std::vector<int64_t> completed;
        int64_t current;
        int64_t count;
        std::vector<std::string> reports;  // repetition and completion reports
        // A completed set that is followed by another returns the count to 0, while the last set
        // of the workout keeps its 10.
        int64_t countAfter;
        std::vector<int64_t> completedAfter;
        bool resting;
        bool logs;
    };
    const Case cases[] = {
        {"two more", 3, {}, 5, 7, {"rep 6 set 1", "rep 7 set 1"}, 7, {}, false, true},
        // Counting stops at the target: the excess belongs to no set.
        {"past the target", 3, {}, 8, 12, {"rep 9 set 1", "rep 10 set 1", "setCompleted 1"}, 0, {10}, true, true},
        {"same count", 3, {}, 5, 5, {}, 5, {}, false, false},
        {"lower count", 3, {}, 5, 3, {}, 5, {}, false, false},
        // The last set completes the workout once; what the watch counted beyond it is dropped.
        {"past the target of the last set", 2, {10}, 8, 12, {"rep 9 set 2", "rep 10 set 2", "setCompleted 2", "completed"},
         10, {10, 10}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto engine = watchEngine(c.sets, 10);
        place(*engine, WorkoutState::active(), c.current, c.completed);
        engine->handleWatchRepCount(c.count);
        env.runUntilIdle();
        EXPECT_EQ(delegate->only({"rep ", "setCompleted", "completed"}), c.reports);
        EXPECT_EQ(engine->session().currentSetRepsCompleted, c.countAfter);
        EXPECT_EQ(engine->session().completedReps, c.completedAfter);
        // Completing the last set leads to no rest, so that row expects false here even though its
        // set was finished.
        EXPECT_EQ(engine->session().state.is<WorkoutState::Resting>(), c.resting);
        EXPECT_EQ(logged("🎯 Watch rep cumulative="), c.logs);
        EXPECT_EQ(logLines.empty(), !c.logs);  // an old count is ignored silently
    }

    auto engine = watchEngine();
    place(*engine, WorkoutState::active(), 5);
    engine->handleWatchRepCount(7);
    env.runUntilIdle();
    EXPECT_TRUE(logged("🎯 Watch rep cumulative=7, current=5, synthesizing 2 increments"));
    EXPECT_EQ(events(), (std::vector<std::string>{"repCompleted", "repCompleted"}));
    // Each synthesized repetition is carried through completely (report, watch message, session)
    // before the next begins; the two are not merged into one update.
    EXPECT_EQ(delegate->only({"rep ", "message", "session"}),
              (std::vector<std::string>{"rep 6 set 1", "message repCompleted", "session active", "rep 7 set 1",
                                        "message repCompleted", "session active"}));

    // Without the state check, a total of 9 would add four repetitions to the paused set's 5.
    place(*engine, WorkoutState::paused(), 5);
    engine->handleWatchRepCount(9);
    EXPECT_TRUE(logged("🎯 Watch rep count=9 ignored — session not active"));
    EXPECT_EQ(engine->session().currentSetRepsCompleted, 5);
}

TEST_F(WatchDrivenTest, AbsoluteWatchCounts) {
    auto engine = watchEngine(3, 10);
    place(*engine, WorkoutState::active(), 6);
    // Unlike the cumulative count, this value replaces the current one and may lower it. It
    // produces one session report, but no repetition report and no message back to the watch.
    engine->handleWatchRepCountReset(3);
    EXPECT_EQ(engine->session().currentSetRepsCompleted, 3);
    EXPECT_TRUE(logged("🔄 Watch rep-count reset 6 → 3 (absolute)"));
    env.runUntilIdle();
    EXPECT_EQ(delegate->only({"session", "rep ", "message"}), (std::vector<std::string>{"session active"}));

    place(*engine, WorkoutState::active(), 6);
    // Setting the count to the target completes the set just as counting would, but no reports are
    // made up for the skipped repetitions 7 to 10.
    engine->handleWatchRepCountReset(10);
    env.runUntilIdle();
    EXPECT_EQ(engine->session().completedReps, (std::vector<int64_t>{10}));
    EXPECT_TRUE(engine->session().state.is<WorkoutState::Resting>());
    EXPECT_TRUE(delegate->only({"rep "}).empty());
    // The session at the watch's count first, then the rest that follows the set.
    EXPECT_EQ(delegate->only({"session", "setCompleted"}),
              (std::vector<std::string>{"session active", "setCompleted 1", "session resting(remaining: 30, total: 30)"}));
    ASSERT_FALSE(delegate->sessionValues.empty());
    // The first report still carries the full 10, so observers see the finished count before the
    // set is closed and the count returns to 0.
    EXPECT_EQ(delegate->sessionValues.front().currentSetRepsCompleted, 10);
    EXPECT_EQ(delegate->count("setCompleted 1"), 1);

    struct Refused {
        WorkoutState state;
        int64_t count;
        const char* line;
    };
    // Three ways to be refused: the same value, a session that is not active, and a negative
    // count. Each one writes its own log line and leaves the count of 6 and the delegate
    // untouched.
    for (const Refused& r : {Refused{WorkoutState::active(), 6, "🔄 Watch rep-count reset to 6 (same as current — no-op)"},
                             Refused{WorkoutState::resting(5, 30), 2, "🔄 Watch rep-count reset to 2 ignored — session not active"},
                             Refused{WorkoutState::active(), -4, "🔄 Watch rep-count reset to -4 ignored — negative count"}}) {
        SCOPED_TRACE(r.line);
        place(*engine, r.state, 6, {10});
        engine->handleWatchRepCountReset(r.count);
        env.runUntilIdle();
        EXPECT_TRUE(logged(r.line));
        EXPECT_EQ(engine->session().currentSetRepsCompleted, 6);
        EXPECT_TRUE(delegate->log.empty());
    }
}

TEST_F(WatchDrivenTest, ManualIncrementInEachState) {
    struct Case {
        WorkoutState state;
        int64_t current;
        std::vector<int64_t> completed;
        int64_t countAfter;
        std::vector<int64_t> completedAfter;
        // Null marks a row whose increment is accepted.
        const char* refusal;  // the line of a refused increment
    };
    // From 9, one more reaches the target of 10: the set moves to the completed list and the count
    // returns to 0. During a rest the list entry itself grows from 10 to 11, so a correction may
    // exceed the target.
    const Case cases[] = {
        {WorkoutState::ready(), 0, {}, 1, {}, nullptr},
        {WorkoutState::active(), 4, {}, 5, {}, nullptr},
        {WorkoutState::active(), 9, {}, 0, {10}, nullptr},  // the target completes the set
        // Between sets the finished set is corrected, and the rest goes on.
        {WorkoutState::resting(20, 30), 0, {10}, 0, {11}, nullptr},
        {WorkoutState::readyToLift(), 0, {10}, 0, {11}, nullptr},
        {WorkoutState::paused(), 4, {}, 5, {}, nullptr},
        // The running countdown would start the set over what the repetition caused.
        {WorkoutState::countdown(2), 0, {}, 0, {}, "Manual increment ignored - countdown running"},
        {WorkoutState::completed(), 10, {10, 10, 10}, 10, {10, 10, 10}, "Manual increment ignored - workout completed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state.description());
        connectAirPods();
        auto engine = makeEngine(makeConfig(DeviceType::airpods, 3, 10, 30, 0));
        place(*engine, c.state, c.current, c.completed);
        engine->handleManualIncrement();
        env.runUntilIdle();
        EXPECT_TRUE(logged("Manual increment request"));
        // The request line is written in either case; only an accepted increment adds "now
        // incrementing".
        EXPECT_EQ(logged("Manual increment request: now incrementing"), c.refusal == nullptr);
        if (c.refusal) {
            EXPECT_TRUE(logged(c.refusal));
        }
        EXPECT_EQ(engine->session().currentSetRepsCompleted, c.countAfter);
        EXPECT_EQ(engine->session().completedReps, c.completedAfter);
        EXPECT_EQ(delegate->count("completed"), 0);
        // Active rows are left out because reaching the target moves on to a rest. Everywhere else
        // the state must stay as it was: a repetition added in ready does not start the workout.
        if (!c.state.is<WorkoutState::Active>()) {
            EXPECT_EQ(engine->session().state, c.state);
        }
    }
}

// A count that arrives while no set is under way completes no further set: the watch's excess
// stops at the target, and "+" during a rest goes to the set just finished.
TEST_F(WatchDrivenTest, CountsBetweenSetsCompleteNoFurtherSet) {
    // A count of 5 against a target of 2 leaves 3 over, enough to fill another set if it were
    // carried on. With two sets that would end the workout, with three it would complete the
    // second set.
    for (int64_t sets : {2, 3}) {
        SCOPED_TRACE(sets);
        auto engine = watchEngine(sets, 2, 0);
        engine->startWorkout();
        env.runUntilIdle();
        delegate->log.clear();
        engine->handleWatchRepCount(5);
        env.runUntilIdle();
        EXPECT_TRUE(engine->session().state.is<WorkoutState::Resting>());
        EXPECT_EQ(engine->session().completedReps, (std::vector<int64_t>{2}));
        EXPECT_EQ(delegate->only({"setCompleted", "restStarted", "completed"}),
                  (std::vector<std::string>{"setCompleted 1", "restStarted 30"}));
        engine->finishWorkout(false);
        env.runUntilIdle();
    }

    connectAirPods();
    auto engine = makeEngine(makeConfig(DeviceType::airpods, 2, 2, 5, 0));
    engine->startWorkout();
    env.runUntilIdle();
    rep(*engine, 2);
    // Both increments go to the finished set, which grows from 2 to 4, while the count for the
    // next set stays at 0.
    engine->handleManualIncrement();
    engine->handleManualIncrement();
    env.runUntilIdle();
    EXPECT_TRUE(engine->session().state.is<WorkoutState::Resting>());
    EXPECT_EQ(engine->session().completedReps, (std::vector<int64_t>{4}));
    EXPECT_EQ(engine->session().currentSetRepsCompleted, 0);
    EXPECT_EQ(delegate->count("setCompleted 2"), 0);
    // The rest is 5 s and the countdown 0, so the second set is active as soon as the rest ends.
    env.advanceBy(5.0);
    EXPECT_EQ(engine->session().state, WorkoutState::active());
    rep(*engine, 2);
    env.runUntilIdle();
    ASSERT_EQ(delegate->results.size(), 1u);
    // 4 from the corrected first set and 2 from the second.
    EXPECT_EQ(delegate->results[0].totalRepsCompleted, 6);
}

TEST_F(WatchDrivenTest, ManualDecrementInEachState) {
    struct Case {
        const char* name;
        WorkoutState state;
        int64_t current;
        std::vector<int64_t> completed;
        int64_t countAfter;
        std::vector<int64_t> completedAfter;
        // An accepted decrement tells the watch with "repSet"; an empty list marks a decrement
        // that changes nothing.
        std::vector<std::string> events;
    };
    // Inside a set at 0, the last finished set is reopened: completed {8, 10} becomes {8} and the
    // count becomes 10 - 1 = 9. During a rest the same input gives {8, 9} and the count stays 0. A
    // finished set of 0 does not go below 0, but the watch is still told.
    const Case cases[] = {
        {"nothing to undo", WorkoutState::active(), 0, {}, 0, {}, {}},
        {"in a set", WorkoutState::active(), 4, {}, 3, {}, {"repSet"}},
        {"at zero in a set reopens the last one", WorkoutState::active(), 0, {8, 10}, 9, {8}, {"repSet"}},
        // Between sets the finished set is corrected: the rest's end would drop a reopened one.
        {"at zero during a rest", WorkoutState::resting(20, 30), 0, {8, 10}, 0, {8, 9}, {"repSet"}},
        {"at zero waiting to lift", WorkoutState::readyToLift(), 0, {8, 10}, 0, {8, 9}, {"repSet"}},
        {"an empty finished set stays at 0", WorkoutState::resting(20, 30), 0, {0}, 0, {0}, {"repSet"}},
        {"completed", WorkoutState::completed(), 10, {10, 10, 10}, 10, {10, 10, 10}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto engine = watchEngine(3, 10);
        place(*engine, c.state, c.current, c.completed);
        engine->handleManualDecrement();
        env.runUntilIdle();
        EXPECT_TRUE(logged("Manual decrement request"));
        EXPECT_TRUE(logged("Current rep: " + std::to_string(c.current)));
        // This line reports the plain difference before any limit applies, so a count of 0 logs -1
        // even when nothing is undone.
        EXPECT_TRUE(logged("should be: " + std::to_string(c.current - 1)));
        EXPECT_EQ(engine->session().currentSetRepsCompleted, c.countAfter);
        EXPECT_EQ(engine->session().completedReps, c.completedAfter);
        EXPECT_EQ(engine->session().state, c.state);
        EXPECT_EQ(events(), c.events);
        EXPECT_EQ(delegate->only({"session"}).size(), c.events.empty() ? 0u : 1u);
        // Holds only for the row with neither a current count nor a finished set to correct.
        if (c.events.empty() && c.completed.empty()) {
            EXPECT_EQ(logLines.size(), 3u);  // only the three lines
        }
    }

    // The corrected set survives the rest's end and reaches the result.
    connectAirPods();
    auto engine = makeEngine(makeConfig(DeviceType::airpods, 2, 2, 5, 0));
    engine->startWorkout();
    env.runUntilIdle();
    rep(*engine, 2);
    // Lowers the finished first set from 2 to 1 while the rest runs.
    engine->handleManualDecrement();
    env.advanceBy(5.0);
    rep(*engine, 2);
    env.runUntilIdle();
    ASSERT_EQ(delegate->results.size(), 1u);
    ASSERT_EQ(delegate->results[0].sets.size(), 2u);
    // 1 from the corrected set and 2 from the second. Had the decrement reopened the first set,
    // the result would not hold two sets with this total.
    EXPECT_EQ(delegate->results[0].totalRepsCompleted, 3);
}

TEST_F(WatchDrivenTest, StartNextSetOnlyFromReadyToLift) {
    auto engine = watchEngine(3, 10, 3, false);
    // The states other than readyToLift, in which the request must do nothing.
    for (const WorkoutState& state : {WorkoutState::ready(), WorkoutState::active(), WorkoutState::resting(5, 30),
                                      WorkoutState::paused(), WorkoutState::countdown(2), WorkoutState::completed()}) {
        SCOPED_TRACE(state.description());
        place(*engine, state, 0, {10});
        engine->startNextSet();
        // Longer than the 3 s countdown, so one started by mistake would have changed the state by
        // now.
        env.advanceBy(5.0);
        EXPECT_EQ(engine->session().state, state);
        EXPECT_TRUE(delegate->log.empty());
        // The refusal is silent, even at debug level.
        EXPECT_TRUE(logLines.empty());
    }
}

TEST_F(WatchDrivenTest, StartNextSetRunsThePhoneCountdownAndTellsTheWatch) {
    auto engine = watchEngine(3, 10, 3, false);
    place(*engine, WorkoutState::readyToLift(), 0, {10});
    // Unlike a lifting event in the same state, this request makes the phone count down itself,
    // with one beep at the start.
    engine->startNextSet();
    EXPECT_EQ(engine->session().state, WorkoutState::countdown(3));
    EXPECT_EQ(beeps(), 1u);
    env.advanceBy(2.0);
    EXPECT_EQ(engine->session().state, WorkoutState::countdown(1));
    env.advanceBy(1.0);
    EXPECT_EQ(engine->session().state, WorkoutState::active());
    EXPECT_TRUE(engine->motionProcessor()->isProcessing());
    // The watch is told before the first countdown state is reported, and it gets no second
    // message when the set becomes active.
    EXPECT_EQ(delegate->only({"session", "message"}),
              (std::vector<std::string>{"message startCountdownAfterSkip", "session countdown(3)",
                                        "session countdown(2)", "session countdown(1)", "session active"}));
}

TEST_F(WatchDrivenTest, StartNextSetWithoutCountdown) {
    for (DeviceType device : {DeviceType::watch, DeviceType::airpods}) {
        SCOPED_TRACE(std::string(device == DeviceType::watch ? "watch" : "airpods"));
        // Both devices are made available in both passes, so only the configured device type can
        // explain a difference.
        connectAirPods();
        readyWatch();
        auto engine = makeEngine(makeConfig(device, 3, 10, 30, 0, false));
        place(*engine, WorkoutState::readyToLift(), 0, {10});
        // Starting a later set must add no start call, unlike the start of the workout, so the
        // number is compared with its value before the request.
        const size_t startCalls = dc->startCalls.size();
        engine->startNextSet();
        EXPECT_EQ(engine->session().state, WorkoutState::active());
        EXPECT_TRUE(engine->motionProcessor()->isProcessing());
        env.runUntilIdle();
        EXPECT_EQ(dc->startCalls.size(), startCalls);
        // The watch, waiting for the next set, is told to start it.
        const std::vector<std::string> expected = device == DeviceType::watch
                                                      ? std::vector<std::string>{"message start", "session active"}
                                                      : std::vector<std::string>{"session active"};
        EXPECT_EQ(delegate->only({"session", "message"}), expected);
    }
}

TEST_F(WatchDrivenTest, EndWorkoutPromptDuringARestFreezesTheRest) {
    // One repetition per set, so the single rep() below leads straight into the 30 s rest.
    auto engine = watchEngine(3, 1, 0);
    engine->startWorkout();
    env.runUntilIdle();
    rep(*engine);
    env.advanceBy(7.6);  // 22.4 s left
    engine->endWorkoutPrompt();
    EXPECT_TRUE(engine->restTimerState()->isPaused);
    env.advanceBy(50.0);
    // The remaining 22.4 s are shown rounded up to 23, and 50 s of waiting do not change them
    // while the prompt is open.
    EXPECT_EQ(engine->session().state, WorkoutState::resting(23, 30));
    engine->endWorkoutPromptCancelled();
    // The rest resumes from the displayed 23 s, not from 22.4, so a further 23 s are needed to
    // reach its end.
    EXPECT_EQ(engine->restTimerState()->duration, 23.0);
    env.runUntilIdle();
    EXPECT_EQ(engine->session().state, WorkoutState::resting(23, 30));
    EXPECT_EQ(events().back(), "restTimerResumed");
    env.advanceBy(23.0);
    EXPECT_TRUE(engine->session().state.is<WorkoutState::Active>());
}

TEST_F(WatchDrivenTest, EndWorkoutPromptDuringASetPausesIt) {
    auto engine = watchEngine(3, 10, 0);
    engine->startWorkout();
    env.runUntilIdle();
    // Drops the messages sent while starting, so the list below begins with the prompt.
    delegate->messages.clear();
    engine->endWorkoutPrompt();
    EXPECT_EQ(engine->session().state, WorkoutState::paused());
    engine->endWorkoutPromptCancelled();
    env.runUntilIdle();
    EXPECT_EQ(events(), (std::vector<std::string>{"pauseLift", "resumeLift"}));
    EXPECT_EQ(engine->session().state, WorkoutState::paused());  // until the watch lifts again
    engine->handleWatchLiftingEvent();
    EXPECT_EQ(engine->session().state, WorkoutState::active());

    // With neither a set nor a rest under way there is nothing to pause, so opening and cancelling
    // the prompt must leave no trace.
    for (const WorkoutState& state : {WorkoutState::ready(), WorkoutState::readyToLift(), WorkoutState::completed()}) {
        SCOPED_TRACE(state.description());
        place(*engine, state);
        engine->endWorkoutPrompt();
        engine->endWorkoutPromptCancelled();
        env.runUntilIdle();
        EXPECT_EQ(engine->session().state, state);
        EXPECT_TRUE(delegate->log.empty());
    }
}
