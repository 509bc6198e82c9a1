/*
 * Covers the end of a workout: when the completion notices go out, when the motion stream and data
 * collection are torn down, and what a restart, an exit or a released object does to work still
 * waiting. Three delays on the virtual clock shape the scenarios: a review deadline of 30 s, a
 * pause of 3 s before the watch is told to end, and a final rest window of 12 s with AirPods.
 * Tests finish sets with rep, advance the clock to a point inside or beyond a delay, and read the
 * delegate's log, the analytics and the fake data collection. Where one test runs several cases,
 * the clock and analytics carry over, so expectations are relative or cumulative.
 */
#include "EngineTestSupport.hpp"

using namespace orvex;
using namespace orvex::enginetest;

namespace {

class CompletionTest : public EngineTest {
protected:
    // A started engine (no countdown) with its own data collection.
    std::shared_ptr<WorkoutEngine> started(DeviceType device, int64_t sets, int64_t reps, bool collect, bool feedback) {
        // The device has to be ready before startWorkout, so this comes ahead of building the
        // engine.
        if (device == DeviceType::watch) {
            readyWatch();
        } else {
            connectAirPods();
        }
        auto engine = makeEngine(makeConfig(device, sets, reps, 10, 0), std::make_shared<FakeDataCollection>(collect, feedback));
        engine->startWorkout();
        env.runUntilIdle();
        return engine;
    }
    // Seconds since the scheduler's default start, the same scale as the times the delegate's log
    // gives.
    double elapsed() const { return env.now().timeIntervalSince(VirtualScheduler::defaultStartDate); }
};

}  // namespace

// A review of the last set holds back the completion on both devices, but the end of the watch
// workout differs: with AirPods that notice goes out as soon as the set ends, with the watch only
// 3 s after the review is settled. Analytics does not wait in either case.
TEST_F(CompletionTest, CompletionWaitsForTheLastReviewWithAirPodsAndWithTheWatch) {
    struct Case {
        const char* name;
        DeviceType device;
        std::optional<double> answerAfter;  // none: the 30 s deadline decides
    };
    const Case cases[] = {
        {"AirPods, answered", DeviceType::airpods, 5.0},
        {"AirPods, deadline", DeviceType::airpods, std::nullopt},
        {"watch, answered", DeviceType::watch, 5.0},
        {"watch, deadline", DeviceType::watch, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto engine = started(c.device, 1, 1, true, true);
        delegate->log.clear();
        delegate->messages.clear();
        // The clock runs on from case to case, so each case measures from its own end of set.
        const double end = elapsed();
        const size_t tracked = analytics->trackedResults().size();
        rep(*engine);
        env.runUntilIdle();
        const bool watch = c.device == DeviceType::watch;
        EXPECT_EQ(delegate->count("endWatch with result"), watch ? 0 : 1);
        EXPECT_EQ(delegate->count("completed"), 0);
        EXPECT_EQ(analytics->trackedResults().size(), tracked + 1);  // reported at once all the same

        if (c.answerAfter) {
            env.advanceBy(*c.answerAfter);
            dc->resolveVerdict(1, UserVerdict::ok());
        }
        // Goes past the 30 s deadline even when the answer came after 5 s, so a deadline that
        // still fired would show as a second completion.
        env.advanceBy(40.0);
        // Answered, the review settles 5 s after the set and the watch ends at 8 s; unanswered,
        // these become 30 s and 33 s.
        const double resolved = end + (c.answerAfter ? *c.answerAfter : 30.0);
        EXPECT_EQ(delegate->when("completed"), resolved);
        EXPECT_EQ(delegate->count("completed"), 1);
        EXPECT_EQ(delegate->count("reviewResolved 1"), 1);
        if (watch) {
            EXPECT_EQ(delegate->when("endWatch with result"), resolved + 3.0);
            ASSERT_FALSE(delegate->messages.empty());
            EXPECT_EQ(json::dump(delegate->messages.back()), R"({"event":"reviewResolved","setIndex":1,"isFinal":true})");
        } else {
            EXPECT_EQ(delegate->when("endWatch with result"), end);
        }
        // The verdict handler has to be gone once the review is settled, or a later verdict could
        // reach a finished workout.
        EXPECT_FALSE(dc->onUserVerdictResolved);
        engine->finishWorkout(false);
        env.runUntilIdle();
    }
}

// With collection and feedback both off there is neither a review to wait for nor a rest window to
// record, so notices and teardown follow without the clock being advanced.
TEST_F(CompletionTest, NoReviewDueMeansImmediateNoticesInOrder) {
    auto engine = started(DeviceType::airpods, 1, 1, false, false);
    rep(*engine);
    env.runUntilIdle();
    // The repetition's own session update (still active, at the target) comes before the
    // completion's notices.
    EXPECT_EQ(delegate->only({"endWatch", "completed", "session"}),
              (std::vector<std::string>{"session active", "session active", "endWatch with result", "completed",
                                        "session completed"}));
    EXPECT_EQ(dc->endWorkoutCalls, 1);
    EXPECT_EQ(SimulatedHeadphones::shared()->activeStreamCount(), 0u);
}

// Collection keeps the headphone stream open after the completion so the final rest can be
// recorded. The completion itself is not delayed, and counting has already stopped while the
// stream is still active.
TEST_F(CompletionTest, AirPodsStreamStaysAliveTwelveSecondsWithCollection) {
    auto engine = started(DeviceType::airpods, 1, 2, true, false);
    rep(*engine, 2);
    env.runUntilIdle();
    EXPECT_EQ(delegate->count("completed"), 1);
    EXPECT_TRUE(engine->motionProcessor()->motionStreamActive());
    EXPECT_FALSE(engine->motionProcessor()->isProcessing());
    env.advanceBy(11.9);
    EXPECT_EQ(dc->endWorkoutCalls, 0);
    EXPECT_TRUE(engine->motionProcessor()->motionStreamActive());
    // Reaches exactly 12 s, where the teardown is due; the further 30 s below check that it does
    // not run twice.
    env.advanceBy(0.1);
    EXPECT_EQ(dc->endWorkoutCalls, 1);
    EXPECT_FALSE(engine->motionProcessor()->motionStreamActive());
    env.advanceBy(30.0);
    EXPECT_EQ(dc->endWorkoutCalls, 1);
}

// Ending the last set by hand, after 2 of 5 repetitions, skips the final rest window even with
// collection on. The checks follow the call directly, so completion and teardown have to happen
// inside endSetEarly.
TEST_F(CompletionTest, LastSetEndedEarlyTearsDownAtOnce) {
    auto engine = started(DeviceType::airpods, 1, 5, true, false);
    rep(*engine, 2);
    engine->endSetEarly();
    EXPECT_TRUE(engine->session().state.is<WorkoutState::Completed>());
    EXPECT_EQ(dc->endWorkoutCalls, 1);
    EXPECT_FALSE(engine->motionProcessor()->motionStreamActive());
}

// A workout started again within the 12 s window: the old window ends then and never reaches
// into the new workout.
TEST_F(CompletionTest, ARestartOrResetEndsTheFinalRestWindowAtOnce) {
    for (bool viaReset : {false, true}) {
        SCOPED_TRACE(viaReset);
        auto engine = started(DeviceType::airpods, 1, 1, true, false);
        rep(*engine);
        // Well inside the 12 s window, so its teardown is still pending when the restart or reset
        // arrives.
        env.advanceBy(5.0);
        if (viaReset) {
            engine->resetWorkoutState();
            EXPECT_EQ(dc->endWorkoutCalls, 1);
            EXPECT_FALSE(engine->motionProcessor()->motionStreamActive());
        }
        engine->startWorkout();
        // On the reset path the teardown has already run, so starting must not add a second one;
        // on the direct path the start itself has to run it.
        EXPECT_EQ(dc->endWorkoutCalls, 1);  // the old workout's teardown ran first
        env.runUntilIdle();
        ASSERT_TRUE(engine->session().state.is<WorkoutState::Active>());
        EXPECT_EQ(dc->startCalls.size(), 2u);
        // Passes the moment at which the old window would have ended; a timer left over from it
        // would close the new workout's stream.
        env.advanceBy(20.0);
        EXPECT_TRUE(engine->session().state.is<WorkoutState::Active>());
        EXPECT_TRUE(engine->motionProcessor()->isProcessing());
        EXPECT_TRUE(engine->motionProcessor()->motionStreamActive());
        EXPECT_EQ(dc->endWorkoutCalls, 1);
        rep(*engine);
        EXPECT_EQ(engine->session().completedReps, (std::vector<int64_t>{1}));
        engine->finishWorkout(false);
        env.runUntilIdle();
    }
}

TEST_F(CompletionTest, FinishWithSaveCountsTheUnfinishedSet) {
    struct Case {
        int64_t current;
        std::vector<int64_t> expected;
    };
    // Two full sets are done in both cases. Five repetitions in the third set add an entry of 5,
    // whereas a third set with none adds no entry at all, so the result has three sets or two.
    for (const Case& c : {Case{5, {10, 10, 5}}, Case{0, {10, 10}}}) {
        SCOPED_TRACE(c.current);
        auto engine = started(DeviceType::airpods, 4, 10, false, false);
        for (int set = 0; set < 2; ++set) {
            rep(*engine, 10);
            engine->skipRest(false);
        }
        rep(*engine, static_cast<int>(c.current));
        env.runUntilIdle();
        // Drops the notices of the earlier sets, so the order checked below comes from the exit
        // alone.
        delegate->log.clear();
        engine->finishWorkout(true);
        EXPECT_TRUE(engine->session().state.is<WorkoutState::Completed>());
        EXPECT_EQ(engine->session().completedReps, c.expected);
        EXPECT_EQ(engine->session().currentSetRepsCompleted, c.current);
        env.runUntilIdle();
        EXPECT_EQ(delegate->only({"endWatch", "completed", "session"}),
                  (std::vector<std::string>{"endWatch with result", "completed", "session completed"}));
        ASSERT_FALSE(delegate->results.empty());
        EXPECT_TRUE(delegate->results.back().status.isStoppedEarly());
        EXPECT_EQ(delegate->results.back().sets.size(), c.expected.size());
        EXPECT_EQ(analytics->trackedResults().back(), delegate->results.back());
        EXPECT_FALSE(engine->motionProcessor()->isProcessing());
    }
}

// The exit comes after one of three sets, during the rest. Discarding clears the finished set and
// the rest timer, ends collection at once despite it being on, and sends nothing to analytics.
TEST_F(CompletionTest, FinishWithoutSaveReturnsToReadyAndCanStartAgain) {
    auto engine = started(DeviceType::airpods, 3, 10, true, false);
    rep(*engine, 10);
    env.runUntilIdle();
    delegate->log.clear();
    engine->finishWorkout(false);
    EXPECT_TRUE(engine->session().state.is<WorkoutState::Ready>());
    EXPECT_TRUE(engine->session().completedReps.empty());
    EXPECT_FALSE(engine->restTimerState().has_value());
    env.runUntilIdle();
    EXPECT_EQ(delegate->only({"endWatch", "cancelled", "session"}),
              (std::vector<std::string>{"endWatch without result", "cancelled without result", "session ready"}));
    EXPECT_EQ(dc->endWorkoutCalls, 1);
    EXPECT_TRUE(analytics->trackedResults().empty());
    engine->startWorkout();
    env.runUntilIdle();
    EXPECT_TRUE(engine->session().state.is<WorkoutState::Active>());
}

// An exit after the completion must not complete the workout a second time; a completion still
// waiting for its review goes out then, once.
TEST_F(CompletionTest, FinishAfterTheCompletionReportsNoSecondCompletion) {
    for (bool feedback : {false, true}) {
        SCOPED_TRACE(feedback);
        auto engine = started(DeviceType::watch, 1, 1, true, feedback);
        delegate->log.clear();
        rep(*engine);
        env.runUntilIdle();
        // Without feedback the completion has already gone out; with it, the completion is still
        // waiting for the review and has to be sent by the exit below.
        EXPECT_EQ(delegate->count("completed"), feedback ? 0 : 1);
        engine->finishWorkout(true);
        env.runUntilIdle();
        EXPECT_EQ(delegate->count("completed"), 1);
        EXPECT_EQ(delegate->count("endWatch with result"), 1);
        EXPECT_TRUE(delegate->results.back().status.isCompleted());
        engine->finishWorkout(true);
        env.advanceBy(60.0);  // the review's deadline passes
        EXPECT_EQ(delegate->count("completed"), 1);
        EXPECT_EQ(delegate->count("endWatch with result"), 1);
        // Analytics is shared by both rounds, so the second round expects 2 in total: one result
        // per workout, with nothing added by the two exits.
        EXPECT_EQ(analytics->trackedResults().size(), feedback ? 2u : 1u);
    }
}

// A completion waiting for its review is dropped by a discarding exit and by a new run, so a
// late verdict of the old workout cannot complete or end the new one.
TEST_F(CompletionTest, AWaitingCompletionIsDroppedByADiscardOrANewRun) {
    for (bool newRun : {false, true}) {
        SCOPED_TRACE(newRun);
        auto engine = started(DeviceType::watch, 1, 1, true, true);
        delegate->log.clear();
        rep(*engine);
        // Two seconds into the 30 s review, so the completion is still pending when it is dropped.
        env.advanceBy(2.0);
        if (newRun) {
            engine->startWorkout();
        } else {
            engine->finishWorkout(false);
        }
        env.advanceBy(40.0);  // the old review's deadline passes
        EXPECT_EQ(delegate->count("completed"), 0);
        EXPECT_EQ(delegate->count("endWatch with result"), 0);
        EXPECT_EQ(engine->session().state, newRun ? WorkoutState::active() : WorkoutState::ready());
        // The old run's verdict handler has to be detached as well, otherwise a late answer could
        // still reach the engine.
        EXPECT_FALSE(dc->onUserVerdictResolved);
        engine->finishWorkout(false);
        env.runUntilIdle();
    }
}

// A new run inside the 3 s before the watch is told to end: that end goes out at once, first.
TEST_F(CompletionTest, ANewRunSendsAPendingWatchEndFirst) {
    auto engine = started(DeviceType::watch, 1, 1, true, true);
    rep(*engine);
    env.advanceBy(1.0);
    dc->resolveVerdict(1, UserVerdict::ok());
    // One second after the verdict the completion is out, but the watch's end is not due for
    // another two seconds, which is the gap this test needs.
    env.advanceBy(1.0);
    ASSERT_EQ(delegate->count("completed"), 1);
    delegate->log.clear();
    engine->startWorkout();
    env.runUntilIdle();
    EXPECT_EQ(delegate->only({"endWatch", "launchWatch"}),
              (std::vector<std::string>{"endWatch with result", "launchWatch"}));
    // Runs past the original 3 s, so a timer that was not cancelled would send the end a second
    // time.
    env.advanceBy(10.0);
    EXPECT_EQ(delegate->count("endWatch with result"), 1);
    EXPECT_TRUE(engine->session().state.is<WorkoutState::Active>());
}

// A host that starts again from inside the deferred completion: the old watch workout is ended
// at once, before the new run's notices, and not again 3 s into the new run.
TEST_F(CompletionTest, ANewRunStartedFromTheDeferredCompletionEndsTheOldWatchWorkoutFirst) {
    struct RestartingDelegate : RecordingDelegate {
        using RecordingDelegate::RecordingDelegate;
        void workoutEngineDidCompleteWorkout(WorkoutEngine& engine, const WorkoutResult& result) override {
            // The base class logs the completion before the restart, so the log shows the
            // completion ahead of the notices the nested startWorkout causes.
            RecordingDelegate::workoutEngineDidCompleteWorkout(engine, result);
            engine.startWorkout();
        }
    };
    auto restarting = std::make_shared<RestartingDelegate>(env);
    auto engine = started(DeviceType::watch, 1, 1, true, true);
    // Attached only after the first start, so the single launchWatch in its log belongs to the new
    // run.
    engine->delegate = restarting;
    rep(*engine);
    env.advanceBy(1.0);
    dc->resolveVerdict(1, UserVerdict::ok());
    env.advanceBy(10.0);
    EXPECT_EQ(restarting->only({"completed", "endWatch", "launchWatch"}),
              (std::vector<std::string>{"completed", "endWatch with result", "launchWatch"}));
    EXPECT_TRUE(engine->session().state.is<WorkoutState::Active>());
    // Detaches the restarting host so that the cleanup below no longer reaches it.
    engine->delegate.reset();
    engine->finishWorkout(false);
    env.runUntilIdle();
}

TEST_F(CompletionTest, AReleasedDelegateHearsNothingAndTheWorkoutGoesOn) {
    auto engine = started(DeviceType::airpods, 2, 1, false, false);
    rep(*engine);
    // Gives up the test's own delegate during the rest after the first of two sets; the engine
    // must go on without it, and analytics still receives the one result.
    delegate.reset();
    env.advanceBy(10.0);
    rep(*engine);
    env.runUntilIdle();
    EXPECT_TRUE(engine->session().state.is<WorkoutState::Completed>());
    EXPECT_EQ(analytics->trackedResults().size(), 1u);
}

TEST_F(CompletionTest, AReleasedEngineStopsItsTimersAndStream) {
    struct Case {
        const char* name;
        int64_t countdown;
        int64_t sets;
        int reps;
    };
    // Each case releases the engine while a different timer is running: a 3 s countdown with no
    // repetition done, the rest after the first of two sets, and the final window after the only
    // set.
    for (const Case c : {Case{"countdown", 3, 2, 0}, Case{"rest", 0, 2, 1}, Case{"final window", 0, 1, 1}}) {
        SCOPED_TRACE(c.name);
        connectAirPods();
        auto engine = makeEngine(makeConfig(DeviceType::airpods, c.sets, 1, 30, c.countdown),
                                 std::make_shared<FakeDataCollection>(true, false));
        engine->startWorkout();
        env.runUntilIdle();
        rep(*engine, c.reps);
        std::weak_ptr<WorkoutEngine> weak = engine;
        engine.reset();
        env.runUntilIdle();  // the notices already posted run, then the engine is gone
        EXPECT_TRUE(weak.expired());
        const auto heard = delegate->log.size();
        const int ended = dc->endWorkoutCalls;
        // Longer than any of the three timers, so one that survived the engine would have fired by
        // now.
        env.advanceBy(60.0);
        EXPECT_EQ(delegate->log.size(), heard);
        EXPECT_EQ(dc->endWorkoutCalls, ended);  // the window finds no engine
        EXPECT_EQ(SimulatedHeadphones::shared()->activeStreamCount(), 0u);
        // Nothing may stay scheduled, not even a task that would do nothing because its engine is
        // gone.
        EXPECT_EQ(env.scheduler().pendingCount(), 0u);
    }
}
