/*
 * Follows the phone's workout view model through its life: the texts for each state, start, exit,
 * close, device selection and refused permissions. The tests call the model as a screen would, and
 * the engine's answers come back through the event queue, so most steps are followed by
 * env.runUntilIdle() before anything is read. What the model asks of its host is collected as
 * strings in host, such as "completion 2" or "dismiss", and the order and number of these strings
 * are checked as well. Simulated headphones and motion permission decide whether a start is
 * accepted.
 */
#include <gtest/gtest.h>

#include "Platform/Devices/AppServices.hpp"
#include "UI/ViewModelTestSupport.hpp"

using namespace orvex;
using namespace orvex::enginetest;
using namespace orvex::uitest;


TEST_F(ViewModelTest, StatusAndPrimaryButtonFollowTheSessionAndDevice) {
    struct Case {
        WorkoutState state;
        const char* status;
        const char* phoneButton;
        const char* watchButton;
    };
    // Only the two titles that start something name the watch; in the other states both device
    // columns agree. Communicating and cancelled have an empty title because there is nothing to
    // press.
    const Case cases[] = {
        {WorkoutState::countdown(10), "Starting in 10...", "End Workout", "End Workout"},
        {WorkoutState::resting(20, 30), "Rest Time", "End Workout", "End Workout"},
        {WorkoutState::ready(), "Ready to Start", "Start Workout", "Start Workout on Watch"},
        {WorkoutState::communicating(), "Connecting...", "", ""},
        {WorkoutState::active(), "Lifting", "Pause", "Pause"},
        {WorkoutState::paused(), "Paused", "Resume", "Resume"},
        {WorkoutState::readyToLift(), "Ready for Next Set", "Start Next Set", "Start Next Set on Watch"},
        {WorkoutState::completed(), "Completed!", "Close", "Close"},
        {WorkoutState::cancelled(), "Cancelled", "", ""},
    };
    auto model = makeModel(makeConfig(DeviceType::airpods, 3, 10, 30, 3));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state.description());
        for (DeviceType device : {DeviceType::airpods, DeviceType::none, DeviceType::watch}) {
            // A copy of the session is altered and handed to the model's engine callback directly.
            // Each state can then be tested with each device without driving the engine there, and
            // the engine's own session stays as it was.
            WorkoutSession session = model->engine()->session();
            session.config.deviceType = device;
            session.state = c.state;
            model->workoutEngineDidUpdateSession(*model->engine(), session);
            env.runUntilIdle();
            EXPECT_EQ(model->statusText(), c.status);
            // Having no device counts as the phone: it gets the same title as AirPods.
            EXPECT_EQ(model->primaryButtonTitle(), device == DeviceType::watch ? c.watchButton : c.phoneButton);
        }
    }
}

TEST_F(ViewModelTest, StartsFromTheEngineAndKeepsTheDeviceAwakeWhileItLives) {
    auto model = airPodsModel();
    EXPECT_TRUE(model->session().get().state.is<WorkoutState::Ready>());
    EXPECT_EQ(model->deviceStatus().get(), "Checking devices...");
    EXPECT_TRUE(model->isAtWorkoutStart());
    EXPECT_TRUE(AppServices::shared()->isIdleTimerDisabled());
    EXPECT_TRUE(logged("📱 Not Watch device, skipping auto-launch"));

    int changes = 0;
    // The token is held until the end of the test so that the subscription covers the start. The
    // later check asks only for some change, not for an exact number of notices.
    Subscription token = model->objectWillChange().subscribe([&] { ++changes; });
    model->startWorkout();
    env.runUntilIdle();
    EXPECT_EQ(state(*model), WorkoutState::countdown(3));
    EXPECT_GT(changes, 0);

    // A notice the engine posted before the model went finds no model.
    model->requestExit();
    // The model is dropped before the queue runs. With the order reversed the host would receive a
    // completion, as the next test shows for the same exit.
    model.reset();
    env.runUntilIdle();
    EXPECT_TRUE(host.empty());
    // The idle timer is tied to the model's lifetime, so the device may sleep again once the model
    // is destroyed.
    EXPECT_FALSE(AppServices::shared()->isIdleTimerDisabled());
}

TEST_F(ViewModelTest, ExitAtTheStartEndsWithoutResultAndLaterAsksFirst) {
    auto model = airPodsModel();
    model->startWorkout();
    env.runUntilIdle();
    model->requestExit();
    env.runUntilIdle();
    // The countdown still counts as the start of the workout. There is no repetition to lose, so
    // the exit goes through without a question and the completion carries no result.
    EXPECT_FALSE(model->showExitConfirmation().get());
    EXPECT_EQ(host, std::vector<std::string>{"completion none"});

    host.clear();
    auto active = activeModel();
    // One repetition is enough to leave the start, and from here on an exit has to be confirmed.
    rep(*active->engine());
    env.runUntilIdle();
    ASSERT_FALSE(active->isAtWorkoutStart());
    active->requestExit();
    env.runUntilIdle();
    EXPECT_TRUE(active->showExitConfirmation().get());
    // Asking to exit pauses the workout while the question is open. Cancelling has to undo that
    // pause as well as hide the question, and the host must hear nothing of it.
    EXPECT_EQ(state(*active), WorkoutState::paused());
    active->cancelExit();
    env.runUntilIdle();
    EXPECT_FALSE(active->showExitConfirmation().get());
    EXPECT_FALSE(state(*active).is<WorkoutState::Paused>());
    EXPECT_TRUE(host.empty());

    active->requestExit();
    // Confirming follows the request at once, without running the queue between them, and must
    // still work. The argument true keeps the result, here the single repetition.
    active->confirmExit(true);
    env.runUntilIdle();
    EXPECT_FALSE(active->showExitConfirmation().get());
    EXPECT_EQ(host, std::vector<std::string>{"completion 1"});
}

TEST_F(ViewModelTest, CloseEndsWithSavingUntilCompletedThenOnlyAsksToDismiss) {
    auto model = activeModel();
    rep(*model->engine(), 2);
    model->closeWorkout();
    env.runUntilIdle();
    ASSERT_TRUE(state(*model).is<WorkoutState::Completed>());
    // The first close ends the workout and delivers the two repetitions, but it does not yet ask
    // to dismiss.
    EXPECT_EQ(host, std::vector<std::string>{"completion 2"});
    model->closeWorkout();
    env.runUntilIdle();
    // The second close finds the workout completed, so it adds a dismissal and must not deliver
    // the result again.
    EXPECT_EQ(host, (std::vector<std::string>{"completion 2", "dismiss"}));

    host.clear();
    auto noDismiss = makeModel(makeConfig(DeviceType::airpods, 1, 5, 30, 3), false);
    noDismiss->closeWorkout();
    env.runUntilIdle();
    ASSERT_TRUE(state(*noDismiss).is<WorkoutState::Completed>());
    // Drops the completion from the first close, so that what follows shows only whether a
    // dismissal is reported. This model was made with false as the second argument, and neither
    // call may reach the host.
    host.clear();
    noDismiss->closeWorkout();
    noDismiss->dismissWorkout();
    env.runUntilIdle();
    EXPECT_TRUE(host.empty());
}

TEST_F(ViewModelTest, AirPodsAreSelectedOnlyWhenInTheEars) {
    // The AirPods are connected but not worn, which is not enough to select them: the device stays
    // none and the error is raised.
    connectAirPods(false);
    auto model = makeModel(makeConfig(DeviceType::none, 1, 5, 30, 3));
    model->selectAirPodsDevice();
    env.runUntilIdle();
    EXPECT_EQ(model->session().get().config.deviceType, DeviceType::none);
    EXPECT_TRUE(model->hasAirPodsError().get());
    EXPECT_EQ(model->airPodsErrorMessage().get(),
              "Put your AirPods Pro or AirPods Max in your ears to start your workout.");

    SimulatedHeadphones::shared()->putInEars();
    env.runUntilIdle();
    // Putting them in does not repeat the refused choice. The user has to select the device again.
    model->selectAirPodsDevice();
    env.runUntilIdle();
    EXPECT_EQ(model->session().get().config.deviceType, DeviceType::airpods);
    EXPECT_TRUE(model->hasAirPodsError().get());  // until the prompt clears it
    model->clearAirPodsError();
    EXPECT_FALSE(model->hasAirPodsError().get());
    EXPECT_EQ(model->airPodsErrorMessage().get(), "");
}

// The permission flag drops once the refused step can be retried: the workout moved to
// another state, reported ready, or the refused device became usable.
TEST_F(ViewModelTest, PermissionFlagDropsOnceTheRefusedStepCanBeRetried) {
    // Each case runs in three steps: refuse leaves the flag set, stillFlagged makes a change that
    // must not clear it, and retry makes one that must. The state in after is where the workout
    // stands at the end.
    struct Case {
        const char* name;
        std::function<std::shared_ptr<WorkoutViewModel>()> refuse;  // ends flagged
        std::function<void(WorkoutViewModel&)> stillFlagged;        // changes that keep the flag
        std::function<void(WorkoutViewModel&)> retry;               // then clears it
        WorkoutState after;
    };
    const Case cases[] = {
        {"refused start, then a granted start",
         [&] {
             SimulatedMotionActivity::shared()->setAuthorizationStatus(MotionAuthorizationStatus::denied);
             auto m = airPodsModel();
             m->startWorkout();
             return m;
         },
         [&](WorkoutViewModel&) {},
         [&](WorkoutViewModel& m) {
             // Grants the permission again for this case and for those after it, which share the
             // same simulated device and must be refused for their own reasons.
             SimulatedMotionActivity::shared()->setAuthorizationStatus(MotionAuthorizationStatus::authorized);
             m.startWorkout();
         },
         WorkoutState::countdown(3)},
        {"refused start, then ready again",
         [&] {
             connectAirPods(false);
             auto m = makeModel(makeConfig(DeviceType::airpods, 2, 5, 30, 3));
             m->startWorkout();
             return m;
         },
         [&](WorkoutViewModel&) {},
         [&](WorkoutViewModel& m) { m.resetWorkoutState(); },
         WorkoutState::ready()},
        {"refused resume, AirPods back in",
         [&] {
             // The workout is paused before the AirPods come out, and the queue is run so that
             // their removal is known when the resume is tried. It is then the resume that is
             // refused, not the set that is interrupted.
             auto m = activeModel();
             m->pauseWorkout();
             SimulatedHeadphones::shared()->takeOutOfEars();
             env.runUntilIdle();
             m->resumeWorkout();
             return m;
         },
         [&](WorkoutViewModel& m) {
             // AirPods are already the selected device, so the session is reported again while the
             // workout stays paused. A flag that dropped on any session report would fail here.
             m.updateSelectedDevice(DeviceType::airpods);  // a session report in the same state
         },
         [&](WorkoutViewModel& m) {
             SimulatedHeadphones::shared()->putInEars();
             env.runUntilIdle();
             m.resumeWorkout();
         },
         WorkoutState::countdown(3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host.clear();
        auto model = c.refuse();
        env.runUntilIdle();
        ASSERT_TRUE(model->hasPermissionError().get());
        // One refusal must produce exactly one notice to the host, even if several session updates
        // arrive with it.
        ASSERT_EQ(host.size(), 1u);
        // Searching backwards from position 0 can only match at the start, so this tests for a
        // prefix.
        EXPECT_EQ(host[0].rfind("permission ", 0), 0u);
        EXPECT_NE(model->deviceStatus().get(), "Ready to start");
        c.stillFlagged(*model);
        env.runUntilIdle();
        EXPECT_TRUE(model->hasPermissionError().get());

        c.retry(*model);
        env.runUntilIdle();
        EXPECT_FALSE(model->hasPermissionError().get());
        EXPECT_EQ(model->deviceStatus().get(), "Ready to start");
        EXPECT_EQ(state(*model), c.after);
    }
}
