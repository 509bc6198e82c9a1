// The host's commands on a workout object over a real engine, and the values derived from the
// published state.

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "OrvexWorkoutTestSupport.hpp"
#include "OrvexCore/Status/HeadphoneMotionManager.hpp"
#include "OrvexCore/Status/WatchStatusManager.hpp"
#include "Platform/Link/WatchSession.hpp"
#include "Platform/Runtime/SharedInstances.hpp"

namespace orvex::workouttest {
namespace {

// Exercises a workout object's commands, start gate and derived progress values against a real
// engine, with simulated devices and a controlled clock. Commands are expected to reach the engine
// within the call, while session changes and the final result are published only after a queue
// turn. The tests therefore issue a command, check what must hold at once, call env.runUntilIdle()
// and then check the published values. Progress cases skip the engine's own counting and hand
// prepared sessions to the object's update callback. The fixture supplies the engine, captured log
// lines and captured watch messages that the tests compare.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// The gate yields either permission or one reason, never both. A watch is judged by the watch
// flags alone and earbuds by the headphone flags alone, so the cases set the other device's flags
// to values that would mislead a gate that mixed them.
TEST_F(WorkoutObjectTest, StartGateReadsTheManagersAndNamesTheFirstMissingCondition) {
    HeadphoneMotionManager::shared();
    WatchStatusManager::shared();
    env.runUntilIdle();  // their first refreshes, before the flags below are set by hand
    struct Case {
        DeviceType device;
        bool connected, inEar, paired, installed, reachable;
        std::optional<std::string> reason;  // none: canStart
    };
    // With no watch flag set, only the pairing reason is expected, which fixes the order paired,
    // installed, reachable. The row with reachable alone set can start, so reachability must be
    // accepted before the other two flags are consulted.
    const std::vector<Case> cases = {
        {DeviceType::none, true, true, true, true, true,
         "No motion tracking device available. Connect Apple Watch or AirPods Pro/Max"},
        {DeviceType::watch, true, true, false, false, false, "No Apple Watch paired with this iPhone"},
        {DeviceType::watch, false, false, true, false, false, "Companion Watch app not installed"},
        {DeviceType::watch, false, false, true, true, false,
         "Apple Watch not reachable. Make sure it's nearby and unlocked"},
        {DeviceType::watch, false, false, false, false, true, std::nullopt},  // reachable is enough
        {DeviceType::airpods, false, true, true, true, true, "AirPods not connected"},
        {DeviceType::airpods, true, false, true, true, true, "AirPods not in ear"},
        {DeviceType::airpods, true, true, false, false, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.device)) + " " + c.reason.value_or("can start"));
        auto workout = makeWorkout(makeConfig(c.device, 3, 10, 30, 3));
        // The flags change after the object is made and no queue turn runs before the check. The
        // gate therefore has to read the managers' current fields and not values that reach the
        // object later.
        auto headphones = HeadphoneMotionManager::shared();
        headphones->isHeadphoneConnected = c.connected;
        headphones->isHeadphoneInEar = c.inEar;
        auto watch = WatchStatusManager::shared();
        watch->isWatchPaired = c.paired;
        watch->isWatchAppInstalled = c.installed;
        watch->isWatchReachable = c.reachable;
        // An absent reason must go together with canStart() being true, so the same optional
        // drives both expectations.
        EXPECT_EQ(workout->canStart(), !c.reason);
        EXPECT_EQ(workout->startBlockedReason(), c.reason);
    }
}

// Devices that are ready just before the object is made (the status managers made with it, or
// a change they have not handled yet) let a start made at once go ahead.
TEST_F(WorkoutObjectTest, DevicesReadyBeforeTheObjectIsMadeLetItStartAtOnce) {
    struct Case {
        const char* name;
        DeviceType device;
        bool managersBefore;  // the status managers exist, and have refreshed, before the device is ready
    };
    for (const Case c : {Case{"earbuds, new managers", DeviceType::airpods, false},
                         Case{"earbuds, route change not handled yet", DeviceType::airpods, true},
                         Case{"watch, new managers", DeviceType::watch, false}}) {
        SCOPED_TRACE(c.name);
        // Shared instances outlive a loop pass, so each case drops them first. Without this, the
        // cases meant to create new managers would find those of the case before. Authorization is
        // set after the reset, on the instance that is current from then on.
        SharedInstances::resetAll();
        SimulatedMotionActivity::shared()->setAuthorizationStatus(MotionAuthorizationStatus::authorized);
        if (c.managersBefore) {
            HeadphoneMotionManager::shared();
            WatchStatusManager::shared();
            env.runUntilIdle();
        }
        // The device becomes ready with no idle run before canStart() below. When the managers
        // already exist, they still have the change pending at that moment, and the start must
        // succeed anyway.
        if (c.device == DeviceType::airpods) {
            SimulatedHeadphones::shared()->connect();
        } else {
            WatchSession::defaultSession()->simulateReadyWatch();
        }
        logLines.clear();
        const WorkoutConfig config = makeConfig(c.device, 2, 3, 30, 3);
        // The engine is assembled by hand here, with a fake data collection and the fixture's
        // analytics, and is handed straight to the workout, so the test keeps no pointer to it.
        WorkoutEngine::Collaborators collaborators;
        collaborators.dataCollection = std::make_shared<FakeDataCollection>(false, false);
        collaborators.analytics = analytics;
        auto workout = OrvexWorkout::create(config, WorkoutEngine::create(config, std::move(collaborators)));
        EXPECT_TRUE(workout->canStart()) << workout->startBlockedReason().value_or("");
        workout->start();
        env.runUntilIdle();
        EXPECT_TRUE(linesWith("Cannot start workout").empty());
        EXPECT_TRUE(linesWith("Motion permission error").empty());
        // Reads as "if the device is earbuds, the in-ear value is published"; the watch case
        // passes through the second half.
        EXPECT_TRUE(workout->isHeadphonesInEar().get() || c.device != DeviceType::airpods);
        // Both configurations ask for a 3 second countdown, but only the earbuds workout shows it.
        // The watch workout is already active after the same queue turn.
        EXPECT_EQ(workout->state().get().description(), c.device == DeviceType::airpods ? "countdown(3)" : "active");
    }
}

// A refused start must stop before the engine. Checking the published state alone would not prove
// that, so the engine's own session is compared as well.
TEST_F(WorkoutObjectTest, StartRefusedByTheGateLeavesTheEngineUntouched) {
    connectAirPods(false);
    auto workout = makeWorkout(makeConfig(DeviceType::airpods, 3, 10, 30, 3));
    workout->start();
    env.runUntilIdle();
    EXPECT_EQ(linesWith("Cannot start workout: AirPods not in ear").size(), 1u);
    EXPECT_EQ(engine().session().state, WorkoutState::ready());
    EXPECT_EQ(workout->state().get(), WorkoutState::ready());

    // The refusal must not stick: once the earbuds are in and the change is handled, the same
    // object accepts a second start.
    SimulatedHeadphones::shared()->putInEars();
    env.runUntilIdle();
    workout->start();
    env.runUntilIdle();
    EXPECT_TRUE(workout->state().get().is<WorkoutState::Countdown>());
}

// The workout is never started, so each command meets an engine in the ready state. Commands that
// make no sense there must still be logged and passed on, leaving the refusal to the engine.
TEST_F(WorkoutObjectTest, CommandsLogThenForwardToTheEngine) {
    connectAirPods();
    auto workout = makeWorkout(makeConfig(DeviceType::airpods, 3, 10, 30, 3));
    struct Case {
        std::function<void(OrvexWorkout&)> command;
        std::string line;
        std::string engineLine;  // what the engine logs for it in the ready state, if anything
    };
    const std::vector<Case> cases = {
        {[](OrvexWorkout& w) { w.pause(); }, "OrvexWorkout.pause() called", ""},
        {[](OrvexWorkout& w) { w.resume(); }, "OrvexWorkout.resume() called", ""},
        {[](OrvexWorkout& w) { w.skipRest(); }, "OrvexWorkout.skipRest() called",
         "Cannot skip rest - session not in resting state: ready"},
        {[](OrvexWorkout& w) { w.endSetEarly(); }, "OrvexWorkout.endSetEarly() called",
         "endSetEarly called while session not active (state="},
        {[](OrvexWorkout& w) { w.incrementRep(); }, "OrvexWorkout.incrementRep() called", "Manual increment request"},
        {[](OrvexWorkout& w) { w.decrementRep(); }, "OrvexWorkout.decrementRep() called", "Manual decrement request"},
        {[](OrvexWorkout& w) { w.extendRest(15); }, "Extending rest by 15s", "Cannot extend rest: not in rest period"},
        {[](OrvexWorkout& w) { w.setRestDuration(45); }, "Setting rest duration to 45s",
         "Cannot set rest duration: not in rest period"},
    };
    // No idle run separates the command from the checks, so forwarding has to happen inside the
    // call. The object's own line must be the first one captured, ahead of what the engine logs in
    // response.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        logLines.clear();
        c.command(*workout);
        ASSERT_FALSE(logLines.empty());
        // Searches within the line instead of comparing it whole, so text around the message does
        // not matter.
        EXPECT_NE(logLines.front().find(c.line), std::string::npos) << logLines.front();
        if (!c.engineLine.empty()) {
            EXPECT_FALSE(linesWith(c.engineLine).empty());
        }
    }
}

TEST_F(WorkoutObjectTest, DeviceSwitchPublishesAtOnceAndCallsBackAfterTheEngine) {
    auto workout = makeWorkout(makeConfig(DeviceType::airpods, 3, 10, 30, 3));
    std::vector<std::string> calls;
    // The callback records the engine's device and the published device at the moment it runs. An
    // early call would put the old device name into the string and fail the comparison.
    workout->onDeviceChange = [&](DeviceType device) {
        calls.push_back(std::string(rawValue(device)) + " engine " +
                        std::string(rawValue(engine().session().config.deviceType)) + " published " +
                        std::string(rawValue(workout->deviceType().get())));
    };
    workout->updateDevice(DeviceType::watch);
    // Comparing the whole vector also proves a single call, and one made without any queue turn.
    EXPECT_EQ(calls, std::vector<std::string>{"Apple Watch engine Apple Watch published Apple Watch"});
    EXPECT_EQ(linesWith("Updating device to: Apple Watch").size(), 1u);
}

// The same command has two routes to the countdown of set 2: it cuts a running rest short, or it
// starts a set that is already waiting after its rest ran out.
TEST_F(WorkoutObjectTest, SkipRestWithCountdownEndsTheRestOrStartsTheWaitingSet) {
    connectAirPods();
    for (bool autoReLift : {true, false}) {
        SCOPED_TRACE(autoReLift ? "during the rest" : "waiting to lift");
        logLines.clear();
        auto workout = makeWorkout(makeConfig(DeviceType::airpods, 3, 2, 30, 3, autoReLift));
        startAndRunCountdown(engine());
        // Two repetitions meet the target of 2, which finishes set 1 and begins its rest.
        rep(engine(), 2);
        env.runUntilIdle();
        ASSERT_TRUE(workout->isResting());
        if (!autoReLift) {
            // One second more than the 30 second rest. With automatic re-lift off, the workout
            // then waits in readyToLift instead of going on by itself.
            env.advanceBy(31.0);
            ASSERT_EQ(workout->state().get(), WorkoutState::readyToLift());
        }
        workout->skipRestWithCountdown();
        env.runUntilIdle();
        // The end state is the same on both routes, so the log tells them apart. In the waiting
        // case the attempt to leave a rest is refused once, and the set is then started another
        // way; during a rest no refusal may appear.
        EXPECT_EQ(linesWith("Cannot aboutToReLift - session not in resting state: readyToLift").size(),
                  autoReLift ? 0u : 1u);
        EXPECT_TRUE(workout->state().get().is<WorkoutState::Countdown>()) << workout->state().get().description();
        EXPECT_EQ(workout->currentSetNumber().get(), 2);
    }
}

// Resting and paused are not exclusive. A pause during a set gives paused only, while a pause
// during a rest must keep the resting answer true, so callers cannot treat the two as
// alternatives.
TEST_F(WorkoutObjectTest, PausedRestIsBothRestingAndPaused) {
    connectAirPods();
    auto workout = makeWorkout(makeConfig(DeviceType::airpods, 3, 2, 30, 3));
    startAndRunCountdown(engine());
    workout->pause();
    env.runUntilIdle();
    EXPECT_TRUE(workout->isPaused());
    EXPECT_FALSE(workout->isResting());
    workout->resume();
    env.runUntilIdle();
    // Lets the configured 3 second countdown pass before the resumed set is asserted active; the
    // repetitions below need an active set.
    env.advanceBy(3.0);
    ASSERT_TRUE(workout->isActive());
    rep(engine(), 2);
    env.runUntilIdle();
    EXPECT_TRUE(workout->isResting());
    EXPECT_FALSE(workout->isPaused());
    workout->pause();
    env.runUntilIdle();
    EXPECT_TRUE(workout->isResting());
    EXPECT_TRUE(workout->isPaused());
    EXPECT_FALSE(workout->isActive());
}

// Overall progress divides finished plus current repetitions by sets times target: finished {10,
// 9} and current 4 in a 3x10 workout give 23/30.
TEST_F(WorkoutObjectTest, ProgressAndRemainingSetsFollowThePublishedCounts) {
    struct Case {
        int64_t sets, reps;
        std::vector<int64_t> finished;
        int64_t current;
        // Set progress is not capped, so 15 of 10 gives 1.5, while overall progress stops at 1.0.
        double setProgress, overall;
        // A set counts as remaining until its first repetition. With one of three sets finished,
        // current 0 leaves 2 and current 1 leaves 1. A completed workout leaves 0 even if only two
        // of three sets were recorded.
        int64_t remaining;
        // In a completed workout the current count repeats the last finished set and must not be
        // added again: {10, 4} with current 4 is 14/30, not 18/30.
        WorkoutState state = WorkoutState::active();
    };
    // In the last row sets times target exceeds int64_t and is held at kMax, so one repetition
    // gives 1/kMax.
    const std::vector<Case> cases = {
        {3, 10, {}, 8, 0.8, 8.0 / 30.0, 2},
        {3, 10, {10, 9}, 4, 0.4, 23.0 / 30.0, 0},
        {3, 10, {10}, 0, 0.0, 10.0 / 30.0, 2},
        {3, 10, {10}, 1, 0.1, 11.0 / 30.0, 1},
        {1, 10, {}, 15, 1.5, 1.0, 0},  // counts beyond the target do not pass the whole
        {3, 0, {}, 2, 0.0, 0.0, 2},    // no target: no progress
        // A completed workout's last set is among the finished sets and still the current one.
        {2, 3, {3, 3}, 3, 1.0, 1.0, 0, WorkoutState::completed()},
        // Finished mid-set: that set was added to the finished ones.
        {3, 10, {10, 4}, 4, 0.4, 14.0 / 30.0, 0, WorkoutState::completed()},
        // Sums and the target saturate instead of wrapping.
        {3, 10, {kMax, kMax}, 5, 0.5, 1.0, 0},
        {kMax, kMax, {}, 1, 1.0 / static_cast<double>(kMax), 1.0 / static_cast<double>(kMax), kMax - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.sets) + "x" + std::to_string(c.reps) + " current " + std::to_string(c.current));
        const WorkoutConfig config = makeConfig(DeviceType::airpods, c.sets, c.reps, 30, 3);
        auto workout = makeWorkout(config);
        // A prepared session reaches combinations that counting could not, such as two finished
        // sets of kMax repetitions.
        WorkoutSession session(config);
        session.completedReps = c.finished;
        session.currentSetRepsCompleted = c.current;
        session.state = c.state;
        workout->workoutEngineDidUpdateSession(engine(), session);
        // The update is applied on a later queue turn; the derived values would still be those of
        // a new workout without this.
        env.runUntilIdle();
        EXPECT_DOUBLE_EQ(workout->currentSetProgress(), c.setProgress);
        EXPECT_DOUBLE_EQ(workout->overallProgress(), c.overall);
        EXPECT_EQ(workout->remainingSets(), c.remaining);
    }
}

// finish() cannot wait for the engine's result, so it returns a stand-alone summary with the
// targets and times but no counts. The real result is published later.
TEST_F(WorkoutObjectTest, FinishMidSetReturnsAPlaceholderThenTheEngineResultArrives) {
    connectAirPods();
    const WorkoutConfig config = makeConfig(DeviceType::airpods, 3, 10, 30, 3);
    auto workout = makeWorkout(config);
    const Date sessionStart = engine().session().startTime;
    startAndRunCountdown(engine());
    rep(engine(), 4);
    // Makes the duration differ from the countdown alone, so the time checks below compare a real
    // span.
    env.advanceBy(5.0);

    const WorkoutResult placeholder = workout->finish(true);
    EXPECT_TRUE(placeholder.status.isStoppedEarly());
    EXPECT_EQ(placeholder.workoutType, WorkoutType::squat);
    EXPECT_EQ(placeholder.deviceType, DeviceType::airpods);
    EXPECT_TRUE(placeholder.sets.empty());
    // Four repetitions were counted, yet the returned value says 0; callers that need the count
    // must read the published result.
    EXPECT_EQ(placeholder.totalRepsCompleted, 0);
    EXPECT_EQ(placeholder.completionPercentage, 0.0);
    EXPECT_EQ(placeholder.targetSets, 3);
    EXPECT_EQ(placeholder.targetRepsPerSet, 10);
    EXPECT_EQ(placeholder.totalTargetReps, 30);
    EXPECT_EQ(placeholder.startTime, sessionStart);
    EXPECT_EQ(placeholder.endTime, env.now());
    // Duration runs from the session's start time, taken before the countdown, to the moment of
    // the call.
    EXPECT_DOUBLE_EQ(placeholder.totalDuration, env.now() - sessionStart);
    EXPECT_FALSE(workout->result().get());
    EXPECT_TRUE(watchMessages.empty());  // not a watch workout
    EXPECT_EQ(linesWith("OrvexWorkout.finish(save: true) called").size(), 1u);

    env.runUntilIdle();
    const auto published = workout->result().get();
    ASSERT_TRUE(published);
    EXPECT_EQ(published->totalRepsCompleted, 4);
    EXPECT_TRUE(workout->isCompleted());
    // After a result is published, finish() returns that one and no longer builds a placeholder.
    EXPECT_EQ(workout->finish(true), *published);  // an earlier report is returned unchanged
}

// The first message leaves inside finish() with a null result; the second follows once the engine
// has reported. The receiver therefore gets two endings for one workout, and their order matters.
TEST_F(WorkoutObjectTest, FinishOnAWatchWorkoutSendsTwoWorkoutEndMessagesInOrder) {
    readyWatch();
    for (bool save : {false, true}) {
        SCOPED_TRACE(save ? "saved" : "not saved");
        watchMessages.clear();
        auto workout = makeWorkout(makeConfig(DeviceType::watch, 3, 10, 30, 3));
        workout->finish(save);
        ASSERT_EQ(watchMessages.size(), 1u);  // at once
        EXPECT_EQ(json::dump(watchMessages[0]), R"({"event":"workoutEnded","result":null})");
        env.runUntilIdle();
        std::vector<Json> ends;
        for (const auto& m : watchMessages) {
            // Other events may be sent in between, so only the endings are collected. The default
            // string covers a message without an event key.
            if (m.value("event", std::string()) == "workoutEnded") ends.push_back(m);
        }
        ASSERT_EQ(ends.size(), 2u);
        if (save) {
            // The workout was never started, so a saved ending carries a summary with 0 completed
            // sets.
            ASSERT_TRUE(ends[1].contains("result") && ends[1]["result"].is_object());
            EXPECT_EQ(ends[1]["result"]["completedSets"], 0);
            EXPECT_TRUE(ends[1]["result"]["duration"].is_number_float());
        } else {
            // Without saving, the second ending has no result key at all, unlike the first one,
            // where the key is present with null.
            EXPECT_EQ(json::dump(ends[1]), R"({"event":"workoutEnded"})");
        }
    }
}

}  // namespace
}  // namespace orvex::workouttest
