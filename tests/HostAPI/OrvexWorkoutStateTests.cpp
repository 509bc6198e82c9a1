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
    // The member defaults equal what a new workout publishes. Snapshot{} thus serves both as the
    // expected start and as the base that each case edits.
    std::string state = "ready";
    int64_t setNumber = 1;
    int64_t reps = 0;
    // Both rest values are empty outside a rest, which differs from a rest that has reached 0.
    std::optional<int64_t> restRemaining;
    std::optional<int64_t> restTotal;
    std::vector<WorkoutSet> completedSets;
    std::optional<int64_t> resultReps;  // the result's totalRepsCompleted
    std::optional<PendingSetReview> review;

    // Compares every member, so a field added here takes part in all the checks; snapshot() must
    // then fill it too.
    bool operator==(const Snapshot&) const = default;
};

// GoogleTest finds this by argument lookup and prints it on a failed comparison. It shows only the
// number of finished sets and the review's set index, so two unequal snapshots can print alike.
void PrintTo(const Snapshot& s, std::ostream* os) {
    *os << s.state << " set " << s.setNumber << " reps " << s.reps << " rest "
        << (s.restRemaining ? std::to_string(*s.restRemaining) : "-") << "/"
        << (s.restTotal ? std::to_string(*s.restTotal) : "-") << " sets " << s.completedSets.size() << " result "
        << (s.resultReps ? std::to_string(*s.resultReps) : "-") << " review "
        << (s.review ? std::to_string(s.review->setIndex()) : "-");
}

// Reads the published values as they stand and runs no queue, which lets a test look both before
// and after a report is applied.
Snapshot snapshot(const OrvexWorkout& w) {
    Snapshot s;
    s.state = w.state().get().description();
    s.setNumber = w.currentSetNumber().get();
    s.reps = w.currentSetRepsCompleted().get();
    s.restRemaining = w.restTimeRemaining().get();
    s.restTotal = w.restTimeTotal().get();
    s.completedSets = w.completedSets().get();
    // With no result the count stays empty, so "no result" and "a result with 0 repetitions"
    // compare as different.
    if (const auto r = w.result().get()) s.resultReps = r->totalRepsCompleted;
    s.review = w.pendingSetReview().get();
    return s;
}

// The set number is not part of the input: the object derives it from the finished sets, so {10}
// is published as set 2.
WorkoutSession sessionOf(const WorkoutConfig& config, std::vector<int64_t> finished, int64_t current,
                         WorkoutState state) {
    WorkoutSession session(config);
    session.completedReps = std::move(finished);
    session.currentSetRepsCompleted = current;
    session.state = std::move(state);
    return session;
}

// The target of 30 fits the 3x10 configuration and appears in the log as "27/30 reps".
WorkoutResult resultWith(int64_t reps) {
    WorkoutResult r;
    r.totalRepsCompleted = reps;
    r.totalTargetReps = 30;
    return r;
}

using enginetest::makeConfig;

// Reports may only queue their changes. Each case checks that nothing moved right after the call,
// then that exactly the expected fields moved after the queue ran.
TEST_F(WorkoutObjectTest, EachEngineReportPublishesItsChangesOneQueueTurnLater) {
    const WorkoutConfig config = makeConfig(DeviceType::airpods, 3, 10, 60, 3);
    // The clock is not advanced in this test, so the deadline stays 30 seconds ahead for all cases
    // and its logged text can be compared literally.
    const Date deadline = env.now() + 30.0;
    struct Case {
        const char* name;
        std::function<void(OrvexWorkout&, WorkoutEngine&)> report;
        // Fields a case does not touch must keep their start values, so an empty function means
        // the reports leave no lasting change.
        std::function<void(Snapshot&)> expect;  // applied to the start values
        std::vector<std::string> logged;
        std::vector<std::string> notLogged;
    };
    const std::vector<Case> cases = {
        {"session with every set finished keeps the set number at the number of sets",
         [&](OrvexWorkout& w, WorkoutEngine& e) {
             // Three finished sets would make the next one number 4; the published number is held
             // at the configured 3.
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
             // Of the five updates, 50 is logged as a multiple of 10, 5 as below 6, and 0 fits
             // both; 59 and 7 fit neither. The total stays 60 throughout because updates carry
             // only the time left.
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
             // Both reports are queued before either is applied, so they must be applied in the
             // order they came; reversed, the rest values would remain set.
             w.workoutEngineDidStartRest(e, 30);
             w.workoutEngineDidEndRest(e, false);
         },
         [](Snapshot&) {},
         {"Rest ended (automatic: false)"},
         {}},
        {"a resolution for another set leaves the review in place",
         [&](OrvexWorkout& w, WorkoutEngine& e) {
             // The review is for set 2 and the resolution for set 3. A late resolution of another
             // set must not close the review now on show.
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
             // The cancellation has to overwrite the result of 27 with nothing, not just leave it
             // alone when it brings none.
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
             // The repetition and set callbacks do not move the published counts; those change
             // through session reports.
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
        // A new object for each case keeps one case's values from reaching the next.
        auto workout = makeWorkout(config);
        const Snapshot start = snapshot(*workout);
        ASSERT_EQ(start, Snapshot{});
        c.report(*workout, engine());
        EXPECT_EQ(snapshot(*workout), start);  // nothing changes before the main queue runs
        env.runUntilIdle();
        Snapshot expected;
        c.expect(expected);
        EXPECT_EQ(snapshot(*workout), expected);
        // Exactly one line is required, so a report logged twice fails as well. The "s" at the end
        // keeps "Rest time: 5s" from matching the line for 50s.
        for (const auto& line : c.logged) EXPECT_EQ(linesWith(line).size(), 1u) << line;
        for (const auto& line : c.notLogged) EXPECT_TRUE(linesWith(line).empty()) << line;
    }
}

// Runs a whole workout of two sets of three repetitions, with a 5 second rest and no countdown,
// and compares the log, the watch messages, the published counts and the progress for the same six
// repetitions.
TEST_F(WorkoutObjectTest, EachRepetitionIsPublishedInItsSetAndProgressGrowsByOneShare) {
    readyWatch();
    auto workout = makeWorkout(makeConfig(DeviceType::watch, 2, 3, 5, 0));
    std::vector<int64_t> shown;
    auto token = workout->currentSetRepsCompleted().subscribe([&](const int64_t& reps) {
        // Subscribing delivers the current value, hence the leading 0 expected below. Equal
        // neighbours are dropped because a session report can store an unchanged count again.
        if (shown.empty() || shown.back() != reps) shown.push_back(reps);
    });
    workout->start();
    env.runUntilIdle();
    std::vector<double> progress;
    for (int set = 1; set <= 2; ++set) {
        for (int i = 0; i < 3; ++i) {
            rep(engine());
            // Draining after each repetition lets its count be published before the next one is
            // made, so progress is sampled once per repetition.
            env.runUntilIdle();
            progress.push_back(workout->overallProgress());
        }
        if (set == 1) env.advanceBy(5.0);  // the rest runs out, the next set starts by itself
    }
    ASSERT_TRUE(workout->isCompleted());

    EXPECT_EQ(messagesFrom("Rep completed: "),
              (std::vector<std::string>{"Rep completed: 1 in set 1", "Rep completed: 2 in set 1",
                                        "Rep completed: 3 in set 1", "Rep completed: 1 in set 2",
                                        "Rep completed: 2 in set 2", "Rep completed: 3 in set 2"}));
    std::vector<std::string> watched;
    for (const auto& m : watchMessages) {
        // Repetition numbers restart in each set, so the message needs both numbers: "1/2" is the
        // first repetition of set 2.
        if (m["event"] == "repCompleted") watched.push_back(json::dump(m["rep"]) + "/" + json::dump(m["inSet"]));
    }
    EXPECT_EQ(watched, (std::vector<std::string>{"1/1", "2/1", "3/1", "1/2", "2/2", "3/2"}));
    // The 3 must be seen before the 0 of the next set; going straight from 2 to 0 would hide the
    // last repetition.
    EXPECT_EQ(shown, (std::vector<int64_t>{0, 1, 2, 3, 0, 1, 2, 3}));  // each set's final count is shown
    // Six repetitions make the whole, so the first sample is 1/6, the fourth 4/6 across the set
    // change, and the last 1.0.
    for (size_t i = 0; i < progress.size(); ++i) EXPECT_DOUBLE_EQ(progress[i], (i + 1) / 6.0) << i;
    EXPECT_EQ(workout->overallProgress(), 1.0);
}

// A rest ends in many ways; the published rest values go with it whichever it is.
TEST_F(WorkoutObjectTest, RestValuesLastOnlyAsLongAsTheRest) {
    connectAirPods();
    struct Case {
        const char* name;
        std::function<void(OrvexWorkout&, WorkoutEngine&)> end;
    };
    const std::vector<Case> cases = {
        {"skip", [](OrvexWorkout& w, WorkoutEngine&) { w.skipRest(); }},
        {"skip into the countdown", [](OrvexWorkout& w, WorkoutEngine&) { w.skipRestWithCountdown(); }},
        {"the watch lifts", [](OrvexWorkout&, WorkoutEngine& e) { e.handleWatchLiftingEvent(); }},
        {"finish and save", [](OrvexWorkout& w, WorkoutEngine&) { w.finish(true); }},
        {"finish without saving", [](OrvexWorkout& w, WorkoutEngine&) { w.finish(false); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One repetition finishes a set, so a single call leads to the rest. With automatic
        // re-lift off, the next set begins only through the action under test.
        auto workout = makeWorkout(makeConfig(DeviceType::airpods, 2, 1, 30, 3, false));
        startAndRunCountdown(engine());
        rep(engine());
        // Two seconds of a 30 second rest leave 28. The values have to be present first, or the
        // checks for empty ones below would prove nothing.
        env.advanceBy(2.0);
        ASSERT_EQ(workout->restTimeRemaining().get(), 28);
        ASSERT_EQ(workout->restTimeTotal().get(), 30);
        // Ends the rest from different sides: commands on the workout, a lifting event given to
        // the engine directly, and finishing with or without saving.
        c.end(*workout, engine());
        env.advanceBy(3.0);  // past a countdown the end may have started
        EXPECT_FALSE(workout->isResting()) << workout->state().get().description();
        EXPECT_EQ(workout->restTimeRemaining().get(), std::nullopt);
        EXPECT_EQ(workout->restTimeTotal().get(), std::nullopt);
    }
}

// Time left and total must shift by the same amount, so the elapsed part of the rest, their
// difference, survives an extension.
TEST_F(WorkoutObjectTest, RestAdjustmentsMoveTheTotalWithTheTimeLeft) {
    connectAirPods();
    auto workout = makeWorkout(makeConfig(DeviceType::airpods, 2, 1, 10, 3));
    startAndRunCountdown(engine());
    rep(engine());
    env.advanceBy(2.0);
    ASSERT_EQ(workout->restTimeRemaining().get(), 8);
    // Two of 10 seconds have passed: 8 + 15 leaves 23 and the total becomes 10 + 15 = 25, still 2
    // seconds apart.
    workout->extendRest(15);
    env.runUntilIdle();
    EXPECT_EQ(workout->restTimeRemaining().get(), 23);
    EXPECT_EQ(workout->restTimeTotal().get(), 25);
    env.advanceBy(1.0);
    EXPECT_EQ(workout->restTimeRemaining().get(), 22);
    EXPECT_EQ(workout->restTimeTotal().get(), 25);
    // A negative amount shortens the rest in the same way: 22 - 5 = 17 left of 25 - 5 = 20.
    workout->extendRest(-5);
    env.runUntilIdle();
    EXPECT_EQ(workout->restTimeRemaining().get(), 17);
    EXPECT_EQ(workout->restTimeTotal().get(), 20);
    // Setting a duration restarts the rest instead of shifting it, so both values become 45 and
    // the 3 elapsed seconds are forgotten.
    workout->setRestDuration(45);
    env.runUntilIdle();
    EXPECT_EQ(workout->restTimeRemaining().get(), 45);
    EXPECT_EQ(workout->restTimeTotal().get(), 45);
}

// A new object takes the set number from the engine's session, but publishes finished sets only
// after the engine's first report.
TEST_F(WorkoutObjectTest, StartsFromTheEngineSessionButNotItsFinishedSets) {
    auto fresh = makeWorkout(makeConfig(DeviceType::watch, 3, 10, 30, 3));
    EXPECT_EQ(snapshot(*fresh), Snapshot{});
    EXPECT_EQ(fresh->deviceType().get(), DeviceType::watch);
    EXPECT_FALSE(fresh->isLaunchingWatch().get());
    EXPECT_FALSE(fresh->watchLaunchError().get());
    EXPECT_EQ(linesWith("OrvexWorkout initialized: squat").size(), 1u);

    const WorkoutConfig config = makeConfig(DeviceType::airpods, 3, 10, 30, 3);
    auto made = makeEngine(config);
    // Gives the engine two finished sets and no current repetitions before the workout exists, so
    // set 3 is the current one.
    WorkoutEngineTestPeer::setCounts(*made, 0, {10, 9});
    auto workout = OrvexWorkout::create(config, made);
    EXPECT_EQ(workout->currentSetNumber().get(), 3);
    EXPECT_TRUE(workout->completedSets().get().empty());
    // The device is the one already selected; the call matters only for the session report it
    // causes.
    made->updateSelectedDevice(DeviceType::airpods);  // the engine reports its session
    env.runUntilIdle();
    EXPECT_EQ(workout->completedSets().get(), (std::vector<WorkoutSet>{{1, 10}, {2, 9}}));
}

// Observers are told before a value is stored. Each entry is read from the object during the
// notification, so it must show the old value.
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
    // The report stores four values, and each store notifies even when the value is equal, as set
    // number 1 and count 0 are here. Notifications follow stores, not differences.
    ASSERT_EQ(seenByNotifier.size(), 4u);  // state, set number, repetitions, finished sets
    EXPECT_EQ(seenByNotifier.front(), "ready none idle");
    // The first entry is the value delivered on subscribing, the second the one stored by the
    // report.
    EXPECT_EQ(states, (std::vector<std::string>{"ready", "active"}));

    // The writable values notify too, before they change.
    seenByNotifier.clear();
    // The setters act within the call, so no queue turn is needed before their notifications are
    // compared.
    workout->setPendingSetReview(PendingSetReview(1, 10, env.now(), std::nullopt));
    workout->setIsLaunchingWatch(true);
    workout->setWatchLaunchError(OrvexError{"WCErrorDomain", 7, "launch failed"});
    workout->setPendingSetReview(std::nullopt);
    // The launch error is not part of the recorded text, so its notification shows the review and
    // the launch flag set just before. The last entry still says "review" because clearing it has
    // not yet taken effect.
    EXPECT_EQ(seenByNotifier, (std::vector<std::string>{"active none idle", "active review idle",
                                                        "active review launching", "active review launching"}));
    EXPECT_EQ(workout->watchLaunchError().get()->code, 7);
    EXPECT_FALSE(workout->pendingSetReview().get());
}

TEST_F(WorkoutObjectTest, MirrorsFollowTheSharedStatusManagers) {
    auto workout = makeWorkout(makeConfig(DeviceType::airpods, 3, 10, 30, 3));
    int notified = 0;
    auto token = workout->objectWillChange().subscribe([&] { ++notified; });
    // Reads the five values afresh on each call, in the order connected, in ear, paired,
    // installed, reachable, which is the order of the expected vectors.
    auto mirrors = [&] {
        return std::vector<bool>{workout->isHeadphonesConnected().get(), workout->isHeadphonesInEar().get(),
                                 workout->isWatchPaired().get(), workout->isWatchAppInstalled().get(),
                                 workout->isWatchReachable().get()};
    };
    EXPECT_EQ(mirrors(), (std::vector<bool>{false, false, false, false, false}));

    // Connected but not worn: the two headphone values have to move separately.
    connectAirPods(false);
    EXPECT_EQ(mirrors(), (std::vector<bool>{true, false, false, false, false}));
    SimulatedHeadphones::shared()->putInEars();
    env.runUntilIdle();
    readyWatch();
    EXPECT_EQ(mirrors(), (std::vector<bool>{true, true, true, true, true}));
    // Changes the session alone; the published value follows when the manager checks it on the
    // next line. Only reachability may drop, with paired and installed unchanged.
    WatchSession::defaultSession()->setReachable(false);
    WatchStatusManager::shared()->checkWatchAppAvailability();  // publishes at once, on this thread
    EXPECT_EQ(mirrors(), (std::vector<bool>{true, true, true, true, false}));
    // Asks only that the mirrors notify, leaving the number of notifications open.
    EXPECT_GT(notified, 0);
}

TEST_F(WorkoutObjectTest, WatchMessagesThatAreNotObjectsAreDroppedWithAWarning) {
    auto workout = makeWorkout(makeConfig(DeviceType::watch, 3, 10, 30, 3));
    // An array, a number, a string and null are all valid JSON, but a watch message must be an
    // object.
    const std::vector<Json> rejected = {Json::array({"event", "start"}), Json(42), Json("start"), Json()};
    for (const auto& value : rejected) workout->workoutEngineShouldSendWatchMessage(engine(), value);
    EXPECT_TRUE(watchMessages.empty());
    EXPECT_EQ(linesWith("Invalid Watch message format: ").size(), rejected.size());
    // The warning carries the rejected value as compact JSON, so the log shows what was dropped.
    EXPECT_EQ(linesWith("Invalid Watch message format: [\"event\",\"start\"]").size(), 1u);

    const Json ok = {{"event", "start"}};
    workout->workoutEngineShouldSendWatchMessage(engine(), ok);  // at once, no queue turn
    EXPECT_EQ(watchMessages, std::vector<Json>{ok});
    EXPECT_EQ(linesWith("Forwarding message to Watch: {\"event\":\"start\"}").size(), 1u);

    // Calling an empty std::function throws, so both sending paths must check the callback first.
    // The message count stays at 1 afterwards.
    workout->onSendWatchMessage = nullptr;  // dropped silently after the log line
    workout->workoutEngineShouldSendWatchMessage(engine(), ok);
    workout->workoutEngineShouldEndWatchWorkout(engine(), std::nullopt);
    EXPECT_EQ(watchMessages.size(), 1u);
    // An ending without a result is logged as not saved, and the line appears even though no
    // callback is set.
    EXPECT_EQ(linesWith("📱 Sending workout end to Watch (save: false)").size(), 1u);
}

// Without a result the key is left out, so a receiver can tell an unsaved ending by its absence.
TEST_F(WorkoutObjectTest, WorkoutEndMessageCarriesTheResultSummary) {
    EXPECT_EQ(json::dump(OrvexWorkout::workoutEndedMessage(std::nullopt)), R"({"event":"workoutEnded"})");

    WorkoutResult result = resultWith(19);
    result.sets = {{1, 10}, {2, 9}};
    result.startTime = Date(1700000000.0);
    result.endTime = Date(1700000095.5);
    result.totalDuration = 95.5;
    const Json message = OrvexWorkout::workoutEndedMessage(result);
    // The exact text fixes the key order as well as the values. Whole-number times keep their
    // ".0", which shows they are written as floating point.
    EXPECT_EQ(json::dump(message),
              R"({"event":"workoutEnded","result":{"completedSets":2,"totalReps":19,"duration":95.5,)"
              R"("startTime":1700000000.0,"endTime":1700000095.5}})");
    // Checks the number types apart from the text: counts must stay integers and times must stay
    // floating point even when they have no fraction.
    EXPECT_TRUE(message["result"]["completedSets"].is_number_integer());
    EXPECT_TRUE(message["result"]["startTime"].is_number_float());
}

// Reports already queued must neither keep the workout alive nor touch it once it is gone.
TEST_F(WorkoutObjectTest, DroppingTheObjectReleasesItsEngineAndLaterReportsDoNothing) {
    auto workout = makeWorkout(makeConfig(DeviceType::airpods, 3, 10, 30, 3));
    int notified = 0;
    auto token = workout->objectWillChange().subscribe([&] { ++notified; });
    // Both reports are waiting in the queue when the object is dropped below, since nothing has
    // run it yet.
    workout->workoutEngineDidStartRest(engine(), 30);
    workout->workoutEngineDidCompleteWorkout(engine(), resultWith(30));
    workout.reset();
    env.runUntilIdle();
    // Checked after the queue has run: the workout held the engine, and the queued reports leave
    // no lasting reference to it.
    EXPECT_TRUE(engineRef.expired());
    // The subscription outlives its source here, and no notification or log line may come from the
    // late reports.
    EXPECT_EQ(notified, 0);
    EXPECT_TRUE(linesWith("Rest started").empty());
    EXPECT_TRUE(linesWith("Workout completed").empty());
}

}  // namespace
}  // namespace orvex::workouttest
