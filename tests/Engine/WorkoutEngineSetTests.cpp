/*
 * Tests how the engine counts repetitions, completes sets and workouts, and reports them to the
 * delegate, the data collection and analytics. Tests usually feed repetitions with rep(), let the
 * simulated clock run out countdowns and rests, and then compare the session with the recorded
 * notices. Session changes are visible straight after a call, while notices wait in a queue until
 * env runs it, and several tests rely on that gap. WorkoutEngineTestPeer sets states and counts
 * directly where reaching them through a workout would be roundabout.
 */
#include "EngineTestSupport.hpp"

#include "OrvexCore/Engine/WatchSampleCounter.hpp"

using namespace orvex;
using namespace orvex::enginetest;

TEST_F(EngineTest, WholeAirPodsWorkoutFromStartToResult) {
    connectAirPods();
    auto engine = makeEngine(makeConfig(DeviceType::airpods, 3, 4, 5, 3));
    // The result's start time must equal this moment, before the countdown, so the countdown is
    // part of the total duration.
    const Date created = env.now();
    startAndRunCountdown(*engine);
    ASSERT_TRUE(engine->session().state.is<WorkoutState::Active>());
    EXPECT_EQ(beeps(), 1u);

    for (int set = 1; set <= 3; ++set) {
        SCOPED_TRACE(set);
        ASSERT_TRUE(engine->session().state.is<WorkoutState::Active>());
        // The fourth repetition completes the set and starts the rest, so a fifth in set 2 must be
        // logged and ignored: the count stays at 0 and the result still says 4.
        rep(*engine, set == 2 ? 5 : 4);  // the fifth repetition of set 2 falls into the rest
        if (set < 3) {
            EXPECT_EQ(engine->session().state, WorkoutState::resting(5, 5));
            EXPECT_EQ(engine->session().currentSetRepsCompleted, 0);
            env.advanceBy(5.0);
        }
    }
    // The result and the closing notices are still queued after the last repetition, so the queue
    // has to run before they are compared.
    env.runUntilIdle();

    ASSERT_TRUE(engine->session().state.is<WorkoutState::Completed>());
    EXPECT_EQ(engine->session().completedReps, (std::vector<int64_t>{4, 4, 4}));
    ASSERT_EQ(delegate->results.size(), 1u);
    const WorkoutResult& result = delegate->results[0];
    EXPECT_TRUE(result.status.isCompleted());
    EXPECT_EQ(result.deviceType, DeviceType::airpods);
    EXPECT_EQ(result.sets, (std::vector<WorkoutSet>{{1, 4}, {2, 4}, {3, 4}}));
    EXPECT_EQ(result.totalRepsCompleted, 12);
    EXPECT_EQ(result.totalTargetReps, 12);
    EXPECT_EQ(result.completionPercentage, 1.0);
    EXPECT_EQ(result.startTime, created);
    EXPECT_EQ(result.totalDuration, 13.0);  // 3 s countdown and two 5 s rests
    EXPECT_EQ(analytics->trackedResults().size(), 1u);
    EXPECT_EQ(beeps(), 3u);  // the countdown and one near the end of each rest
    EXPECT_TRUE(delegate->messages.empty());
    EXPECT_TRUE(logged("Rep detected but session not in active state: resting(remaining: 5, total: 5)"));
    // This order is part of the check: a set is reported before its rest starts, and the watch is
    // told of the end before the completed notice.
    EXPECT_EQ(delegate->only({"setCompleted", "restStarted", "restEnded", "endWatch", "completed"}),
              (std::vector<std::string>{"setCompleted 1", "restStarted 5", "restEnded automatic", "setCompleted 2",
                                        "restStarted 5", "restEnded automatic", "setCompleted 3",
                                        "endWatch with result", "completed"}));
    EXPECT_FALSE(engine->motionProcessor()->isProcessing());
    EXPECT_FALSE(engine->motionProcessor()->motionStreamActive());
}

// Every notice carries the values of the moment it was posted: a set's last repetition is
// reported in that set, and a session report shows the set at its final count before the rest.
TEST_F(EngineTest, NoticesCarryTheValuesOfTheirMoment) {
    readyWatch();
    auto engine = makeEngine(makeConfig(DeviceType::watch, 2, 3, 5, 0));
    engine->startWorkout();
    env.runUntilIdle();
    // The three repetitions run before the queue does. Notices that read the session on delivery
    // would find the rest already begun, with count 0 and set 2.
    rep(*engine, 3);
    env.advanceBy(5.0);  // the rest runs out and the next set starts by itself
    rep(*engine, 3);
    env.runUntilIdle();
    ASSERT_TRUE(engine->session().state.is<WorkoutState::Completed>());

    const std::vector<std::string> expected = {"rep 1 set 1", "rep 2 set 1", "rep 3 set 1",
                                               "rep 1 set 2", "rep 2 set 2", "rep 3 set 2"};
    EXPECT_EQ(delegate->only({"rep "}), expected);
    std::vector<std::string> watched;
    for (const auto& m : delegate->messages) {
        if (m["event"] == "repCompleted") {
            watched.push_back("rep " + json::dump(m["rep"]) + " set " + json::dump(m["inSet"]));
        }
    }
    EXPECT_EQ(watched, expected);
    std::vector<std::string> counts;
    for (const auto& s : delegate->sessionValues) {
        counts.push_back(std::to_string(s.currentSetNumber()) + ":" + std::to_string(s.currentSetRepsCompleted) + " " +
                         s.state.description());
    }
    // The set number moves on as soon as the rest begins, so the rest reads 2:0. After the last
    // set it stays at 2 and the count at 3.
    EXPECT_EQ(counts, (std::vector<std::string>{"1:0 active", "1:1 active", "1:2 active", "1:3 active",
                                                "2:0 resting(remaining: 5, total: 5)", "2:0 active", "2:1 active",
                                                "2:2 active", "2:3 active", "2:3 completed"}));

    // Two operations before the queue runs: each report shows its own moment.
    auto second = makeEngine(makeConfig(DeviceType::airpods, 2, 1, 30, 3, false));
    connectAirPods();
    // Puts the session into a rest directly, without a set before it, so that only the two calls
    // below produce reports.
    WorkoutEngineTestPeer::setState(*second, WorkoutState::resting(30, 30));
    delegate->sessions.clear();
    // If the reports read the state on delivery, both would say countdown(3).
    second->aboutToReLift();
    second->startNextSet();
    env.runUntilIdle();
    EXPECT_EQ(delegate->sessions, (std::vector<std::string>{"readyToLift", "countdown(3)"}));
}

TEST_F(EngineTest, ReviewTimeoutFollowsTheRestAndTheLastSetWaitsThirtySeconds) {
    struct Case {
        int64_t rest;
        double firstTimeout;
    };
    // The first set's review lasts as long as the rest, but at least 1 s and at most 30 s: 45
    // gives 30, 10 gives 10, and both 0 and -5 give 1. No rest follows the last set, so it gets 30
    // s in every case.
    for (const Case c : {Case{45, 30.0}, Case{10, 10.0}, Case{0, 1.0}, Case{-5, 1.0}}) {
        SCOPED_TRACE(c.rest);
        connectAirPods();
        auto engine = makeEngine(makeConfig(DeviceType::airpods, 2, 1, c.rest, 0, false),
                                 std::make_shared<FakeDataCollection>(true, true));
        delegate->reviewDeadlines.clear();
        engine->startWorkout();
        env.runUntilIdle();
        const Date firstEnd = env.now();
        rep(*engine);
        env.runUntilIdle();
        // Ends the longer rests by hand. Without automatic re-lift the session then waits in
        // readyToLift, which the next assertion requires.
        engine->skipRest(false);
        env.runUntilIdle();
        ASSERT_TRUE(engine->session().state.is<WorkoutState::ReadyToLift>());
        // Starts the second set directly, without the countdown or motion events that would
        // normally lead there.
        WorkoutEngineTestPeer::setState(*engine, WorkoutState::active());
        env.advanceBy(2.0);
        // The 2 s before this keep the end of the second set apart from that of the first, so a
        // deadline counted from the wrong set would show.
        const Date lastEnd = env.now();
        rep(*engine);
        env.runUntilIdle();
        ASSERT_EQ(dc->ended.size(), 2u);
        EXPECT_EQ(dc->ended[0].verdictTimeout, c.firstTimeout);
        EXPECT_EQ(dc->ended[1].verdictTimeout, 30.0);
        EXPECT_FALSE(dc->ended[0].setIndex.has_value());
        ASSERT_EQ(delegate->reviewDeadlines.size(), 2u);
        EXPECT_EQ(delegate->reviewDeadlines[0], firstEnd + c.firstTimeout);
        EXPECT_EQ(delegate->reviewDeadlines[1], lastEnd + 30.0);
        engine->finishWorkout(false);
        env.runUntilIdle();
    }
}

TEST_F(EngineTest, NoReviewWithoutTheFeedbackSheetButTheSetEndIsReported) {
    connectAirPods();
    auto engine = makeEngine(makeConfig(DeviceType::airpods, 2, 1, 30, 0),
                             std::make_shared<FakeDataCollection>(true, false));
    engine->startWorkout();
    env.runUntilIdle();
    rep(*engine);
    env.runUntilIdle();
    EXPECT_EQ(dc->ended.size(), 1u);
    EXPECT_TRUE(delegate->only({"review "}).empty());
    // Collection keeps the stream alive through the rest.
    EXPECT_TRUE(engine->motionProcessor()->motionStreamActive());
    // The stream and the counting of repetitions are separate: the stream goes on for the
    // collection while processing stops for the rest.
    EXPECT_FALSE(engine->motionProcessor()->isProcessing());
}

TEST_F(EngineTest, EndSetEarlyCompletesTheSetWithItsCountAndOnlyWhileActive) {
    connectAirPods();
    auto engine = makeEngine(makeConfig(DeviceType::airpods, 2, 10, 30, 0));
    // The workout has not started, so the call must leave no completed set behind.
    engine->endSetEarly();
    EXPECT_TRUE(logged("endSetEarly called while session not active (state=ready) — ignoring"));
    engine->startWorkout();
    env.runUntilIdle();
    rep(*engine, 3);
    // Ends the set at 3 of 10. The set is recorded within the call, so the checks below need no
    // run of the queue.
    engine->endSetEarly();
    EXPECT_EQ(engine->session().completedReps, (std::vector<int64_t>{3}));
    ASSERT_EQ(dc->ended.size(), 1u);
    EXPECT_TRUE(dc->ended[0].endedEarly);
    // Automatic re-lift is on by default here, so skipping the rest makes the second set active at
    // once; its 10 repetitions then complete it in the normal way, not early.
    engine->skipRest(false);
    rep(*engine, 10);
    ASSERT_EQ(dc->ended.size(), 2u);
    EXPECT_FALSE(dc->ended[1].endedEarly);
    EXPECT_TRUE(engine->session().state.is<WorkoutState::Completed>());
}

TEST_F(EngineTest, DecrementRules) {
    struct Case {
        const char* name;
        DeviceType device;
        int64_t count;
        std::vector<int64_t> completed;
        WorkoutState state;
        int64_t expectedCount;
        std::vector<int64_t> expectedCompleted;
        WorkoutState expectedState;
        std::vector<std::string> events;
    };
    // Undoing first takes from the current count. If that is 0, the last completed set is
    // reopened: {8, 10} becomes {8} with 10 - 1 = 9, and a reopened set of 0 stays at 0 instead of
    // going negative. The target is 5, so 5 to 4 during a rest undoes the repetition that
    // completed the set: the watch session goes back to active and sends startCountdownAfterSkip,
    // while the AirPods session stays in its rest.
    const Case cases[] = {
        {"nothing to undo", DeviceType::watch, 0, {}, WorkoutState::active(), 0, {}, WorkoutState::active(), {}},
        {"reopens the last set", DeviceType::watch, 0, {8, 10}, WorkoutState::active(), 9, {8},
         WorkoutState::active(), {"repSet"}},
        {"reopened empty set stays at 0", DeviceType::airpods, 0, {0}, WorkoutState::active(), 0, {},
         WorkoutState::active(), {}},
        {"below the target", DeviceType::watch, 3, {}, WorkoutState::active(), 2, {}, WorkoutState::active(),
         {"repSet"}},
        {"at the target with the watch", DeviceType::watch, 5, {}, WorkoutState::resting(20, 30), 4, {},
         WorkoutState::active(), {"startCountdownAfterSkip"}},
        {"at the target with AirPods", DeviceType::airpods, 5, {}, WorkoutState::resting(20, 30), 4, {},
         WorkoutState::resting(20, 30), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        readyWatch();
        auto engine = makeEngine(makeConfig(c.device, 3, 5, 30, 3));
        // Creating the engine may leave entries behind, and the delegate is shared by the cases,
        // so both lists start empty.
        delegate->log.clear();
        delegate->messages.clear();
        WorkoutEngineTestPeer::setCounts(*engine, c.count, c.completed);
        WorkoutEngineTestPeer::setState(*engine, c.state);
        WorkoutEngineTestPeer::decrement(*engine);
        env.runUntilIdle();
        EXPECT_EQ(engine->session().currentSetRepsCompleted, c.expectedCount);
        EXPECT_EQ(engine->session().completedReps, c.expectedCompleted);
        EXPECT_EQ(engine->session().state, c.expectedState);
        std::vector<std::string> events;
        for (const auto& m : delegate->messages) events.push_back(m["event"]);
        EXPECT_EQ(events, c.events);
        // Only the case with nothing to undo stays silent. Reopening a set of 0 leaves the count
        // at 0 but still changes the list of completed sets, so it is reported.
        EXPECT_EQ(delegate->only({"session"}).size(), c.completed.empty() && c.count == 0 ? 0u : 1u);
    }
}

TEST_F(EngineTest, ProcessorPermissionErrorSettlesTheStateThenReachesTheDelegate) {
    connectAirPods();
    const OrvexError error = toOrvexError(PermissionError::denied);
    auto engine = makeEngine(makeConfig(DeviceType::airpods, 2, 5, 30, 3));

    startAndRunCountdown(*engine);
    // The state is checked before the queue runs, so the session has already settled when the
    // delegate hears of the error.
    engine->motionProcessorDidEncounterPermissionError(*engine->motionProcessor(), error);
    EXPECT_TRUE(engine->session().state.is<WorkoutState::Ready>());  // no repetition since the start

    engine->startWorkout();
    env.runUntilIdle();
    // One second into a countdown of three. The 5 s further on would be enough for it to finish if
    // it were still running.
    env.advanceBy(1.0);
    engine->motionProcessorDidEncounterPermissionError(*engine->motionProcessor(), error);
    EXPECT_TRUE(engine->session().state.is<WorkoutState::Ready>());  // the countdown stops
    env.advanceBy(5.0);
    EXPECT_TRUE(engine->session().state.is<WorkoutState::Ready>());

    startAndRunCountdown(*engine);
    rep(*engine);
    // With one repetition counted there is progress to keep, so the session pauses instead of
    // going back to ready.
    engine->motionProcessorDidEncounterPermissionError(*engine->motionProcessor(), error);
    EXPECT_TRUE(engine->session().state.is<WorkoutState::Paused>());
    env.runUntilIdle();
    EXPECT_EQ(delegate->errors, (std::vector<OrvexError>{error, error, error}));
}

namespace {

// A watch counter whose final flush confirms one repetition more, synchronously.
class LateRepCounter : public WatchSampleCounter {
public:
    // Samples are ignored, so the one repetition this counter reports comes from flush.
    void processSample(double, double, double, double, double, double, double, double, double, double, double,
                       double, std::optional<double>, std::optional<double>, std::optional<double>,
                       std::optional<double>) override {}
    int64_t flush(bool) override {
        if (!flushed_ && onRepDetected) {
            // Set before the callback, because the engine may flush again while handling the
            // repetition; such a nested flush then reports nothing.
            flushed_ = true;
            onRepDetected(1);
        }
        return 1;
    }

private:
    bool flushed_ = false;
};

}  // namespace

// A repetition that the final flush reports while a set completes must not complete another set.
TEST_F(EngineTest, ASetCompletesOnceWhenTheFinalFlushReportsARepetition) {
    readyWatch();
    WorkoutEngine::Collaborators collaborators;
    // Replaces the watch detector with the counter above, so that the motion processor's final
    // flush calls back into the engine while the set is being completed.
    collaborators.motionProcessor.makeWatchDetector = [] { return std::make_shared<LateRepCounter>(); };
    auto engine = makeEngine(makeConfig(DeviceType::watch, 2, 2, 10, 0), nullptr, collaborators);
    engine->startWorkout();
    env.runUntilIdle();
    rep(*engine, 2);
    // The second repetition meets the target and the flush adds another in the middle of
    // completion. The set must still be recorded once, with 2 and not 3, and no further set may
    // follow it.
    EXPECT_EQ(engine->session().completedReps, (std::vector<int64_t>{2}));
    EXPECT_EQ(engine->session().state, WorkoutState::resting(10, 10));
    env.advanceBy(10.0);
    ASSERT_TRUE(engine->session().state.is<WorkoutState::Active>());
    engine->motionProcessor()->startProcessing();  // the watch's lifting event re-arms it
    rep(*engine, 2);
    env.runUntilIdle();
    EXPECT_EQ(engine->session().completedReps, (std::vector<int64_t>{2, 2}));
    // The same holds for the last set, where a second completion would also deliver and track the
    // result twice.
    EXPECT_EQ(delegate->results.size(), 1u);
    EXPECT_EQ(analytics->trackedResults().size(), 1u);
    EXPECT_EQ(dc->ended.size(), 2u);
    EXPECT_EQ(delegate->count("setCompleted 1") + delegate->count("setCompleted 2"), 2);
}
