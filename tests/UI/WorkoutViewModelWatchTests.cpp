/*
 * Covers the view model when the workout runs on the watch, with both ends of the link simulated
 * by SimulatedWatchPair. Creating a watch model wires the watch's events to its engine and
 * schedules the launch, after which fromWatch sends events over the link and the tests read the
 * engine's session, the host's strings and the log. Delivery takes simulated time, so sends are
 * followed by an advance of the clock or by pair.settle(). The later tests play whole workouts,
 * including the set file that travels beside the messages and a result that waits for a review.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "OrvexCore/DataCollection/DataCollectionManager.hpp"
#include "OrvexCore/DataCollection/RawSetUploader.hpp"
#include "OrvexCore/DataCollection/SDKBackendClient.hpp"
#include "Platform/Devices/AppServices.hpp"
#include "Platform/Foundation/Files.hpp"
#include "Platform/Link/LinkPair.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "UI/ViewModelTestSupport.hpp"
#include "Simulation/LoopbackBackend.hpp"
#include "Simulation/SimulatedWatchPair.hpp"

using namespace orvex;
using namespace orvex::enginetest;
using namespace orvex::uitest;

namespace {

class WatchViewModelTest : public ViewModelTest {
protected:
    // Two sets of three repetitions with five seconds of rest, the numbers on which the later
    // timing and totals depend. The flag is passed on to makeModel, and the test that sets up
    // DataCollectionManager::shared() needs it to be true.
    std::shared_ptr<WorkoutViewModel> watchModel(bool sharedCollection = false) {
        return makeModel(makeConfig(DeviceType::watch, 2, 3, 5, 3), true, sharedCollection);
    }
    // Index of the first log line holding `fragment`, or -1.
    long lineIndex(const std::string& fragment) const {
        // Returns a position and not just a yes or no, so that two lines can be compared for their
        // order.
        for (size_t i = 0; i < logLines.size(); ++i) {
            if (logLines[i].find(fragment) != std::string::npos) return static_cast<long>(i);
        }
        return -1;
    }
    // The watch reports `event` with `payload`, and it lands on the phone.
    void fromWatch(const std::string& event, Json payload = Json::object()) {
        // The event is sent from the watch's own link and not handed to the engine, so it takes
        // the full path. The second that passes is part of the call: three events in a row move
        // the clock by three seconds.
        pair.watchLink()->sendSimpleEvent(event, payload);
        env.advanceBy(1.0);
    }

    // Built from env, which belongs to the base class and therefore exists before this member and
    // outlives it.
    orvex::testing::SimulatedWatchPair pair{env};
};

}  // namespace

TEST_F(WatchViewModelTest, ShowingAWatchWorkoutWiresTheLinkThenStartsItOnTheWatchHalfASecondLater) {
    auto model = watchModel();
    const long wired = lineIndex("🔗 Connected all Watch event handlers to WorkoutEngine");
    ASSERT_GE(wired, 0);
    EXPECT_LT(lineIndex("🚀 Auto-launching Watch app (initial display)"), wired);
    // The wiring is finished while the start has not yet been sent, so an early answer from the
    // watch already finds the engine's handlers.
    EXPECT_EQ(lineIndex("Starting workout on Watch"), -1);

    // Checks both sides of the half second: nothing is sent at 0.49, and the configuration is out
    // at 0.50.
    env.advanceBy(0.49);
    EXPECT_FALSE(pair.phone()->lastSentConfig());
    env.advanceBy(0.01);
    ASSERT_TRUE(pair.phone()->lastSentConfig());
    EXPECT_EQ(pair.phone()->lastSentConfig()->config, model->session().get().config);
    pair.settle();
    EXPECT_FALSE(model->hasWatchAppError().get());

    // The watch's events now reach this engine, not the slots' earlier owner.
    fromWatch("incrementRep");
    EXPECT_EQ(model->engine()->session().currentSetRepsCompleted, 1);
    EXPECT_TRUE(pair.phoneEvents.empty() || pair.phoneEvents.back() != "incrementRep");
}

TEST_F(WatchViewModelTest, AnAirPodsWorkoutLeavesTheLinkAloneButStillAnnouncesItsStart) {
    connectAirPods();
    auto model = makeModel(makeConfig(DeviceType::airpods, 2, 3, 5, 3));
    EXPECT_TRUE(logged("📱 Not Watch device, skipping auto-launch"));
    fromWatch("incrementRep");
    // No watch handlers were wired for this model, so the event ends with the pair's own handlers,
    // the opposite of the watch case above.
    EXPECT_EQ(pair.phoneEvents.back(), "incrementRep");
    AppServices::shared()->simulateDidBecomeActive();
    env.runUntilIdle();
    EXPECT_FALSE(logged("App became active during Watch workout"));

    // The message is built from the configuration alone, so it can be checked without sending
    // anything. The comparison is between parsed values, which makes the order of the keys
    // irrelevant.
    const Json expected = json::parse(
        R"({"type":"event","payload":{"eventType":"workoutStarted","config":{"workoutType":"squat","sets":2,)"
        R"("reps":3,"restTime":5,"deviceType":"AirPods"}}})");
    EXPECT_EQ(WorkoutViewModel::workoutStartedMessage(model->session().get().config), expected);
}

TEST_F(WatchViewModelTest, AFailedLaunchRaisesTheWatchAppError) {
    struct Case {
        const char* name;
        std::function<void()> breakLink;
        std::string message;
        const char* line;
    };
    // A known launch error shows its own text to the user, while another error gets the "Failed to
    // launch Watch app: " prefix. The log lines differ in the same way, so each case also proves
    // which branch was taken.
    const Case cases[] = {
        {"the watch app is missing", [] { WatchSession::defaultSession()->setWatchAppInstalled(false); },
         WatchLaunchError{WatchLaunchError::Reason::watchAppNotInstalled}.localizedDescription(),
         "⌚ Failed to launch Watch app: "},
        {"the link is not activated",
         [] { WatchSession::defaultSession()->setActivationState(WatchSessionActivationState::notActivated); },
         "Failed to launch Watch app: " + LinkError{LinkError::Code::sessionNotActivated}.localizedDescription(),
         "⌚ Unexpected error launching Watch app: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logLines.clear();
        // The link has to be broken before the model exists, since creating it already schedules
        // the launch. Settling then takes the clock past the half-second delay.
        c.breakLink();
        auto model = watchModel();
        pair.settle();
        EXPECT_TRUE(model->hasWatchAppError().get());
        EXPECT_EQ(model->watchAppErrorMessage().get(), c.message);
        EXPECT_TRUE(logged(c.line));
        model->clearWatchAppError();
        EXPECT_FALSE(model->hasWatchAppError().get());
        EXPECT_EQ(model->watchAppErrorMessage().get(), "");
        // Both settings are restored whichever one was broken, because the session is shared by
        // the cases and the next must fail for its own reason alone.
        WatchSession::defaultSession()->setWatchAppInstalled(true);
        WatchSession::defaultSession()->setActivationState(WatchSessionActivationState::activated);
    }
}

TEST_F(WatchViewModelTest, TheWatchIsSelectedOnlyWithItsAppInstalled) {
    connectAirPods();
    auto model = makeModel(makeConfig(DeviceType::airpods, 2, 3, 5, 3));
    WatchSession::defaultSession()->setWatchAppInstalled(false);
    // Availability follows the session at once: it changes here and again below without an event
    // being run.
    EXPECT_FALSE(model->isWatchAvailable());
    model->selectWatchDevice();
    env.runUntilIdle();
    EXPECT_EQ(model->session().get().config.deviceType, DeviceType::airpods);
    EXPECT_TRUE(model->hasWatchAppError().get());
    EXPECT_EQ(model->watchAppErrorMessage().get(), model->watchAppChecker()->getMissingWatchAppMessage());

    WatchSession::defaultSession()->setWatchAppInstalled(true);
    EXPECT_TRUE(model->isWatchAvailable());
    model->selectWatchDevice();
    env.runUntilIdle();
    EXPECT_EQ(model->session().get().config.deviceType, DeviceType::watch);
    // A successful selection clears the watch error by itself. The AirPods error differs: it stays
    // until clearAirPodsError is called.
    EXPECT_FALSE(model->hasWatchAppError().get());
}

TEST_F(WatchViewModelTest, EngineMessagesReachTheWatchOnlyAsDictionaries) {
    auto model = watchModel();
    // A bare string is valid JSON but not a dictionary, so it is dropped before the line that
    // announces a send. The same word under a key goes through.
    model->workoutEngineShouldSendWatchMessage(*model->engine(), Json("finished"));
    EXPECT_FALSE(logged("Sending generic message to Watch"));
    model->workoutEngineShouldSendWatchMessage(*model->engine(), Json{{"event", "finished"}});
    EXPECT_TRUE(logged("🔴 DEBUG PHONE: Sending generic message to Watch: {\"event\":\"finished\"}"));
}

// The watch counts: its counts complete the sets, a rest pause it reports applies at the instant
// it names, its set files reach data collection, and becoming active again leaves it alone.
TEST_F(WatchViewModelTest, AWatchWorkoutCountsTheWatchsRepetitionsAndCollectsItsSets) {
    orvex::testing::LoopbackBackend backend("screen-key");
    // Set before the model is made, so that requests using the default address go to this local
    // backend.
    SDKBackendClient::setDefaultBaseURL(backend.baseURL());
    {
        auto collection = DataCollectionManager::shared();
        // The shared collection is changed under its own lock. The inner block releases the lock
        // before the model and the clock start to use the collection.
        std::lock_guard<RecursiveLock> guard(collection->lock);
        collection->serverEnabled = true;
        collection->deviceId = "device-1";
    }
    auto model = watchModel(true);
    pair.settle(2.0);
    model->startWorkout();
    pair.settle(2.0);
    ASSERT_EQ(model->engine()->session().state, WorkoutState::active());

    // The count is the running total of the set, not one repetition per message. Counts 1, 2 and 3
    // reach the target of three, and the workout goes into its rest.
    for (int64_t n = 1; n <= 3; ++n) fromWatch("watchRepDetected", Json{{"count", n}});
    ASSERT_TRUE(model->engine()->session().state.is<WorkoutState::Resting>());
    EXPECT_EQ(model->statusText(), "Rest Time");

    // Two seconds in the past, and the message needs time to arrive. The pause date must equal
    // this instant exactly, so using the time of arrival would fail.
    const double pausedAt = Clock::now().timeIntervalSince1970() - 2.0;
    fromWatch("pauseRestTimer", Json{{"pauseTimeStamp", pausedAt}});
    ASSERT_TRUE(model->engine()->restTimerState());
    EXPECT_TRUE(model->engine()->restTimerState()->isPaused);
    EXPECT_EQ(model->engine()->restTimerState()->pauseDate, Date::fromTimeIntervalSince1970(pausedAt));
    // The rest has to run again, or the second set would not start during the ten seconds below.
    fromWatch("resumeRestTimer", Json{{"resumeTimeStamp", Clock::now().timeIntervalSince1970()}});

    const auto file = temporaryDirectory(LinkSide::watch) / "set1.csv";
    // The call returns an error, so false means that the file was written.
    ASSERT_FALSE(Files::writeAtomically(file, std::string_view("timestamp,ax\n0.00,0.1\n0.02,0.2")));
    LinkPair::shared()->session(LinkSide::watch)
        ->transferFile(file, Json{{"type", "watchSetCSV"}, {"setIndex", 1}, {"restVerdict", "quiet"},
                                  {"restExtraReps", 0}, {"workoutType", "squat"}, {"reps", 3}});
    // Remembered before the app becomes active. The log speaks of a new launch, but an unchanged
    // version shows that no new configuration was sent that could disturb the running workout.
    const int64_t version = pair.phone()->lastSentConfig()->version;
    AppServices::shared()->simulateDidBecomeActive();
    // Long enough for the file to arrive and for the five seconds of rest to run out, so the
    // second set is active afterwards.
    pair.settle(10.0);
    EXPECT_TRUE(logged("📱 App became active during Watch workout - re-launching Watch app"));
    EXPECT_EQ(pair.phone()->lastSentConfig()->version, version);
    EXPECT_TRUE(logged("DataCollection: watch CSV for set 1 attached"));

    ASSERT_EQ(model->engine()->session().state, WorkoutState::active());
    // The count starts again at 1 for the new set. Two sets of three give the six repetitions in
    // the completion.
    for (int64_t n = 1; n <= 3; ++n) fromWatch("watchRepDetected", Json{{"count", n}});
    pair.settle(5.0);
    EXPECT_EQ(host, std::vector<std::string>{"completion 6"});
    EXPECT_FALSE(model->hasWatchAppError().get());
}

// The host dismisses the screen, and the model with its engine, as soon as it is asked: a
// result still held back by the last set's open review must reach it first, and only once.
TEST_F(WatchViewModelTest, ClosingBeforeTheLastReviewResolvesHandsTheResultOverFirstAndOnce) {
    auto model = makeModel(makeConfig(DeviceType::watch, 1, 2, 5, 0));
    dc->serverEnabled = true;
    dc->deviceId = "device-1";
    dc->feedbackSheetServerEnabled = true;
    pair.settle();
    model->engine()->startWorkout();
    env.runUntilIdle();
    fromWatch("lifting", Json{{"workoutType", "squat"}});
    // A single message with the count 2 completes the set of two, since the count is a total.
    fromWatch("watchRepDetected", Json{{"count", 2}});
    ASSERT_TRUE(state(*model).is<WorkoutState::Completed>());
    host.clear();
    // The log is emptied as well, so the lines looked for below can only come from the closing and
    // what follows it.
    logLines.clear();

    model->closeWorkout();
    // Read without running the queue: both calls must have reached the host before closeWorkout
    // returns, and in this order, because the host may destroy the model on "dismiss".
    EXPECT_EQ(host, (std::vector<std::string>{"completion 2", "dismiss"}));
    // Shows that the result really was being held back when the workout was closed, so the order
    // above was not met by chance.
    EXPECT_GE(lineIndex("Handing over the workout completion before set 1 verdict resolves"), 0);
    env.advanceBy(60.0);  // the review's deadline passes
    // When the review runs out, the path that would normally deliver the result is reached again
    // and must find it already handed over.
    EXPECT_EQ(host, (std::vector<std::string>{"completion 2", "dismiss"}));
    // The end of the workout is still logged after the close, so the early handover does not cut
    // that step off.
    EXPECT_GE(lineIndex("workoutEnded"), 0);
}
