/*
 * Tests how a rest runs and ends with AirPods: the ticks that publish the time left, the beep
 * shortly before the end, and the ways out by timeout, skip or aboutToReLift. The fixture
 * completes the first of two sets, which starts the rest, and keeps the delegate's records, so the
 * first tick is part of what tests see. Most tests let the simulated clock drive the engine's
 * timer; the beep tests also call checkForRestCompletion with a chosen time.
 */
#include "EngineTestSupport.hpp"

using namespace orvex;
using namespace orvex::enginetest;

namespace {

// An AirPods engine resting after its first set of one repetition, with no countdown beep.
class RestTest : public EngineTest {
protected:
    std::shared_ptr<WorkoutEngine> restingEngine(int64_t rest, bool autoReLift = true) {
        connectAirPods();
        auto engine = makeEngine(makeConfig(DeviceType::airpods, 2, 1, rest, 0, autoReLift));
        engine->startWorkout();
        env.runUntilIdle();
        restStart = env.now();
        rep(*engine);
        env.runUntilIdle();  // the first update tick
        return engine;
    }
    Date restStart;
};

}  // namespace

TEST_F(RestTest, UpdateTicksPublishTheTimeLeftEverySecond) {
    auto engine = restingEngine(3);
    EXPECT_EQ(engine->restTimerState()->duration, 3.0);
    env.advanceBy(2.0);
    EXPECT_EQ(engine->session().state, WorkoutState::resting(1, 3));
    env.advanceBy(1.0);
    EXPECT_TRUE(engine->session().state.is<WorkoutState::Active>());
    EXPECT_EQ(delegate->restTimes, (std::vector<int64_t>{3, 2, 1, 0}));
    EXPECT_FALSE(engine->restTimerState().has_value());
    EXPECT_TRUE(engine->motionProcessor()->isProcessing());
    env.advanceBy(5.0);  // the update timer stopped with the rest
    EXPECT_EQ(delegate->restTimes.size(), 4u);
}

TEST_F(RestTest, BeepsOnceWhenMoreThanTwoAndAtMostThreeSecondsRemain) {
    struct Case {
        double at;  // seconds into a 10 s rest
        bool beeps;
    };
    // The time left decides: at 7.0 s it is 3.0 and beeps, at 7.5 s it is 2.5 and beeps, at 8.0 s
    // exactly 2.0 is too late, and at 6.9 s 3.1 is too early. The check runs twice to show that
    // the beep is not repeated.
    for (const Case c : {Case{7.0, true}, Case{7.5, true}, Case{8.0, false}, Case{6.9, false}}) {
        SCOPED_TRACE(c.at);
        auto engine = restingEngine(10);
        // The beep count runs on across the cases, so the difference is compared.
        const size_t before = beeps();
        engine->checkForRestCompletion(restStart + c.at);
        engine->checkForRestCompletion(restStart + c.at);
        EXPECT_EQ(beeps() - before, c.beeps ? 1u : 0u);
        engine->finishWorkout(false);
        env.runUntilIdle();
    }
}

TEST_F(RestTest, NoBeepOutOfTheEarsButALaterCheckInTheWindowStillBeeps) {
    auto engine = restingEngine(10);
    SimulatedHeadphones::shared()->takeOutOfEars();
    env.runUntilIdle();
    engine->checkForRestCompletion(restStart + 7.2);
    EXPECT_EQ(beeps(), 0u);
    SimulatedHeadphones::shared()->putInEars();
    env.runUntilIdle();
    // The check at 7.2 s made no sound and must not use up the rest's beep. The timer's own ticks
    // later pass through the same window and must stay silent.
    engine->checkForRestCompletion(restStart + 7.6);
    EXPECT_EQ(beeps(), 1u);
    env.advanceBy(10.0);
    EXPECT_EQ(beeps(), 1u);  // one beep per rest
}

TEST_F(RestTest, TheRestEndsIntoTheNextSetOrIntoReadyToLift) {
    for (bool autoReLift : {true, false}) {
        SCOPED_TRACE(autoReLift);
        auto engine = restingEngine(5, autoReLift);
        env.advanceBy(5.0);
        EXPECT_EQ(engine->session().state, autoReLift ? WorkoutState::active() : WorkoutState::readyToLift());
        EXPECT_EQ(engine->motionProcessor()->isProcessing(), autoReLift);
        EXPECT_EQ(delegate->count("restEnded automatic"), 1);
        // After an automatic start this repetition completes the second and last set, whose count
        // stays at 1. In readyToLift it is ignored, so one completed set remains.
        rep(*engine);
        EXPECT_EQ(engine->session().currentSetRepsCompleted, autoReLift ? 1 : 0);
        EXPECT_EQ(engine->session().completedReps.size(), autoReLift ? 2u : 1u);
        env.advanceBy(30.0);
        EXPECT_EQ(engine->session().state, autoReLift ? WorkoutState::completed() : WorkoutState::readyToLift());
        engine->finishWorkout(false);
        env.runUntilIdle();
        // The fixture does not empty the log, and the next case again expects a single "restEnded
        // automatic".
        delegate->log.clear();
    }
}

TEST_F(RestTest, RestOfZeroEndsAtTheFirstTick) {
    // The rest is already over when the fixture returns, because the fixture runs the first tick.
    auto engine = restingEngine(0);
    EXPECT_TRUE(engine->session().state.is<WorkoutState::Active>());
    EXPECT_EQ(delegate->count("restEnded automatic"), 1);
}

TEST_F(RestTest, SkipEndsTheRestAndDismissesOpenReviews) {
    auto engine = restingEngine(30);
    engine->skipRest(true);
    EXPECT_TRUE(engine->session().state.is<WorkoutState::Active>());
    EXPECT_EQ(dc->dismissals, (std::vector<std::string>{"skipRest"}));
    env.runUntilIdle();
    EXPECT_EQ(delegate->count("restEnded manual"), 1);

    // With no rest left to skip, the call only logs a warning and dismisses nothing further.
    engine->skipRest(false);
    EXPECT_TRUE(logged("Cannot skip rest - session not in resting state: active"));
    EXPECT_EQ(dc->dismissals.size(), 1u);
}

TEST_F(RestTest, AboutToReLiftClearsTheRestAndWaits) {
    auto engine = restingEngine(30);
    engine->aboutToReLift();
    EXPECT_EQ(engine->session().state, WorkoutState::readyToLift());
    EXPECT_FALSE(engine->restTimerState().has_value());
    // Goes well past the 30 s of the rest: had the timer survived, it would have ended the rest
    // and posted a notice.
    env.advanceBy(60.0);
    EXPECT_EQ(engine->session().state, WorkoutState::readyToLift());
    EXPECT_EQ(delegate->count("restEnded automatic") + delegate->count("restEnded manual"), 0);
    engine->aboutToReLift();
    EXPECT_TRUE(logged("Cannot aboutToReLift - session not in resting state: readyToLift"));
}

TEST_F(RestTest, UpdateLinesAreWrittenEveryTenSecondsAndForTheLastFive) {
    OrvexLogger::setLogLevel(OrvexLogLevel::debug);
    auto engine = restingEngine(60);
    env.advanceBy(61.0);
    OrvexLogger::setLogLevel(OrvexLogLevel::standard);
    std::vector<int64_t> shown;
    for (const auto& line : logLines) {
        const auto at = line.find("startRestUpdateTimer() - Rest update: ");
        if (at == std::string::npos) continue;
        // rfind with position 0 can match only at the start of the line, so this checks the
        // prefix.
        EXPECT_EQ(line.rfind("🔍 Orvex [", 0), 0u) << line;
        // std::stoll stops at the first character that is not a digit, so text after the number
        // does no harm.
        shown.push_back(std::stoll(line.substr(at + std::string("startRestUpdateTimer() - Rest update: ").size())));
    }
    // A line appears when the seconds left are a multiple of ten or at most five; the 61st second
    // adds none.
    EXPECT_EQ(shown, (std::vector<int64_t>{60, 50, 40, 30, 20, 10, 5, 4, 3, 2, 1, 0}));
}
