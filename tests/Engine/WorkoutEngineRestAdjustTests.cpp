/*
 * Tests changes to a running rest of the workout engine: a new length, an extension or reduction,
 * and a rest taken over from the watch. The fixture brings a watch engine into its first rest and
 * empties the delegate's records, so that a test sees what its own call caused. A test then moves
 * the simulated clock, makes the call and compares the rest record, the session state and the
 * notices. Record and state change within the call itself, while the delegate's entries arrive
 * once env.runUntilIdle() has run the queued work.
 */
#include <cmath>
#include <functional>
#include <limits>

#include "EngineTestSupport.hpp"
#include "Platform/Foundation/NumberFormat.hpp"

using namespace orvex;
using namespace orvex::enginetest;

namespace {

class RestAdjustTest : public EngineTest {
protected:
    // The log level is set through a static call and would outlast the test, so the destructor
    // puts it back.
    RestAdjustTest() { OrvexLogger::setLogLevel(OrvexLogLevel::debug); }
    ~RestAdjustTest() override { OrvexLogger::setLogLevel(OrvexLogLevel::standard); }

    // A watch workout resting after the first of three sets of one repetition.
    std::shared_ptr<WorkoutEngine> restingEngine(int64_t rest, std::shared_ptr<FakeDataCollection> collection = nullptr) {
        // The countdown is 0, so running the queue is enough to make the first set active; one
        // repetition then meets the target of 1 and starts the rest.
        readyWatch();
        auto engine = makeEngine(makeConfig(DeviceType::watch, 3, 1, rest, 0), std::move(collection));
        engine->startWorkout();
        env.runUntilIdle();
        // Running the queue does not move the clock, so the time taken here is also the start of
        // the rest, and tests add offsets to it.
        restStart = env.now();
        rep(*engine);
        env.runUntilIdle();
        delegate->log.clear();
        delegate->messages.clear();
        return engine;
    }
    Date restStart;
};

}  // namespace

TEST_F(RestAdjustTest, RefusedAdjustmentsChangeNothing) {
    struct Case {
        const char* name;
        bool resting;
        std::function<void(WorkoutEngine&)> call;
        const char* warning;
    };
    // The rest is 30 s with 10 s gone, so an extension of -30 would leave 20 - 30 = -10 s. The
    // largest int64_t added to a total of 30 s no longer fits that type, so it has to be refused
    // before the sum is used.
    const Case cases[] = {
        {"length 0", true, [](WorkoutEngine& e) { e.setRestDuration(0); }, "Rest duration must be > 0"},
        {"length -5", true, [](WorkoutEngine& e) { e.setRestDuration(-5); }, "Rest duration must be > 0"},
        {"length outside a rest", false, [](WorkoutEngine& e) { e.setRestDuration(45); },
         "Cannot set rest duration: not in rest period"},
        {"extension by 0", true, [](WorkoutEngine& e) { e.extendRestDuration(0); },
         "Extension amount must be non-zero"},
        {"extension leaving nothing", true, [](WorkoutEngine& e) { e.extendRestDuration(-30); },
         "Extended duration would be <= 0"},
        {"extension outside a rest", false, [](WorkoutEngine& e) { e.extendRestDuration(10); },
         "Cannot extend rest: not in rest period"},
        {"total out of range", true, [](WorkoutEngine& e) { e.extendRestDuration(std::numeric_limits<int64_t>::max()); },
         "Extended duration is out of range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto engine = restingEngine(30);
        env.advanceBy(10.0);  // 20 s left
        if (!c.resting) engine->skipRest(false);
        env.runUntilIdle();
        // Skipping the rest posts notices of its own; they are dropped here so that the check for
        // an empty list covers the refused call alone.
        delegate->log.clear();
        const auto state = engine->session().state;
        const auto record = engine->restTimerState();
        logLines.clear();
        c.call(*engine);
        env.runUntilIdle();
        EXPECT_TRUE(logged(c.warning));
        EXPECT_EQ(engine->session().state, state);
        EXPECT_EQ(engine->restTimerState(), record);
        EXPECT_TRUE(delegate->only({"session", "message", "restStarted"}).empty());
        engine->finishWorkout(false);
        env.runUntilIdle();
    }
}

// A new length counts from the moment of the call: the 10 s already rested are dropped, and both
// duration and total become 45.
TEST_F(RestAdjustTest, ANewLengthRestartsTheRest) {
    auto engine = restingEngine(30);
    env.advanceBy(10.0);
    const Date now = env.now();
    engine->setRestDuration(45);
    EXPECT_EQ(*engine->restTimerState(), RestTimerState(now, 45.0, 45.0, false, std::nullopt, std::nullopt));
    EXPECT_EQ(engine->session().state, WorkoutState::resting(45, 45));
    env.runUntilIdle();
    EXPECT_EQ(delegate->only({"session", "message", "restStarted"}),
              (std::vector<std::string>{"restStarted 45", "session resting(remaining: 45, total: 45)",
                                        "message restDurationUpdated"}));
    EXPECT_EQ(delegate->messages.back()["newDuration"], 45);
    EXPECT_EQ(delegate->messages.back()["timestamp"].get<double>(), now.timeIntervalSince1970());
    // With half a second left the state still shows 1; at 45.5 s the rest is over and the next set
    // is active.
    env.advanceBy(44.5);
    EXPECT_EQ(engine->session().state, WorkoutState::resting(1, 45));
    env.advanceBy(1.0);
    EXPECT_TRUE(engine->session().state.is<WorkoutState::Active>());
}

// An extension moves the record's start to now, keeps what is left after the change in duration,
// and puts the old total plus the change in originalDuration.
TEST_F(RestAdjustTest, AnExtensionChangesWhatIsLeftAndTheTotal) {
    struct Case {
        double after;  // seconds into a 60 s rest
        int64_t by;
        double duration;
        int64_t remaining;
        int64_t total;
    };
    // First case: 60 - 39.6 = 20.4 s left, plus 15 gives 35.4, shown rounded up as 36 of 75.
    // Second case: 20 s left minus 10 gives 10 of 50.
    for (const Case c : {Case{39.6, 15, (60.0 - 39.6) + 15.0, 36, 75}, Case{40.0, -10, 10.0, 10, 50}}) {
        SCOPED_TRACE(c.by);
        auto engine = restingEngine(60);
        const Date now = restStart + c.after;
        env.advanceBy(c.after);
        engine->extendRestDuration(c.by);
        const RestTimerState& record = *engine->restTimerState();
        EXPECT_EQ(record.startDate, now);
        EXPECT_NEAR(record.duration, c.duration, 1e-6);
        EXPECT_EQ(record.originalDuration, static_cast<double>(c.total));
        EXPECT_FALSE(record.isPaused);
        EXPECT_EQ(engine->session().state, WorkoutState::resting(c.remaining, c.total));
        env.runUntilIdle();
        // Unlike a new length, an extension posts no restStarted entry, because the same rest goes
        // on.
        EXPECT_EQ(delegate->only({"session", "message", "restStarted"}),
                  (std::vector<std::string>{"session resting(remaining: " + std::to_string(c.remaining) +
                                                ", total: " + std::to_string(c.total) + ")",
                                            "message restExtended"}));
        const Json& event = delegate->messages.back();
        EXPECT_EQ(event["extensionAmount"], c.by);
        EXPECT_EQ(event["newRemaining"], c.remaining);
        engine->finishWorkout(false);
        env.runUntilIdle();
        delegate->log.clear();
        delegate->messages.clear();
    }
}

// A paused rest that is adjusted runs again: its update timer ticks it to its end and the
// review deadlines the pause stopped are running again; a later resume has nothing to resume.
TEST_F(RestAdjustTest, AdjustingAPausedRestRunsItAgainWithItsTimerAndDeadlines) {
    struct Case {
        const char* name;
        std::function<void(WorkoutEngine&, Date now)> adjust;
        double left;  // seconds the adjusted rest lasts from now
    };
    // The pause comes 17.5 s into 30, leaving 12.5 s. A new length replaces them with 20, the
    // extension gives 12.5 + 10 = 22.5, and the sync adopts an 18 s rest that began 3 s ago,
    // leaving 15.
    const Case cases[] = {
        {"new length", [](WorkoutEngine& e, Date) { e.setRestDuration(20); }, 20.0},
        {"extension", [](WorkoutEngine& e, Date) { e.extendRestDuration(10); }, 22.5},
        {"watch sync", [](WorkoutEngine& e, Date now) {
             e.syncRestTimerFromWatch((now - 3.0).timeIntervalSince1970(), 18.0);
         }, 15.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto engine = restingEngine(30, std::make_shared<FakeDataCollection>(true, true));
        env.advanceBy(17.5);
        engine->pauseWorkout();  // 12.5 s of rest and of set 1's review left
        env.advanceBy(100.0);
        // The pause of 100 s is longer than the 12.5 s the review had left, so an open verdict
        // shows that its deadline stood still.
        ASSERT_FALSE(dc->pendingSets[1].verdictResolved);

        const Date now = env.now();
        c.adjust(*engine, now);
        EXPECT_FALSE(engine->restTimerState()->isPaused);
        EXPECT_NEAR(engine->restTimerState()->remainingTime(now), c.left, 1e-6);
        ASSERT_TRUE(dc->pendingSets[1].verdictDeadline.has_value());
        // The review gets back the 12.5 s it had at the pause, whatever the new length of the
        // rest.
        EXPECT_EQ(*dc->pendingSets[1].verdictDeadline, now + 12.5);
        env.runUntilIdle();
        // Drops the tick made at once after the adjustment. The next 3 s must then bring exactly
        // three; a second timer running alongside would bring more.
        delegate->restTimes.clear();
        logLines.clear();
        engine->resumeRestTimer(env.now());
        EXPECT_TRUE(logged("Cannot resume rest timer - not paused or no remaining time"));

        env.advanceBy(3.0);
        EXPECT_EQ(delegate->restTimes.size(), 3u);
        env.advanceBy(10.0);
        EXPECT_EQ(dc->pendingSets[1].userVerdict, UserVerdict::skip());  // the review timed out
        // Ends half a second past the adjusted rest: for 15 s that is 3 + 10 + 2.5 = 15.5.
        env.advanceBy(c.left - 13.0 + 0.5);
        EXPECT_TRUE(engine->session().state.is<WorkoutState::Active>());
        engine->finishWorkout(false);
        env.runUntilIdle();
    }
}

TEST_F(RestAdjustTest, AWatchSyncAdoptsTheWatchRest) {
    struct Case {
        double ago;
        WorkoutState state;
    };
    // With 5.5 s gone, 54.5 of 60 are left and shown as 55. A start 70 s ago lies 10 s past the
    // end and shows 0, not a negative number.
    for (const Case c : {Case{5.5, WorkoutState::resting(55, 60)}, Case{70.0, WorkoutState::resting(0, 60)}}) {
        SCOPED_TRACE(c.ago);
        auto engine = restingEngine(30);
        const Date start = env.now() - c.ago;
        engine->syncRestTimerFromWatch(start.timeIntervalSince1970(), 60.0);
        EXPECT_EQ(*engine->restTimerState(), RestTimerState(start, 60.0, 60.0, false, std::nullopt, std::nullopt));
        // Read before the queue runs: even an expired rest is first entered as resting, and its
        // end follows with the first tick.
        EXPECT_EQ(engine->session().state, c.state);
        env.runUntilIdle();
        EXPECT_EQ(delegate->count("restStarted 60"), 1);
        EXPECT_TRUE(delegate->only({"message restDuration", "message restExtended", "message restTimerPaused",
                                    "message restTimerResumed"})
                        .empty());  // nothing goes back to the watch
        if (c.ago > 60.0) {
            // The immediate first tick ends the rest.
            EXPECT_EQ(delegate->only({"restEnded", "message restTimerCompleted"}),
                      (std::vector<std::string>{"message restTimerCompleted", "restEnded automatic"}));
        } else {
            EXPECT_EQ(engine->session().state, WorkoutState::resting(55, 60));
            EXPECT_TRUE(logged("Rest timer synchronized - remaining: 55s / 60s"));
        }
        engine->finishWorkout(false);
        env.runUntilIdle();
        delegate->log.clear();
    }
}

TEST_F(RestAdjustTest, AWatchSyncWorksFromAnyStateAndRefusesValuesThatAreNotFinite) {
    auto engine = restingEngine(30);
    engine->skipRest(false);
    env.runUntilIdle();
    ASSERT_TRUE(engine->session().state.is<WorkoutState::Active>());
    engine->syncRestTimerFromWatch(env.now().timeIntervalSince1970(), 20.0);
    EXPECT_EQ(engine->session().state, WorkoutState::resting(20, 20));
    EXPECT_TRUE(logged("Syncing rest timer from Watch: start=" + formatDouble(env.now().timeIntervalSince1970()) +
                       ", duration=20.0s"));

    const auto record = engine->restTimerState();
    // Each pair has one finite value and one that is not, so start and duration are checked
    // separately. A refused sync leaves the 20 s rest as it was.
    for (auto [start, duration] : {std::pair{std::nan(""), 20.0}, std::pair{0.0, std::numeric_limits<double>::infinity()}}) {
        engine->syncRestTimerFromWatch(start, duration);
        EXPECT_EQ(engine->restTimerState(), record);
        EXPECT_EQ(engine->session().state, WorkoutState::resting(20, 20));
    }
}
