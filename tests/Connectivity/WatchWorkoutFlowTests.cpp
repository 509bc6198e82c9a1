// The watch workout over the in-process link: the start, countdowns with haptics, the set's
// capture, its end and file, pause and resume, and what repeated or late link traffic does.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "support/DeviceTestLog.hpp"
#include "Platform/Devices/WatchDevice.hpp"
#include "Platform/Devices/WatchMotion.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Simulation/SimulatedWatchPair.hpp"
#include "Simulation/WristMotionGenerator.hpp"

namespace orvex {
namespace {

using testing::LogCapture;
using testing::SimulatedWatchPair;
using testing::WristExercise;
using testing::WristMotionGenerator;
using testing::WristPosture;

struct WatchWorkout : ::testing::Test {
    TestEnvironment env;
    LogCapture log;
    SimulatedWatchPair pair{env};
    std::shared_ptr<WatchWorkoutSessionManager> watch = pair.watch();
    int64_t version = 100;

    void configure(int64_t reps, int64_t countdown = 3, int64_t sets = 3) {
        pair.phone()->sendVersionedConfigEvent(
            VersionedConfig(++version, WorkoutConfig(WorkoutType::squat, sets, reps, 30, countdown, true, DeviceType::watch)));
        pair.settle(1.0);
    }
    // Start on the watch; the handshake, the countdown and the configuration wait all pass.
    void startLifting() {
        watch->startWorkout();
        pair.settle(6.0);
        ASSERT_EQ(watch->workoutState.get(), WorkoutState::active());
    }
    void phoneSays(const Json& event, double settle = 0.5) {
        pair.phone()->sendRawMessage(event);
        pair.settle(settle);
    }
    std::vector<WristSample> squats(int64_t n) {
        WristMotionGenerator::Options options = WristMotionGenerator::realistic(3);
        WristMotionGenerator g(options);
        testing::RepStyle style;
        style.period = 2.5;
        g.hold(1.0).reps(WristExercise::squat, n, style).hold(1.0);
        return g.samples();
    }
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (const auto& e : pair.phoneEvents) {
            if (e.rfind("watchSetCSV", 0) == 0) out.push_back(e);
        }
        return out;
    }
    std::vector<std::string> named(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& e : pair.phoneEvents) {
            if (e.rfind(prefix, 0) == 0) out.push_back(e);
        }
        return out;
    }
    // The set index of each file the phone received, in arrival order.
    std::vector<int64_t> fileIndexes() const {
        std::vector<int64_t> out;
        for (const auto& f : files()) out.push_back(std::stoll(f.substr(12)));
        return out;
    }
};

TEST_F(WatchWorkout, ACountdownPlaysAStartHapticPerSecondThenSuccessThenLifts) {
    struct Case {
        int64_t countdown;
        std::vector<WatchHapticType> haptics;
    };
    using H = WatchHapticType;
    for (const Case& c : {Case{3, {H::start, H::start, H::start, H::success}}, Case{0, {H::success}}}) {
        SCOPED_TRACE(c.countdown);
        configure(10, c.countdown);
        WatchDevice::current()->clearPlayedHaptics();
        pair.phoneEvents.clear();
        watch->startWorkout();
        EXPECT_EQ(watch->workoutState.get(), WorkoutState::communicating());
        pair.settle(static_cast<double>(c.countdown) + 1.0);
        EXPECT_EQ(WatchDevice::current()->playedHaptics(), c.haptics);
        EXPECT_EQ(watch->workoutState.get(), WorkoutState::active());
        EXPECT_EQ(named("lifting").size(), 1u);
        EXPECT_EQ(named("workoutStarting").size(), 1u);
        watch->finishWorkout(false);
        pair.settle();
    }
}

TEST_F(WatchWorkout, AStartHandshakeThatFailsStillReachesThePhoneOnce) {
    // Lost on the way, or arrived with its answer lost: the phone learns of the start once.
    for (const LinkFault fault : {LinkFault::drop, LinkFault::replyLost}) {
        SCOPED_TRACE(std::string(linkFaultName(fault)));
        configure(10, 3);
        pair.phoneEvents.clear();
        LinkFaultPlan plan;
        if (fault == LinkFault::drop) plan[LinkCarrier::message].drop = 1.0;
        if (fault == LinkFault::replyLost) plan[LinkCarrier::message].replyLost = 1.0;
        pair.link()->setFaultPlan(plan);
        watch->startWorkout();
        pair.settle(12.0);
        EXPECT_EQ(named("workoutStarting").size(), 1u);
        EXPECT_EQ(watch->workoutState.get(), WorkoutState::active());
        pair.link()->setFaultPlan(LinkFaultPlan{});
        watch->finishWorkout(false);
        pair.settle();
    }
}

TEST_F(WatchWorkout, AFinishOrResetDuringTheCountdownStopsIt) {
    struct Case {
        const char* name;
        std::function<void(WatchWorkout&)> interrupt;
        WorkoutState after;
    };
    const std::vector<Case> cases{
        {"discard", [](WatchWorkout& t) { t.watch->finishWorkout(false); }, WorkoutState::ready()},
        {"save", [](WatchWorkout& t) { t.watch->finishWorkout(true); }, WorkoutState::completed()},
        {"resetState", [](WatchWorkout& t) { t.phoneSays(Json{{"event", "resetState"}}, 0.1); }, WorkoutState::ready()},
        {"final review", [](WatchWorkout& t) { t.phoneSays(Json{{"event", "reviewResolved"}, {"setIndex", 1}, {"isFinal", true}}, 0.1); },
         WorkoutState::completed()},
    };
    configure(10, 3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        watch->startWorkout();
        pair.settle(1.0);
        ASSERT_TRUE(watch->workoutState.get().is<WorkoutState::Countdown>());
        pair.phoneEvents.clear();
        c.interrupt(*this);
        pair.settle(5.0);
        EXPECT_EQ(watch->workoutState.get(), c.after);
        EXPECT_TRUE(named("lifting").empty());
        EXPECT_EQ(SimulatedWatchMotion::shared()->activeStreams(), 0u);
        watch->resetToReady();
    }
}

TEST_F(WatchWorkout, ASetCountedToItsTargetOpensTheWindowAndEndsOnce) {
    configure(5);
    startLifting();
    pair.feedWrist(squats(6));
    ASSERT_EQ(watch->currentSetRepsCompleted.get(), 5);
    pair.phoneEvents.clear();
    phoneSays(Json{{"event", "finished"}});
    EXPECT_EQ(pair.watchLink()->pendingWindows(), 1u);
    EXPECT_TRUE(files().empty());
    // The end of the workout 4 s into the window does not end the set again.
    pair.settle(3.5);
    phoneSays(Json{{"event", "workoutEnded"}, {"result", Json::object()}});
    EXPECT_EQ(pair.watchLink()->pendingWindows(), 1u);
    EXPECT_TRUE(log.containing("already ended, its window runs"));
    pair.settle(15.0);
    ASSERT_EQ(files().size(), 1u);
    EXPECT_EQ(fileIndexes(), std::vector<int64_t>{1});
    EXPECT_NE(files()[0].find(" squat "), std::string::npos);
    EXPECT_EQ(watch->workoutState.get(), WorkoutState::completed());
}

TEST_F(WatchWorkout, APausedSetGoesOnWithItsDetectorAndRecorder) {
    configure(10);
    startLifting();
    const auto first = squats(5);
    pair.feedWrist(first);
    const int64_t before = watch->currentSetRepsCompleted.get();
    ASSERT_GE(before, 4);
    watch->pauseWorkout();
    pair.settle(2.0);
    watch->resumeWorkout();
    pair.settle(4.0);
    ASSERT_EQ(watch->workoutState.get(), WorkoutState::active());
    EXPECT_EQ(pair.watchLink()->captureSetIndex(), 1);
    const auto second = squats(5);
    pair.feedWrist(second);
    // The count goes on from where the pause left it.
    EXPECT_GE(watch->currentSetRepsCompleted.get(), before + 4);
    EXPECT_EQ(named("watchRepDetected 1").size(), 1u);
    watch->endSetEarly();
    pair.settle();
    ASSERT_EQ(files().size(), 1u);
    // Both parts are in the file: its size exceeds one part's rows by far.
    const int64_t bytes = std::stoll(files()[0].substr(files()[0].find(' ', 12) + 1));
    EXPECT_GT(bytes, static_cast<int64_t>(first.size() + second.size()) * 100);
}

TEST_F(WatchWorkout, FileIndexesFollowTheSetsNotTheFlushes) {
    configure(5);
    startLifting();
    // Set 1: no sample recorded; its window ends with nothing to send.
    phoneSays(Json{{"event", "finished"}});
    pair.settle(13.0);
    EXPECT_TRUE(files().empty());
    // Set 2 counted to its target, set 3 ended early inside set 2's window.
    phoneSays(Json{{"event", "setCompleted"}, {"set", 1}});
    pair.watchLink()->startMotionCapture();
    pair.feedWrist(squats(6));
    phoneSays(Json{{"event", "finished"}});
    phoneSays(Json{{"event", "setCompleted"}, {"set", 2}});
    pair.watchLink()->startMotionCapture();
    pair.feedWrist(squats(1));
    pair.watchLink()->endSetAndTransferCSV(true);
    pair.settle(15.0);
    EXPECT_EQ(fileIndexes(), (std::vector<int64_t>{3, 2}));
    EXPECT_TRUE(log.containing("late flush"));
}

TEST_F(WatchWorkout, RepeatedOrLateLinkTrafficAppliesOnce) {
    configure(10);
    startLifting();
    pair.feedWrist(squats(3));
    const int64_t counted = watch->currentSetRepsCompleted.get();
    ASSERT_GT(counted, 0);
    // A duplicated "start" must not throw the set's samples away.
    // (The phone sends on the mirrored workout session while it runs.)
    ASSERT_TRUE(pair.phone()->mirroredSession());
    pair.link()->injectFault(LinkCarrier::healthData, LinkFault::duplicate);
    phoneSays(Json{{"event", "start"}}, 2.0);
    EXPECT_EQ(log.count("🔴 DEBUG WATCH: Received start command - restarting motion capture after rest"), 1u);
    EXPECT_TRUE(log.containing("phone message already applied"));

    // The phone completes set 1; a count of set 1 still in flight is not added to set 2.
    phoneSays(Json{{"event", "setCompleted"}, {"set", 1}});
    pair.phoneEvents.clear();
    pair.watchLink()->sendSimpleEvent("watchRepDetected", Json{{"count", 4}, {"set", 1}});
    pair.watchLink()->sendSimpleEvent("watchRepDetected", Json{{"count", 1}, {"set", 2}});
    pair.settle(2.0);
    EXPECT_EQ(named("watchRepDetected"), std::vector<std::string>{"watchRepDetected 1"});

    // A rest pause older than the resume applied is stale, on the watch and on the phone.
    const double now = Clock::now().timeIntervalSince1970();
    phoneSays(Json{{"event", "restTimerStarted"}, {"startTimestamp", now}, {"duration", 30.0}, {"autoStartLift", true}});
    phoneSays(Json{{"event", "restTimerResumed"}, {"resumeTimestamp", now + 0.4}, {"remainingTime", 29.5}});
    phoneSays(Json{{"event", "restTimerPaused"}, {"pauseTimestamp", now + 0.2}, {"remainingTime", 29.8}});
    ASSERT_TRUE(watch->restTimerState.get());
    EXPECT_FALSE(watch->restTimerState.get()->isPaused);
    pair.phoneEvents.clear();
    watch->sendEventToPhone("resumeRestTimer", Json{{"resumeTimeStamp", now + 2.0}});
    pair.settle(1.0);
    watch->sendEventToPhone("pauseRestTimer", Json{{"pauseTimeStamp", now + 1.0}});
    pair.settle(1.0);
    ASSERT_EQ(pair.phoneEvents.size(), 1u);
    EXPECT_EQ(pair.phoneEvents[0].rfind("resumeRestTimer", 0), 0u);
}

// The user ends a set early while the phone has not heard of its last repetitions (they are
// slow, or a reordered copy comes after the end): the end carries the count, which the phone
// credits to the set first. An end of a set the phone has completed comes too late.
TEST_F(WatchWorkout, ASetEndedEarlyOnTheWatchCarriesItsCountToThePhone) {
    configure(10);
    startLifting();
    pair.feedWrist(squats(3));
    const int64_t counted = watch->currentSetRepsCompleted.get();
    ASSERT_GT(counted, 0);
    pair.phoneEvents.clear();
    watch->endSetEarly();
    pair.settle(2.0);
    EXPECT_EQ(named("watchRepDetected"), std::vector<std::string>{"watchRepDetected " + std::to_string(counted)});
    EXPECT_EQ(pair.phoneEvents.back(), "endSetEarly");

    phoneSays(Json{{"event", "setCompleted"}, {"set", 1}});
    pair.phoneEvents.clear();
    watch->sendEventToPhone("endSetEarly", Json{{"count", 8}, {"set", 1}});
    watch->sendEventToPhone("endSetEarly", Json{{"count", 0}, {"set", 2}});
    pair.settle(2.0);
    EXPECT_EQ(pair.phoneEvents, std::vector<std::string>{"endSetEarly"});
    EXPECT_TRUE(log.has("🔴 DEBUG PHONE: Watch ended completed set 1 — ignoring"));
}

// An event whose mirrored-session send fails goes by its fallback before the next one leaves.
TEST_F(WatchWorkout, EventsLeaveInOrderAlsoWhenTheMirroredSessionLosesOne) {
    configure(10);
    watch->startWorkoutSession();
    pair.settle(1.0);
    ASSERT_TRUE(pair.phone()->mirroredSession());
    pair.phoneEvents.clear();
    log.clear();
    pair.link()->injectFault(LinkCarrier::healthData, LinkFault::drop);
    watch->incrementRep();
    watch->decrementRep();
    watch->incrementRep();
    pair.settle();
    EXPECT_EQ(pair.phoneEvents, (std::vector<std::string>{"incrementRep", "decrementRep", "incrementRep"}));
    EXPECT_EQ(log.containing("🔴 DEBUG WATCH: HealthKit event send failed, falling back to WC: "), 1u);
}

// The phone's count names its set; one that arrives after the set changed is not this set's.
TEST_F(WatchWorkout, APhoneCountForAnotherSetChangesNothing) {
    configure(10);
    startLifting();
    phoneSays(Json{{"event", "repCompleted"}, {"rep", 2}, {"inSet", 1}});
    EXPECT_EQ(watch->currentSetRepsCompleted.get(), 2);
    phoneSays(Json{{"event", "setCompleted"}, {"set", 1}});
    phoneSays(Json{{"event", "repCompleted"}, {"rep", 8}, {"inSet", 1}});
    EXPECT_EQ(watch->currentSetRepsCompleted.get(), 0);
    EXPECT_TRUE(log.has("🔴 DEBUG WATCH: repCompleted 8 for set 1 while in set 2 — ignoring"));
    phoneSays(Json{{"event", "repCompleted"}, {"rep", 3}, {"inSet", 2}});
    EXPECT_EQ(watch->currentSetRepsCompleted.get(), 3);
    // Without a set (an older phone) the count is the current set's.
    phoneSays(Json{{"event", "repCompleted"}, {"rep", 4}});
    EXPECT_EQ(watch->currentSetRepsCompleted.get(), 4);
}

// After a finished workout the phone drops counts of its completed sets as late; whatever
// starts the next workout from the phone forgets them.
TEST_F(WatchWorkout, EveryStartOfANewWorkoutFromThePhoneForgetsTheCompletedSets) {
    const WorkoutConfig config(WorkoutType::squat, 3, 10, 30, 3, true, DeviceType::watch);
    const std::vector<std::pair<const char*, std::function<void()>>> starts{
        {"the screen's start message",
         [&] {
             pair.phone()->sendRawMessage(
                 Json{{"type", "event"},
                      {"payload", Json{{"eventType", "workoutStarted"}, {"config", Json{{"workoutType", "squat"}}}}}});
         }},
        {"a start on the watch", [&] { pair.phone()->startWorkoutOnWatch(config, nullptr); }},
    };
    for (const auto& [name, start] : starts) {
        SCOPED_TRACE(name);
        phoneSays(Json{{"event", "setCompleted"}, {"set", 3}});
        start();
        pair.settle(2.0);
        pair.phoneEvents.clear();
        pair.watchLink()->sendSimpleEvent("watchRepDetected", Json{{"count", 1}, {"set", 1}});
        pair.settle(2.0);
        EXPECT_EQ(named("watchRepDetected"), std::vector<std::string>{"watchRepDetected 1"});
    }
}

TEST_F(WatchWorkout, BadNumbersFromThePhoneAreIgnoredOrSaturated) {
    configure(10);
    const double inf = std::numeric_limits<double>::infinity();
    phoneSays(Json{{"event", "startRest"}, {"timerSeconds", inf}});
    EXPECT_EQ(watch->workoutState.get(), WorkoutState::ready());
    EXPECT_TRUE(log.containing("with a non-finite timerSeconds"));
    phoneSays(Json{{"event", "restTimerStarted"}, {"startTimestamp", std::nan("")}, {"duration", 30.0}, {"autoStartLift", true}});
    EXPECT_FALSE(watch->restTimerState.get());
    phoneSays(Json{{"event", "startRest"}, {"timerSeconds", 1e300}});
    EXPECT_EQ(watch->workoutState.get(), WorkoutState::resting(std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max()));
    phoneSays(Json{{"event", "restTimerSkipped"}});
    phoneSays(Json{{"event", "setCompleted"}, {"set", std::numeric_limits<int64_t>::max()}});
    EXPECT_EQ(watch->currentSetNumber.get(), std::numeric_limits<int64_t>::max());
    phoneSays(Json{{"event", "reviewRequested"}, {"setIndex", 1}, {"liveRepCount", 3}, {"deadlineEpoch", inf}});
    ASSERT_TRUE(watch->pendingSetReview.get());
    EXPECT_FALSE(watch->pendingSetReview.get()->deadline());
}

TEST(PhoneLaunch, OneWatchAnswerCompletesEveryWaitingLaunch) {
    TestEnvironment env;
    SimulatedWatchPair pair(env);
    std::vector<std::string> outcomes;
    auto record = [&](const char* name) {
        return [&outcomes, name](const std::optional<PhoneLinkFailure>& failure) {
            outcomes.push_back(std::string(name) + (failure ? " failed" : " ok"));
        };
    };
    pair.phone()->launchWatchApp(record("first display"));
    pair.phone()->startWorkoutOnWatch(WorkoutConfig(WorkoutType::squat, 3, 10, 60, 3, true, DeviceType::watch),
                                      record("start"));
    pair.settle();
    std::sort(outcomes.begin(), outcomes.end());
    EXPECT_EQ(outcomes, (std::vector<std::string>{"first display ok", "start ok"}));
}

}  // namespace
}  // namespace orvex
