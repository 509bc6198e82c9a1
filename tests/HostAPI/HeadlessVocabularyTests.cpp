/*
 * Pins the values that describe a headless set and the strings and fields that carry it: set
 * results, rep-detection errors, wire names and events. OrvexSetResult is the centre, being built
 * with a derived or explicit goal, compared field by field, written to JSON, read back, and
 * carried inside a setEnded event. The tests share no mutable state, only a fixed start time and
 * two helpers, so they can run in any order. Many expectations are literal strings, because the
 * encoded form matters as much as the C++ types.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "OrvexCore/HostAPI/OrvexHeadlessEvent.hpp"
#include "OrvexCore/HostAPI/OrvexHeadlessWire.hpp"
#include "OrvexCore/HostAPI/OrvexSetResult.hpp"

using namespace orvex;

namespace {

const Date kStart = Date(1767225600.0);

// Builds an eight-rep squat set in which only the target, goal and duration vary. Leaving the goal
// empty is what triggers the default derived from the target.
OrvexSetResult squats(int64_t targetReps, std::optional<RepGoal> goal = std::nullopt, double duration = 30.0) {
    return OrvexSetResult(WorkoutType::squat, 8, targetReps, kStart, duration, goal);
}

// Returns the decoder's message, or a marker that no real message equals when decoding succeeds.
// Only DecodingError is caught, so a different exception type escapes and fails the test.
std::string decodeError(const Json& j) {
    try {
        (void)j.get<OrvexSetResult>();
    } catch (const DecodingError& e) {
        return e.what();
    }
    return "<no error>";
}

}  // namespace

TEST(OrvexSetResult, GoalDefaultsFromTheTarget) {
    struct Case {
        int64_t targetReps;
        std::optional<RepGoal> goal;
        RepGoal expected;
    };
    // Without a goal, a target of 1 or more becomes a fixed goal and anything lower becomes an
    // open one, so -3 gives open and not fixed(-3). An explicit goal is kept as given, even next
    // to a target of 0, where none() must not turn into open().
    const std::vector<Case> cases{
        {10, std::nullopt, RepGoal::fixed(10)},
        {1, std::nullopt, RepGoal::fixed(1)},
        {0, std::nullopt, RepGoal::open()},
        {-3, std::nullopt, RepGoal::open()},
        {10, RepGoal::range(8, 12), RepGoal::range(8, 12)},
        {0, RepGoal::none(), RepGoal::none()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(squats(c.targetReps, c.goal).goal(), c.expected) << c.targetReps;
    }
}

TEST(OrvexSetResult, EqualityTakesEveryFieldExactly) {
    const auto base = squats(10);
    EXPECT_EQ(base, squats(10));
    EXPECT_NE(base, squats(10, std::nullopt, 30.001));
    // range(10, 10) has the same bounds as the default fixed(10), yet counts as a different goal:
    // the kind is compared along with the numbers.
    EXPECT_NE(base, squats(10, RepGoal::range(10, 10)));
    // Doubles near 1.77e9 lie about 2.4e-7 apart, so adding 1e-6 really does change the stored
    // time, and equality must notice it without a tolerance.
    EXPECT_NE(base, OrvexSetResult(WorkoutType::squat, 8, 10, kStart + 1e-6, 30.0));
    EXPECT_NE(base, OrvexSetResult(WorkoutType::deadlift, 8, 10, kStart, 30.0));
}

TEST(OrvexSetResult, CodesSixKeysAndRequiresEachOne) {
    const auto result = OrvexSetResult(WorkoutType::shoulderPress, 9, 10, kStart, 41.5, RepGoal::range(8, 12));
    Json coded = result;
    // The comparison is on the dumped text, so key order and number format are pinned too. The
    // start is written as 788918400.0, which is 978307200 less than the value kStart was built
    // from: the encoded time counts from a later origin.
    EXPECT_EQ(json::dump(coded),
              R"({"exercise":"shoulder_press","reps":9,"targetReps":10,"goal":{"range":{"lo":8,"hi":12}},)"
              R"("startedAt":788918400.0,"duration":41.5})");
    EXPECT_EQ(coded.get<OrvexSetResult>(), result);

    for (const char* key : {"exercise", "reps", "targetReps", "goal", "startedAt", "duration"}) {
        // Erasing from a fresh copy leaves the other five keys in place, so the error can come
        // only from the missing one. Even goal is required, although the constructor can derive
        // it.
        Json missing = coded;
        missing.erase(key);
        EXPECT_NE(decodeError(missing), "<no error>") << key;
    }
    Json badExercise = coded;
    // Raw values are lower case and matched exactly; the message names both the bad value and its
    // key.
    badExercise["exercise"] = "Squat";
    EXPECT_EQ(decodeError(badExercise), R"(Cannot initialize from invalid String value Squat for key "exercise")");
}

// Encoding a non-finite time loses it: the value becomes null, and null is refused on the way back
// in, so such a set does not survive a round trip.
TEST(OrvexSetResult, NonFiniteTimesCodeAsNull) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto result = OrvexSetResult(WorkoutType::squat, 1, 1, Date(nan), std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(result.startedAt().timeIntervalSince1970()));  // kept as given
    Json coded = result;
    EXPECT_TRUE(coded["startedAt"].is_null());
    EXPECT_TRUE(coded["duration"].is_null());
    EXPECT_NE(decodeError(coded), "<no error>");
}

TEST(OrvexRepDetectionError, DescriptionsAndEquality) {
    struct Case {
        OrvexRepDetectionError error;
        std::string description;
    };
    // The text for an unsupported exercise is built from the exercise's display name, while the
    // last two errors describe themselves by their bare case name. what() has to give the same
    // text as description().
    const std::vector<Case> cases{
        {OrvexRepDetectionError::unsupportedExercise(WorkoutType::benchpress),
         "Bench Press is not detectable on the watch yet"},
        {OrvexRepDetectionError::unsupportedExercise(WorkoutType::bicepCurl),
         "Bicep Curl is not detectable on the watch yet"},
        {OrvexRepDetectionError::hostSessionNotRunning(),
         "host HKWorkoutSession is not running — headless detection needs the host's session as its wake lock"},
        {OrvexRepDetectionError::motionUnavailable(), "device motion is unavailable on this watch"},
        {OrvexRepDetectionError::detectionAlreadyActive(), "a rep detection is already active — stop or cancel it first"},
        {OrvexRepDetectionError::invalidTargetReps(), "targetReps must be at least 1"},
        {OrvexRepDetectionError::headlessWorkoutNotStarted(), "headlessWorkoutNotStarted"},
        {OrvexRepDetectionError::wrongSessionMode(), "wrongSessionMode"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.description(), c.description);
        EXPECT_STREQ(c.error.what(), c.description.c_str());
    }
    // The exercise carried by the error takes part in equality, so two errors of the same kind can
    // still differ.
    EXPECT_NE(OrvexRepDetectionError::unsupportedExercise(WorkoutType::squat),
              OrvexRepDetectionError::unsupportedExercise(WorkoutType::deadlift));
    EXPECT_EQ(OrvexRepDetectionError::motionUnavailable(), OrvexRepDetectionError::motionUnavailable());
    EXPECT_NE(OrvexRepDetectionError::headlessWorkoutNotStarted(), OrvexRepDetectionError::wrongSessionMode());
    // Catching by reference to std::exception shows that a host can handle the error without
    // knowing its type and still read the specific text.
    try {
        throw OrvexRepDetectionError::invalidTargetReps();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "targetReps must be at least 1");
    }
}

TEST(OrvexHeadlessWire, NamesKeysAndGoalFields) {
    // The expected names are spelled out as literals, so changing a constant's value fails here
    // even though code using the constant would still compile.
    const std::vector<std::string> names{OrvexHeadlessWire::workoutStarted, OrvexHeadlessWire::setStarted,
                                         OrvexHeadlessWire::rep,            OrvexHeadlessWire::setEnded,
                                         OrvexHeadlessWire::setCancelled,   OrvexHeadlessWire::workoutEnded};
    EXPECT_EQ(names, (std::vector<std::string>{"headlessWorkoutStarted", "headlessSetStarted", "headlessRep",
                                               "headlessSetEnded", "headlessSetCancelled", "headlessWorkoutEnded"}));
    const std::vector<std::string> keys{
        OrvexHeadlessWire::keyHeadless, OrvexHeadlessWire::keyExercise, OrvexHeadlessWire::keyTargetReps,
        OrvexHeadlessWire::keyGoalMode, OrvexHeadlessWire::keyGoalLo,   OrvexHeadlessWire::keyGoalHi,
        OrvexHeadlessWire::keySetIndex, OrvexHeadlessWire::keyReps,     OrvexHeadlessWire::keyCount,
        OrvexHeadlessWire::keyDuration, OrvexHeadlessWire::keyStartedAt};
    EXPECT_EQ(keys, (std::vector<std::string>{"headless", "exercise", "targetReps", "goalMode", "goalLo", "goalHi",
                                              "setIndex", "reps", "count", "duration", "startedAt"}));

    struct Case {
        RepGoal goal;
        int64_t targetReps;
        std::string mode;
        int64_t lo, hi;
    };
    // A range sends its lower bound as targetReps, so 8 to 12 gives 8. Open and none both send
    // zeros in all three numbers, which leaves goalMode as the one field that tells them apart.
    const std::vector<Case> cases{
        {RepGoal::fixed(10), 10, "fixed", 10, 10},
        {RepGoal::range(8, 12), 8, "range", 8, 12},
        {RepGoal::open(), 0, "open", 0, 0},
        {RepGoal::none(), 0, "none", 0, 0},
    };
    for (const auto& c : cases) {
        auto fields = OrvexHeadlessWire::goalFields(c.goal);
        EXPECT_EQ(fields.targetReps, c.targetReps) << c.mode;
        EXPECT_EQ(std::string(fields.goalMode), c.mode);
        EXPECT_EQ(fields.goalLo, c.lo) << c.mode;
        EXPECT_EQ(fields.goalHi, c.hi) << c.mode;
    }
}

TEST(OrvexHeadlessEvent, CasesCarryTheirValues) {
    auto ended = OrvexHeadlessEvent::setEnded(squats(10), 4);
    // An assertion and not an expectation, so the test stops before the next lines read a SetEnded
    // value out of some other case.
    ASSERT_TRUE(ended.is<OrvexHeadlessEvent::SetEnded>());
    EXPECT_EQ(ended.as<OrvexHeadlessEvent::SetEnded>()->result, squats(10));
    EXPECT_EQ(ended.as<OrvexHeadlessEvent::SetEnded>()->setIndex, 4);
    auto started = OrvexHeadlessEvent::setStarted(WorkoutType::deadlift, 6, 2);
    EXPECT_EQ(started.as<OrvexHeadlessEvent::SetStarted>()->exercise, WorkoutType::deadlift);
    EXPECT_EQ(OrvexHeadlessEvent::workoutEnded(3).as<OrvexHeadlessEvent::WorkoutEnded>()->setsCounted, 3);
    EXPECT_TRUE(OrvexHeadlessEvent::workoutStarted().is<OrvexHeadlessEvent::WorkoutStarted>());
    // Here the position inside the variant is checked: rep has to stay at 1 and setCancelled at 3,
    // so reordering the alternatives breaks these two lines.
    EXPECT_EQ(OrvexHeadlessEvent::rep(5, 1).value.index(), 1u);
    EXPECT_EQ(OrvexHeadlessEvent::setCancelled(1).value.index(), 3u);
}
