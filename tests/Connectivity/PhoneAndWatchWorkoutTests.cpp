// A workout the phone's host drives through the facade while the watch counts: both ends over
// the in-process link, on virtual time.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "support/DeviceTestLog.hpp"
#include "OrvexKit/LaunchWatchAndStart.hpp"
#include "OrvexKit/Orvex.hpp"
#include "Simulation/SimulatedWatchPair.hpp"

namespace orvex {
namespace {

using testing::SimulatedWatchPair;

struct PhoneAndWatch : ::testing::Test {
    TestEnvironment env;
    testing::LogCapture log;
    SimulatedWatchPair pair{env};
    std::shared_ptr<WatchWorkoutSessionManager> watch = pair.watch();
    std::shared_ptr<OrvexWorkout> workout =
        Orvex::createWorkout(WorkoutConfig(WorkoutType::squat, 2, 2, 30, 3, true, DeviceType::watch));

    // The host starts on the phone, the watch's user on the watch; both end up lifting set 1.
    void startLifting() {
        launchWatchAndStart(workout);
        pair.settle(2.0);
        watch->startWorkout();
        pair.settle(6.0);
        ASSERT_EQ(watch->workoutState.get(), WorkoutState::active());
        ASSERT_EQ(workout->state().get(), WorkoutState::active());
    }
    // The watch counts the set to its target of 2; the phone completes it and both rest.
    void restAfterSet1() {
        for (int64_t count : {1, 2}) pair.watchLink()->sendSimpleEvent("watchRepDetected", Json{{"count", count}});
        pair.settle(0.5);
        ASSERT_TRUE(workout->state().get().is<WorkoutState::Resting>());
        ASSERT_TRUE(watch->workoutState.get().is<WorkoutState::Resting>());
    }
};

TEST_F(PhoneAndWatch, APhoneRestChangeMovesTheWatchsRest) {
    struct Case {
        const char* name;
        std::function<void(OrvexWorkout&, PhoneAndWatch&)> change;
        int64_t total;
    };
    const Case cases[] = {
        {"extended", [](OrvexWorkout& w, PhoneAndWatch& t) { t.pair.settle(5.0); w.extendRest(15); }, 45},
        {"shortened", [](OrvexWorkout& w, PhoneAndWatch& t) { t.pair.settle(5.0); w.extendRest(-20); }, 10},
        {"new length", [](OrvexWorkout& w, PhoneAndWatch& t) { t.pair.settle(5.0); w.setRestDuration(45); }, 45},
        {"paused, then extended",
         [](OrvexWorkout& w, PhoneAndWatch& t) {
             t.pair.settle(2.0);
             w.pause();
             t.pair.settle(3.0);
             ASSERT_TRUE(t.watch->restTimerState.get()->isPaused);
             w.extendRest(15);
         },
         45},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startLifting();
        restAfterSet1();
        c.change(*workout, *this);
        pair.settle(0.5);
        ASSERT_TRUE(watch->restTimerState.get());
        EXPECT_FALSE(watch->restTimerState.get()->isPaused);
        const WorkoutState changed = watch->workoutState.get();
        ASSERT_TRUE(changed.is<WorkoutState::Resting>());
        EXPECT_EQ(std::get<WorkoutState::Resting>(changed.value).total, c.total);
        // Second by second the watch rests while the phone does, showing the same time left,
        // and lifts again once the phone's rest is over.
        bool phoneRested = true;
        for (int step = 0; step < 60 && phoneRested; ++step) {
            pair.settle(1.0);
            const auto phoneLeft = workout->restTimeRemaining().get();
            phoneRested = workout->state().get().is<WorkoutState::Resting>();
            if (!phoneRested) break;
            // The phone ends its rest on its one-second tick, the watch on its tenth of a second.
            if (phoneLeft.value_or(0) <= 1) continue;
            const WorkoutState onWatch = watch->workoutState.get();
            const auto* resting = std::get_if<WorkoutState::Resting>(&onWatch.value);
            ASSERT_TRUE(resting) << "the watch stopped resting " << phoneLeft.value_or(-1) << " s before the phone";
            EXPECT_LE(std::abs(resting->remaining - *phoneLeft), 1) << "step " << step;
        }
        pair.settle(1.0);
        EXPECT_EQ(workout->state().get(), WorkoutState::active());
        EXPECT_EQ(watch->workoutState.get(), WorkoutState::active());
        workout->finish(false);
        watch->finishWorkout(false);
        pair.settle();
    }
}

// The watch's pause reaches the phone late, by a retry after a lost send; the phone's answer to
// it must not pause the watch again once its user has lifted again.
TEST_F(PhoneAndWatch, ALatePauseOfTheWatchDoesNotPauseItAgainAfterItLifted) {
    struct Case {
        const char* name;
        int lostSends;  // on the mirrored session: the pause only, or the pause and the lift
    };
    for (const Case& c : {Case{"lift first", 1}, Case{"pause first", 2}}) {
        SCOPED_TRACE(c.name);
        startLifting();
        for (int i = 0; i < c.lostSends; ++i) pair.link()->injectFault(LinkCarrier::healthData, LinkFault::drop);
        watch->pauseWorkout();
        pair.settle(1.0);
        watch->resumeWorkout();
        pair.settle(20.0);
        EXPECT_EQ(watch->workoutState.get(), WorkoutState::active());
        EXPECT_EQ(workout->state().get(), WorkoutState::active());
        workout->finish(false);
        watch->finishWorkout(false);
        pair.settle();
    }
}

// A phone event whose sends on the mirrored session and as a message both fail, or whose
// message arrived without its answer, still reaches the watch, once.
TEST_F(PhoneAndWatch, APhoneEventLostOnBothInteractiveCarriersArrivesOnce) {
    startLifting();
    for (LinkFault messageFault : {LinkFault::drop, LinkFault::replyLost}) {
        SCOPED_TRACE(std::string(linkFaultName(messageFault)));
        const size_t before = log.count("🔴 DEBUG WATCH: Received start command - restarting motion capture after rest");
        pair.link()->injectFault(LinkCarrier::healthData, LinkFault::drop);
        pair.link()->injectFault(LinkCarrier::message, messageFault);
        pair.phone()->sendRawMessage(Json{{"event", "start"}});
        pair.settle(15.0);
        EXPECT_EQ(log.count("🔴 DEBUG WATCH: Received start command - restarting motion capture after rest"), before + 1);
    }
}

// A launch whose typed message is lost still brings the watch's ready answer in time.
TEST(PhoneLaunchOnAFaultyLink, ALostLaunchMessageIsQueuedAndAnswered) {
    TestEnvironment env;
    SimulatedWatchPair pair(env);
    std::optional<bool> launched;
    pair.link()->injectFault(LinkCarrier::messageData, LinkFault::drop);
    pair.phone()->launchWatchApp([&](const std::optional<PhoneLinkFailure>& failure) { launched = !failure; });
    pair.settle(15.0);
    EXPECT_EQ(launched, std::optional<bool>(true));
}

}  // namespace
}  // namespace orvex
