/*
 * Drives HeadlessWorkoutCoordinator with the signals of a headless workout and checks both places
 * they end up: the calls made on the data-collection manager and the WorkoutResult given to
 * analytics. The manager double notes a call and then runs the real method, so the manager's own
 * state can be checked as well. A bracket opens on a start signal or a recorded set, gathers sets
 * by index, and closes on an explicit end or after 1800 idle seconds. Time is simulated and moves
 * through env.advanceBy, which lets deadlines be tested to the millisecond. The last test adds a
 * real thread to make the two ways of closing collide.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "HostAPI/HeadlessTestSupport.hpp"

using namespace orvex;
using namespace orvex::headlesstest;

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Replaces the inherited dc with a recording manager and gives that same object to the
// coordinator, so the call list and the manager's fields describe one instance. Members are
// initialised in declaration order, so recording and analytics have to stay above coordinator,
// which is built from them.
class HeadlessCoordinatorTest : public collectiontest::CollectionTest {
protected:
    HeadlessCoordinatorTest() {
        OrvexLogger::setLogLevel(OrvexLogLevel::debug);
        dc = recording;
        enable(/*feedback=*/true);
    }

    // Reports a set that finishes at the current simulated moment, by placing its start at now
    // minus duration. The default of 41.7 seconds appears as 41s in the expected lines: the
    // fraction is cut off, not rounded.
    void setEnded(int64_t index, int64_t reps, int64_t target = 10, const std::string& exercise = "squat",
                  double duration = 41.7) {
        coordinator->headlessSetEnded(exercise, reps, target, env.now() - duration, duration, index);
    }
    std::vector<std::string> headlessLines() { return messagesStartingWith("Headless: "); }
    std::vector<std::string> managerCalls() { return recording->calls(); }

    std::shared_ptr<RecordingDataCollection> recording = std::make_shared<RecordingDataCollection>(
        DataCollectionManager::Collaborators{uploader, services});
    std::shared_ptr<RecordingAnalytics> analytics = std::make_shared<RecordingAnalytics>();
    std::shared_ptr<HeadlessWorkoutCoordinator> coordinator =
        HeadlessWorkoutCoordinator::create({recording, analytics});
};

}  // namespace

TEST_F(HeadlessCoordinatorTest, AWorkoutOfTwoSetsIsRecordedAndReportedOnce) {
    const Date opened = env.now();
    coordinator->headlessWorkoutStarted();
    env.advanceBy(60);
    setEnded(1, 10);
    env.advanceBy(60);
    setEnded(2, 8);
    env.advanceBy(5);
    coordinator->headlessWorkoutEnded();
    env.runUntilIdle();

    EXPECT_EQ(managerCalls(), (std::vector<std::string>{"startWorkout(squat, apple_watch)",
                                                        "setEnded(10, not early, no timeout, 1)",
                                                        "setEnded(8, not early, no timeout, 2)", "endWorkout()"}));
    // No test code files a review here; the coordinator settles both sets as skip itself, since a
    // headless set has nobody answering a feedback sheet.
    EXPECT_EQ(messagesStartingWith("DataCollection: recordSetReview"),
              (std::vector<std::string>{"DataCollection: recordSetReview set 1 = skip",
                                        "DataCollection: recordSetReview set 2 = skip"}));
    EXPECT_EQ(headlessLines(), (std::vector<std::string>{"Headless: workout bracket opened (workoutStarted)",
                                                         "Headless: set 1 ended — squat 10/10 in 41s",
                                                         "Headless: set 2 ended — squat 8/10 in 41s",
                                                         "Headless: workout bracket closed (workoutEnded) — 2 set(s)"}));
    ASSERT_EQ(analytics->tracked().size(), 1u);
    const auto result = analytics->tracked()[0];
    EXPECT_EQ(result.workoutType, WorkoutType::squat);
    EXPECT_EQ(result.deviceType, DeviceType::watch);
    EXPECT_EQ(result.startTime, opened);
    EXPECT_EQ(result.endTime, opened + 125.0);
    // 60 + 60 + 5 simulated seconds from opening to closing. The two set durations would add up to
    // only 83.4, so the rests between sets count.
    EXPECT_DOUBLE_EQ(result.totalDuration, 125.0);
    EXPECT_TRUE(result.status.isCompleted());
    // 18 reps done out of 20 asked for. The target of 2 sets below is simply the number of sets
    // recorded.
    EXPECT_DOUBLE_EQ(result.completionPercentage, 0.9);
    EXPECT_EQ(result.sets, (std::vector<WorkoutSet>{{1, 10}, {2, 8}}));
    EXPECT_EQ(result.targetSets, 2);
    EXPECT_EQ(result.targetRepsPerSet, 10);
    EXPECT_EQ(result.totalRepsCompleted, 18);
    EXPECT_EQ(result.totalTargetReps, 20);
    EXPECT_FALSE(coordinator->isBracketOpen());

    coordinator->headlessWorkoutEnded();  // a second end finds nothing open
    env.runUntilIdle();
    EXPECT_EQ(analytics->tracked().size(), 1u);
    EXPECT_EQ(managerCalls().size(), 4u);
    EXPECT_EQ(headlessLines().size(), 4u);
}

// Calls makeResult directly, without a bracket, to pin how the sets are ordered, renumbered and
// summed, and which exercise names the workout.
TEST_F(HeadlessCoordinatorTest, TheResultIsBuiltFromTheSetsInIndexOrder) {
    const Date t0 = env.now();
    using Sets = std::vector<std::tuple<int64_t, WorkoutType, int64_t, int64_t>>;  // index, exercise, reps, target
    struct Case {
        const char* name;
        Sets sets;
        WorkoutType workoutType;
        std::vector<WorkoutSet> numbered;
        double completion;
        int64_t largestTarget;
    };
    // In the tie case squat and bicepCurl have two sets each, and bicepCurl wins because it holds
    // index 2, the lowest. Its completion is (12 + 2 + 4 + 1) / (8 + 12 + 8 + 8) = 19/36. A target
    // sum of zero or less gives 0.0 instead of a division, while going past the target is not
    // capped: 15 of 10 gives 1.5. The largest target is reported even when negative, so -4 and -2
    // give -2.
    const std::vector<Case> cases{
        {"indexes 5 then 3", {{5, WorkoutType::squat, 6, 10}, {3, WorkoutType::squat, 9, 10}}, WorkoutType::squat,
         {{1, 9}, {2, 6}}, 0.75, 10},
        {"most sets win",
         {{1, WorkoutType::deadlift, 5, 5}, {2, WorkoutType::squat, 5, 5}, {3, WorkoutType::squat, 5, 5},
          {4, WorkoutType::squat, 5, 5}},
         WorkoutType::squat, {{1, 5}, {2, 5}, {3, 5}, {4, 5}}, 1.0, 5},
        {"a tie goes to the lowest index",
         {{7, WorkoutType::squat, 4, 8}, {2, WorkoutType::bicepCurl, 12, 8}, {9, WorkoutType::bicepCurl, 1, 8},
          {4, WorkoutType::squat, 2, 12}},
         WorkoutType::bicepCurl, {{1, 12}, {2, 2}, {3, 4}, {4, 1}}, 19.0 / 36.0, 12},
        {"no target", {{1, WorkoutType::benchpress, 7, 0}}, WorkoutType::benchpress, {{1, 7}}, 0.0, 0},
        {"more than the target", {{1, WorkoutType::squat, 15, 10}}, WorkoutType::squat, {{1, 15}}, 1.5, 10},
        {"negative targets", {{1, WorkoutType::squat, 3, -4}, {2, WorkoutType::squat, 3, -2}}, WorkoutType::squat,
         {{1, 3}, {2, 3}}, 0.0, -2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The map's key order is what puts index 3 before index 5; the results are then numbered
        // from 1, so gaps in the indexes disappear.
        std::map<int64_t, OrvexSetResult> sets;
        for (const auto& [index, exercise, reps, target] : c.sets) {
            sets.emplace(index, OrvexSetResult(exercise, reps, target, t0, 30.0));
        }
        const auto result = HeadlessWorkoutCoordinator::makeResult(sets, t0, t0 + 300.0);
        EXPECT_EQ(result.workoutType, c.workoutType);
        EXPECT_EQ(result.sets, c.numbered);
        EXPECT_DOUBLE_EQ(result.completionPercentage, c.completion);
        EXPECT_EQ(result.targetRepsPerSet, c.largestTarget);
        EXPECT_EQ(result.targetSets, static_cast<int64_t>(c.sets.size()));
    }
}

// Feeds NaN, infinities and the ends of the int64_t range through recording, logging, JSON and the
// final sums. Seven distinct indexes are used so that none is dropped as a duplicate.
TEST_F(HeadlessCoordinatorTest, NumbersFromTheLinkNeverOverflowOrCrash) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    coordinator->headlessSetEnded("squat", kMax, kMax, Date(nan), nan, kMax);
    coordinator->headlessSetEnded("squat", 5, 7, Date(inf), inf, kMax - 1);
    coordinator->headlessSetEnded("deadlift", 1, 1, env.now(), -inf, kMin);
    coordinator->headlessSetEnded("deadlift", 1, 1, env.now(), 1e300, 0);
    coordinator->headlessSetEnded("squat", 1, 1, env.now(), -0.9, 1);
    coordinator->headlessSetEnded("squat", 1, 1, env.now(), 9223372036854775807.0, 2);  // rounds up to 2^63
    coordinator->headlessSetEnded("squat", 1, 1, env.now(), -9223372036854775808.0, 3);

    // A duration that fits int64_t is cut to a whole number, so -0.9 prints as 0s and -2^63 prints
    // in full. NaN, the infinities, 1e300 and +2^63 do not fit and are printed as floating-point
    // text, since converting them to an integer would be undefined behaviour.
    EXPECT_EQ(messagesStartingWith("Headless: set "),
              (std::vector<std::string>{
                  "Headless: set 9223372036854775807 ended — squat 9223372036854775807/9223372036854775807 in nans",
                  "Headless: set 9223372036854775806 ended — squat 5/7 in infs",
                  "Headless: set -9223372036854775808 ended — deadlift 1/1 in -infs",
                  "Headless: set 0 ended — deadlift 1/1 in 1e+300s", "Headless: set 1 ended — squat 1/1 in 0s",
                  "Headless: set 2 ended — squat 1/1 in 9.223372036854776e+18s",
                  "Headless: set 3 ended — squat 1/1 in -9223372036854775808s"}));
    {
        std::lock_guard<RecursiveLock> guard(dc->lock);
        EXPECT_EQ(dc->setIndex, kMax);  // the largest index seen, not one past it
    }
    // With no index given the manager has to pick one itself. Adding one to kMax would overflow,
    // so the counter is expected to stay where it is.
    dc->setEnded(1, false, std::nullopt, std::nullopt);  // a set numbered by the manager itself
    {
        std::lock_guard<RecursiveLock> guard(dc->lock);
        EXPECT_EQ(dc->setIndex, kMax);
    }

    const auto recorded = coordinator->recordedSets();
    const auto& first = recorded.at(kMax);
    EXPECT_TRUE(std::isnan(first.startedAt().timeIntervalSince1970()));
    EXPECT_TRUE(std::isnan(first.duration()));
    // The set keeps its NaN in memory, but JSON has no spelling for NaN or infinity, so the
    // encoded fields become null.
    const Json coded = first;
    EXPECT_TRUE(coded["startedAt"].is_null());
    EXPECT_EQ(json::dump(Json(recorded.at(kMax - 1))).find("inf"), std::string::npos);

    coordinator->headlessWorkoutEnded();
    ASSERT_EQ(analytics->tracked().size(), 1u);
    const auto result = analytics->tracked()[0];
    // Both sums saturate: kMax plus the small sets stays at kMax instead of wrapping to a negative
    // number. Completion is then kMax / kMax, which is 1.0.
    EXPECT_EQ(result.totalRepsCompleted, kMax);
    EXPECT_EQ(result.totalTargetReps, kMax);
    EXPECT_EQ(result.targetRepsPerSet, kMax);
    EXPECT_EQ(result.targetSets, 7);
    EXPECT_DOUBLE_EQ(result.completionPercentage, 1.0);
}

// Checks signals that must leave the recorded workout alone, first with no bracket open and then
// with one holding set 2.
TEST_F(HeadlessCoordinatorTest, DuplicatesUnknownExercisesAndStraySignalsChangeNothing) {
    // Exercise names are matched with their case, so "Squat" is unknown. The signal is dropped
    // before it can open a bracket, and so is the cancel that follows.
    coordinator->headlessSetEnded("Squat", 10, 10, env.now(), 30.0, 1);
    coordinator->headlessSetCancelled(4);
    EXPECT_FALSE(coordinator->isBracketOpen());
    EXPECT_TRUE(managerCalls().empty());
    EXPECT_EQ(headlessLines(), (std::vector<std::string>{"Headless: setEnded with unknown exercise 'Squat' — ignoring",
                                                         "Headless: set 4 cancelled — nothing recorded"}));
    EXPECT_NE(lines[0].find("⚠️"), std::string::npos);
    env.advanceBy(HeadlessWorkoutCoordinator::idleTimeoutSeconds);  // the cancel's timeout finds nothing open
    EXPECT_EQ(headlessLines().size(), 2u);
    coordinator->headlessWorkoutEnded();
    EXPECT_TRUE(managerCalls().empty());

    setEnded(2, 10);  // opens the bracket itself
    EXPECT_EQ(headlessLines()[2], "Headless: workout bracket opened (setEnded)");
    EXPECT_EQ(headlessLines()[3], "Headless: set 2 ended — squat 10/10 in 41s");
    // Snapshot taken before the duplicate, so that a single extra manager call would show up as a
    // difference.
    const auto callsBefore = managerCalls();
    env.advanceBy(1000);
    coordinator->headlessSetEnded("deadlift", 3, 5, env.now(), 9.0, 2);
    EXPECT_EQ(headlessLines().back(), "Headless: set 2 already recorded — duplicate ignored");
    EXPECT_EQ(managerCalls(), callsBefore);
    // The first report of an index wins: the later deadlift data replaces neither the stored set
    // nor the manager's current exercise.
    EXPECT_EQ(coordinator->recordedSets().at(2).exercise(), WorkoutType::squat);
    {
        std::lock_guard<RecursiveLock> guard(dc->lock);
        EXPECT_EQ(dc->exercise, "squat");
    }
    env.advanceBy(800);  // the duplicate did not move the deadline
    EXPECT_FALSE(coordinator->isBracketOpen());
    EXPECT_EQ(headlessLines().back(), "Headless: workout bracket closed (idle 1800s) — 1 set(s)");
    EXPECT_EQ(analytics->tracked().size(), 1u);
}

TEST_F(HeadlessCoordinatorTest, TheIdleTimeoutCountsFromTheLastActivity) {
    // A set start opens the bracket too. The manager is started with squat and told the real
    // exercise afterwards, which is why the recorded call says squat while dc->exercise reads
    // deadlift.
    coordinator->headlessSetStarted("deadlift", 8, 1);
    {
        std::lock_guard<RecursiveLock> guard(dc->lock);
        EXPECT_EQ(dc->exercise, "deadlift");
    }
    env.advanceBy(1000);
    coordinator->headlessWorkoutStarted();  // already open: no line, no call, same deadline
    EXPECT_EQ(managerCalls(), (std::vector<std::string>{"startWorkout(squat, apple_watch)"}));
    EXPECT_EQ(headlessLines(), (std::vector<std::string>{"Headless: workout bracket opened (setStarted)"}));
    // 1000 + 799.999 seconds is still one millisecond short of 1800; the next step lands on the
    // deadline exactly and closes the bracket.
    env.advanceBy(799.999);
    EXPECT_TRUE(coordinator->isBracketOpen());
    env.advanceBy(0.001);
    EXPECT_FALSE(coordinator->isBracketOpen());
    EXPECT_EQ(headlessLines().back(), "Headless: workout bracket closed (idle 1800s) — 0 set(s)");
    EXPECT_EQ(managerCalls().back(), "endWorkout()");
    // A bracket with no sets still ends the manager's workout but produces no analytics result.
    EXPECT_TRUE(analytics->tracked().empty());

    // A cancel, a set start and a recorded set each restart it; a close leaves none behind.
    coordinator->headlessWorkoutStarted();
    // The three gaps of 1500 seconds add up to 4500, well past 1800, so the bracket survives only
    // if each signal restarts the countdown.
    env.advanceBy(1500);
    coordinator->headlessSetCancelled(1);
    env.advanceBy(1500);
    coordinator->headlessSetStarted("squat", 10, 2);
    env.advanceBy(1500);
    setEnded(2, 10);
    env.advanceBy(1799);
    EXPECT_TRUE(coordinator->isBracketOpen());
    coordinator->headlessWorkoutEnded();
    env.runUntilIdle();
    // A countdown left pending after the close could fire later into a new bracket, so the
    // scheduler must be empty.
    EXPECT_EQ(env.scheduler().pendingCount(), 0u);
    EXPECT_EQ(analytics->tracked().size(), 1u);
}

// Lets the idle timeout and an explicit end reach one open bracket at nearly the same time, 200
// times over. Whichever comes second has to find the bracket closed, giving one result and one
// endWorkout() per round.
TEST(HeadlessCoordinatorRace, TheIdleTimeoutRacingTheEndReportsOnce) {
    TestEnvironment env;
    auto analytics = std::make_shared<RecordingAnalytics>();
    auto manager = std::make_shared<RecordingDataCollection>();  // collection off: only calls are kept
    for (int round = 0; round < 200; ++round) {
        auto coordinator = HeadlessWorkoutCoordinator::create({manager, analytics});
        coordinator->headlessSetEnded("squat", 5, 5, env.now(), 20.0, 1);
        // Stops one second before the deadline, so the later advanceBy(1.0) is the call that fires
        // the timeout.
        env.advanceBy(HeadlessWorkoutCoordinator::idleTimeoutSeconds - 1.0);
        std::atomic<bool> go{false};
        std::thread watchLink([&] {
            // Spinning on the flag, instead of starting the work at once, keeps thread start-up
            // time from deciding the race.
            while (!go.load()) {
            }
            coordinator->headlessWorkoutEnded();
        });
        go.store(true);
        env.advanceBy(1.0);  // the idle timeout, on this thread
        watchLink.join();
        // Analytics is shared by all rounds, so the total must grow by exactly one per round: a
        // lost report and a double one both fail in the round where they happen.
        ASSERT_EQ(analytics->tracked().size(), static_cast<size_t>(round + 1)) << "round " << round;
    }
    const auto calls = manager->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "endWorkout()"), 200);
}
