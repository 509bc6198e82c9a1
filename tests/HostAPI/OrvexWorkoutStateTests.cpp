// What the workout object publishes: its start values, each engine report's changes, the
// change notifier, the status mirrors, the watch-message paths and its lifetime.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "OrvexWorkoutTestSupport.hpp"
#include "Platform/Devices/HeadphoneMotion.hpp"
#include "Platform/Link/WatchSession.hpp"

namespace orvex::workouttest {
namespace {

// Everything the engine's reports can change, in one comparable value.
struct Snapshot {
    std::string state = "ready";
    int64_t setNumber = 1;
    int64_t reps = 0;
    std::optional<int64_t> restRemaining;
    std::optional<int64_t> restTotal;
    std::vector<WorkoutSet> completedSets;
    std::optional<int64_t> resultReps;  // the result's totalRepsCompleted
    std::optional<PendingSetReview> review;

    bool operator==(const Snapshot&) const = default;
};

void PrintTo(const Snapshot& s, std::ostream* os) {
    *os << s.state << " set " << s.setNumber << " reps " << s.reps << " rest "
        << (s.restRemaining ? std::to_string(*s.restRemaining) : "-") << "/"
        << (s.restTotal ? std::to_string(*s.restTotal) : "-") << " sets " << s.completedSets.size() << " result "
        << (s.resultReps ? std::to_string(*s.resultReps) : "-") << " review "
        << (s.review ? std::to_string(s.review->setIndex()) : "-");
}

Snapshot snapshot(const OrvexWorkout& w) {
    Snapshot s;
    s.state = w.state().get().description();
    s.setNumber = w.currentSetNumber().get();
    s.reps = w.currentSetRepsCompleted().get();
    s.restRemaining = w.restTimeRemaining().get();
    s.restTotal = w.restTimeTotal().get();
    s.completedSets = w.completedSets().get();
    if (const auto r = w.result().get()) s.resultReps = r->totalRepsCompleted;
    s.review = w.pendingSetReview().get();
    return s;
}

WorkoutSession sessionOf(const WorkoutConfig& config, std::vector<int64_t> finished, int64_t current,
                         WorkoutState state) {
    WorkoutSession session(config);
    session.completedReps = std::move(finished);
    session.currentSetRepsCompleted = current;
    session.state = std::move(state);
    return session;
}

WorkoutResult resultWith(int64_t reps) {
    WorkoutResult r;
    r.totalRepsCompleted = reps;
    r.totalTargetReps = 30;
    return r;
}

using enginetest::makeConfig;

TEST_F(WorkoutObjectTest, EachEngineReportPublishesItsChangesOneQueueTurnLater) {
    const WorkoutConfig config = makeConfig(DeviceType::airpods, 3, 10, 60, 3);
    const Date deadline = env.now() + 30.0;
    struct Case {
        const char* name;
        std::function<void(OrvexWorkout&, WorkoutEngine&)> report;
        std::function<void(Snapshot&)> expect;  // applied to the start values
        std::vector<std::string> logged;
        std::vector<std::string> notLogged;
    };
    const std::vector<Case> cases = {
        {"session with every set finished keeps the set number at the number of sets",
         [&](OrvexWorkout& w, WorkoutEngine& e) {
             w.workoutEngineDidUpdateSession(e, sessionOf(config, {10, 9, 8}, 0, WorkoutState::completed()));
         },
         [](Snapshot& s) {
             s.state = "completed";
             s.setNumber = 3;
             s.completedSets = {{1, 10}, {2, 9}, {3, 8}};
         },
         {"Session updated: Set 3, Rep 0, State: completed"},
         {}},
        {"session mid-workout",
         [&](OrvexWorkout& w, WorkoutEngine& e) {
             w.workoutEngineDidUpdateSession(e, sessionOf(config, {10}, 4, WorkoutState::active()));
         },
         [](Snapshot& s) {
             s.state = "active";
             s.setNumber = 2;
             s.reps = 4;
             s.completedSets = {{1, 10}};
         },
         {"Session updated: Set 2, Rep 4, State: active"},
         {}},
        {"rest updates keep the total and log only below 6 s or at multiples of 10",
         [](OrvexWorkout& w, WorkoutEngine& e) {
             w.workoutEngineDidStartRest(e, 60);
             for (int64_t left : {59, 50, 7, 5, 0}) w.workoutEngineDidUpdateRestTime(e, left);
         },
         [](Snapshot& s) {
             s.restRemaining = 0;
             s.restTotal = 60;
         },
         {"Rest started: 60s", "Rest time: 50s", "Rest time: 5s", "Rest time: 0s"},
         {"Rest time: 59s", "Rest time: 7s"}},
        {"rest end clears both rest values",
         [](OrvexWorkout& w, WorkoutEngine& e) {
             w.workoutEngineDidStartRest(e, 30);
             w.workoutEngineDidEndRest(e, false);
         },
         [](Snapshot&) {},
         {"Rest ended (automatic: false)"},
         {}},
        {"a resolution for another set leaves the review in place",
         [&](OrvexWorkout& w, WorkoutEngine& e) {
             w.workoutEngineSetReadyForReviewLiveRepCountDeadline(e, 2, 8, deadline);
             w.workoutEngineSetReviewResolved(e, 3);
         },
         [&](Snapshot& s) { s.review = PendingSetReview(2, 8, env.now(), deadline); },
         {"Set 2 ready for review (live count = 8, deadline=2026-01-01 00:00:30 +0000)"},
         {"review resolved"}},
        {"the matching resolution clears the review",
         [&](OrvexWorkout& w, WorkoutEngine& e) {
             w.workoutEngineSetReadyForReviewLiveRepCountDeadline(e, 2, 8, deadline);
             w.workoutEngineSetReviewResolved(e, 2);
         },
         [](Snapshot&) {},
         {"Set 2 review resolved — sheet dismissed"},
         {}},
        {"a cancellation without a result clears an earlier result",
         [](OrvexWorkout& w, WorkoutEngine& e) {
             w.workoutEngineDidCompleteWorkout(e, resultWith(27));
             w.workoutEngineDidCancelWorkout(e, std::nullopt);
         },
         [](Snapshot&) {},
         {"Workout completed: 27/30 reps", "Workout cancelled"},
         {}},
        {"a completion publishes its result",
         [](OrvexWorkout& w, WorkoutEngine& e) { w.workoutEngineDidCompleteWorkout(e, resultWith(30)); },
         [](Snapshot& s) { s.resultReps = 30; },
         {"Workout completed: 30/30 reps"},
         {}},
        {"errors, device status, reps and sets are only logged",
         [](OrvexWorkout& w, WorkoutEngine& e) {
             w.workoutEngineDidEncounterMotionPermissionError(e, OrvexError{"OrvexSDK", 1003, "not in ears"});
             w.workoutEngineDidUpdateDeviceStatus(e, "AirPods connected");
             w.workoutEngineDidCompleteRepInSet(e, 4, 2);
             w.workoutEngineDidCompleteSet(e, 2);
         },
         [](Snapshot&) {},
         {"Motion permission error: not in ears", "Device status: AirPods connected", "Rep completed: 4 in set 2",
          "Set completed: 2"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logLines.clear();
        auto workout = makeWorkout(config);
        const Snapshot start = snapshot(*workout);
        ASSERT_EQ(start, Snapshot{});
        c.report(*workout, engine());
        EXPECT_EQ(snapshot(*workout), start);  // nothing changes before the main queue runs
        env.runUntilIdle();
        Snapshot expected;
        c.expect(expected);
        EXPECT_EQ(snapshot(*workout), expected);
        for (const auto& line : c.logged) EXPECT_EQ(linesWith(line).size(), 1u) << line;
        for (const auto& line : c.notLogged) EXPECT_TRUE(linesWith(line).empty()) << line;
    }
}

TEST_F(WorkoutObjectTest, StartsFromTheEngineSessionButNotItsFinishedSets) {
    auto fresh = makeWorkout(makeConfig(DeviceType::watch, 3, 10, 30, 3));
    EXPECT_EQ(snapshot(*fresh), Snapshot{});
    EXPECT_EQ(fresh->deviceType().get(), DeviceType::watch);
    EXPECT_FALSE(fresh->isLaunchingWatch().get());
    EXPECT_FALSE(fresh->watchLaunchError().get());
    EXPECT_EQ(linesWith("OrvexWorkout initialized: squat").size(), 1u);

    const WorkoutConfig config = makeConfig(DeviceType::airpods, 3, 10, 30, 3);
    auto made = makeEngine(config);
    WorkoutEngineTestPeer::setCounts(*made, 0, {10, 9});
    auto workout = OrvexWorkout::create(config, made);
    EXPECT_EQ(workout->currentSetNumber().get(), 3);
    EXPECT_TRUE(workout->completedSets().get().empty());
    made->updateSelectedDevice(DeviceType::airpods);  // the engine reports its session
    env.runUntilIdle();
    EXPECT_EQ(workout->completedSets().get(), (std::vector<WorkoutSet>{{1, 10}, {2, 9}}));
}

TEST_F(WorkoutObjectTest, NotifierFiresBeforeEveryStoredValue) {
    auto workout = makeWorkout(makeConfig(DeviceType::airpods, 3, 10, 30, 3));
    std::vector<std::string> seenByNotifier;
    auto notified = workout->objectWillChange().subscribe([&] {
        seenByNotifier.push_back(workout->state().get().description() + " " +
                                 (workout->pendingSetReview().get() ? "review" : "none") + " " +
                                 (workout->isLaunchingWatch().get() ? "launching" : "idle"));
    });
    std::vector<std::string> states;
    auto stream = workout->state().subscribe([&](const WorkoutState& s) { states.push_back(s.description()); });

    WorkoutSession session(workout->config());
    session.state = WorkoutState::active();
    workout->workoutEngineDidUpdateSession(engine(), session);
    env.runUntilIdle();
    ASSERT_EQ(seenByNotifier.size(), 4u);  // state, set number, repetitions, finished sets
    EXPECT_EQ(seenByNotifier.front(), "ready none idle");
    EXPECT_EQ(states, (std::vector<std::string>{"ready", "active"}));

    // The writable values notify too, before they change.
    seenByNotifier.clear();
    workout->setPendingSetReview(PendingSetReview(1, 10, env.now(), std::nullopt));
    workout->setIsLaunchingWatch(true);
    workout->setWatchLaunchError(OrvexError{"WCErrorDomain", 7, "launch failed"});
    workout->setPendingSetReview(std::nullopt);
    EXPECT_EQ(seenByNotifier, (std::vector<std::string>{"active none idle", "active review idle",
                                                        "active review launching", "active review launching"}));
    EXPECT_EQ(workout->watchLaunchError().get()->code, 7);
    EXPECT_FALSE(workout->pendingSetReview().get());
}

TEST_F(WorkoutObjectTest, MirrorsFollowTheSharedStatusManagers) {
    auto workout = makeWorkout(makeConfig(DeviceType::airpods, 3, 10, 30, 3));
    int notified = 0;
    auto token = workout->objectWillChange().subscribe([&] { ++notified; });
    auto mirrors = [&] {
        return std::vector<bool>{workout->isHeadphonesConnected().get(), workout->isHeadphonesInEar().get(),
                                 workout->isWatchPaired().get(), workout->isWatchAppInstalled().get(),
                                 workout->isWatchReachable().get()};
    };
    EXPECT_EQ(mirrors(), (std::vector<bool>{false, false, false, false, false}));

    connectAirPods(false);
    EXPECT_EQ(mirrors(), (std::vector<bool>{true, false, false, false, false}));
    SimulatedHeadphones::shared()->putInEars();
    env.runUntilIdle();
    readyWatch();
    EXPECT_EQ(mirrors(), (std::vector<bool>{true, true, true, true, true}));
    WatchSession::defaultSession()->setReachable(false);
    WatchStatusManager::shared()->checkWatchAppAvailability();  // publishes at once, on this thread
    EXPECT_EQ(mirrors(), (std::vector<bool>{true, true, true, true, false}));
    EXPECT_GT(notified, 0);
}

TEST_F(WorkoutObjectTest, WatchMessagesThatAreNotObjectsAreDroppedWithAWarning) {
    auto workout = makeWorkout(makeConfig(DeviceType::watch, 3, 10, 30, 3));
    const std::vector<Json> rejected = {Json::array({"event", "start"}), Json(42), Json("start"), Json()};
    for (const auto& value : rejected) workout->workoutEngineShouldSendWatchMessage(engine(), value);
    EXPECT_TRUE(watchMessages.empty());
    EXPECT_EQ(linesWith("Invalid Watch message format: ").size(), rejected.size());
    EXPECT_EQ(linesWith("Invalid Watch message format: [\"event\",\"start\"]").size(), 1u);

    const Json ok = {{"event", "start"}};
    workout->workoutEngineShouldSendWatchMessage(engine(), ok);  // at once, no queue turn
    EXPECT_EQ(watchMessages, std::vector<Json>{ok});
    EXPECT_EQ(linesWith("Forwarding message to Watch: {\"event\":\"start\"}").size(), 1u);

    workout->onSendWatchMessage = nullptr;  // dropped silently after the log line
    workout->workoutEngineShouldSendWatchMessage(engine(), ok);
    workout->workoutEngineShouldEndWatchWorkout(engine(), std::nullopt);
    EXPECT_EQ(watchMessages.size(), 1u);
    EXPECT_EQ(linesWith("📱 Sending workout end to Watch (save: false)").size(), 1u);
}

TEST_F(WorkoutObjectTest, WorkoutEndMessageCarriesTheResultSummary) {
    EXPECT_EQ(json::dump(OrvexWorkout::workoutEndedMessage(std::nullopt)), R"({"event":"workoutEnded"})");

    WorkoutResult result = resultWith(19);
    result.sets = {{1, 10}, {2, 9}};
    result.startTime = Date(1700000000.0);
    result.endTime = Date(1700000095.5);
    result.totalDuration = 95.5;
    const Json message = OrvexWorkout::workoutEndedMessage(result);
    EXPECT_EQ(json::dump(message),
              R"({"event":"workoutEnded","result":{"completedSets":2,"totalReps":19,"duration":95.5,)"
              R"("startTime":1700000000.0,"endTime":1700000095.5}})");
    EXPECT_TRUE(message["result"]["completedSets"].is_number_integer());
    EXPECT_TRUE(message["result"]["startTime"].is_number_float());
}

TEST_F(WorkoutObjectTest, DroppingTheObjectReleasesItsEngineAndLaterReportsDoNothing) {
    auto workout = makeWorkout(makeConfig(DeviceType::airpods, 3, 10, 30, 3));
    int notified = 0;
    auto token = workout->objectWillChange().subscribe([&] { ++notified; });
    workout->workoutEngineDidStartRest(engine(), 30);
    workout->workoutEngineDidCompleteWorkout(engine(), resultWith(30));
    workout.reset();
    env.runUntilIdle();
    EXPECT_TRUE(engineRef.expired());
    EXPECT_EQ(notified, 0);
    EXPECT_TRUE(linesWith("Rest started").empty());
    EXPECT_TRUE(linesWith("Workout completed").empty());
}

}  // namespace
}  // namespace orvex::workouttest
