/*
 * Checks the workout data types: enums with their wire strings, the configuration, a session in
 * progress, and the result made from it. A configuration starts a session, completed sets are
 * appended to the session, and WorkoutResult::from turns session, end time and status into the
 * final record. The tests fix how each type reads and writes JSON, down to key order and error
 * text, and how the counts behave at zero, negative and overflowing targets. Tests that depend on
 * the logger or the clock set that shared state up themselves.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "OrvexCore/Model/OrvexLogger.hpp"
#include "OrvexCore/Model/WorkoutTypes.hpp"
#include "Platform/Runtime/TestEnvironment.hpp"

using namespace orvex;

namespace {

// Fixes the rest time at 60, the countdown at 3 and autoReLift at false, so tests name only what
// they vary. The VersionedConfig text repeats these fixed values and has to change with them.
WorkoutConfig makeConfig(int64_t sets, int64_t reps, DeviceType device = DeviceType::airpods,
                         WorkoutType type = WorkoutType::squat) {
    return WorkoutConfig(type, sets, reps, 60, 3, false, device);
}

// Returns the decoding error's text, or a marker when nothing was thrown, so a missing error shows
// up as a plain string mismatch. Exceptions of other types pass through and fail the test.
std::string decodeError(const std::function<void()>& f) {
    try {
        f();
    } catch (const DecodingError& e) {
        return e.what();
    }
    return "<no error>";
}

}  // namespace

TEST(WorkoutEnums, ExactRawValues) {
    EXPECT_EQ(fromRawValue<WorkoutType>("shoulder_press"), WorkoutType::shoulderPress);
    // Matching is exact: there is no case folding or trimming, and the C++ enumerator name is not
    // accepted where the wire string differs, as in shoulderPress against shoulder_press.
    for (const char* bad : {"Squat", "shoulderPress", "bicepCurl", "squat ", ""}) {
        EXPECT_EQ(fromRawValue<WorkoutType>(bad), std::nullopt) << bad;
    }
    EXPECT_EQ(json::parse(R"("bicep_curl")").get<WorkoutType>(), WorkoutType::bicepCurl);
    // The value is decoded on its own here, so the message names no key; the configuration test
    // below shows the form with one.
    EXPECT_EQ(decodeError([] { (void)json::parse(R"("Squat")").get<WorkoutType>(); }),
              "Cannot initialize from invalid String value Squat");
    EXPECT_THROW((void)json::parse("3").get<WorkoutType>(), DecodingError);
    EXPECT_EQ(json::dump(Json(WorkoutType::benchpress)), R"("benchpress")");

    EXPECT_EQ(fromRawValue<DeviceType>("Apple Watch"), DeviceType::watch);
    EXPECT_EQ(fromRawValue<DeviceType>("apple watch"), std::nullopt);
    EXPECT_EQ(fromRawValue<DeviceType>("none"), std::nullopt);
    // The none device has a wire string of its own, with a capital N, so it is a real value in
    // JSON and different from a missing one.
    EXPECT_EQ(json::dump(Json(DeviceType::none)), R"("None")");
    EXPECT_EQ(json::parse(R"("AirPods")").get<DeviceType>(), DeviceType::airpods);

    EXPECT_EQ(json::parse(R"("lats")").get<MuscleGroup>(), MuscleGroup::lats);
    EXPECT_THROW((void)json::parse(R"("Lats")").get<MuscleGroup>(), DecodingError);
    // constexpr requires the case list to be available at compile time. The comparison below also
    // fixes its order, with none first.
    constexpr auto devices = allCases<DeviceType>();
    EXPECT_EQ((std::vector<DeviceType>(devices.begin(), devices.end())),
              (std::vector<DeviceType>{DeviceType::none, DeviceType::watch, DeviceType::airpods}));
}

TEST(WorkoutEnums, ExerciseTablesAndGroupings) {
    EXPECT_EQ(displayName(WorkoutType::benchpress), "Bench Press");
    EXPECT_EQ(displayName(WorkoutType::shoulderPress), "Shoulder Press");
    EXPECT_EQ(displayName(MuscleGroup::hamstrings), "Hamstrings");
    EXPECT_EQ(displayName(MuscleGroup::neck), "Neck");
    EXPECT_EQ(displayName(ExerciseCategory::shoulders), "SHOULDERS");
    EXPECT_EQ(allCases<MuscleGroup>().size(), 13u);
    // Compared as a vector, so the order of the groups counts as well as the set.
    EXPECT_EQ(muscleGroups(WorkoutType::deadlift),
              (std::vector<MuscleGroup>{MuscleGroup::hamstrings, MuscleGroup::glutes, MuscleGroup::back}));

    using C = ExerciseCategory;
    // Each row lists all the categories of one exercise. The inner loop asks about every category,
    // so a wrong extra one fails just like a missing one.
    struct Case { WorkoutType type; std::set<C> categories; bool airpods; };
    for (const auto& c : {Case{WorkoutType::squat, {C::legs}, true},
                          Case{WorkoutType::deadlift, {C::legs, C::back}, true},
                          Case{WorkoutType::benchpress, {C::chest, C::arms}, false},
                          Case{WorkoutType::shoulderPress, {C::shoulders, C::arms}, false},
                          Case{WorkoutType::bicepCurl, {C::arms}, false}}) {
        for (auto category : allCases<C>()) {
            EXPECT_EQ(belongsTo(c.type, category), c.categories.count(category) > 0)
                << rawValue(c.type) << " / " << rawValue(category);
        }
        // The watch is supported for all five exercises, AirPods only for squat and deadlift, and
        // none is not offered as a supported device.
        EXPECT_TRUE(supportedDevices(c.type).count(DeviceType::watch));
        EXPECT_EQ(supportedDevices(c.type).count(DeviceType::airpods) > 0, c.airpods);
        EXPECT_FALSE(supportedDevices(c.type).count(DeviceType::none));
    }
    constexpr auto types = allCases<WorkoutType>();
    // The watch list must equal the whole enum in its declared order, so adding a workout type
    // affects this check.
    EXPECT_EQ(watchSupportedWorkoutTypes(), (std::vector<WorkoutType>(types.begin(), types.end())));
}

TEST(WorkoutConfig, JsonFormAndRequiredKeys) {
    WorkoutConfig config(WorkoutType::shoulderPress, 3, 10, 60, 3, false, DeviceType::watch);
    // Numbers, flags and enum strings have to match exactly, including the order of the keys.
    const std::string text =
        R"({"workoutType":"shoulder_press","sets":3,"reps":10,"restTime":60,"countdownDuration":3,)"
        R"("autoReLift":false,"deviceType":"Apple Watch"})";
    EXPECT_EQ(json::dump(Json(config)), text);
    EXPECT_EQ(json::parse(text).get<WorkoutConfig>(), config);

    auto withExtra = json::parse(text);
    // An unknown key is ignored, so a configuration that carries additional fields still decodes
    // to the same value.
    withExtra["colour"] = "red";
    EXPECT_EQ(withExtra.get<WorkoutConfig>(), config);

    // All seven keys are required. Each pass erases one from a fresh parse, so the error can only
    // be about that key.
    for (const char* key : {"workoutType", "sets", "reps", "restTime", "countdownDuration", "autoReLift",
                            "deviceType"}) {
        auto j = json::parse(text);
        j.erase(key);
        EXPECT_EQ(decodeError([&] { (void)j.get<WorkoutConfig>(); }),
                  std::string("No value associated with key \"") + key + "\".");
    }
    auto badDevice = json::parse(text);
    badDevice["deviceType"] = "Watch";
    // Inside an object the error also names the key, which the bare enum value above could not do.
    EXPECT_EQ(decodeError([&] { (void)badDevice.get<WorkoutConfig>(); }),
              "Cannot initialize from invalid String value Watch for key \"deviceType\"");
    auto textSets = json::parse(text);
    textSets["sets"] = "3";
    EXPECT_THROW((void)textSets.get<WorkoutConfig>(), DecodingError);
    auto numberFlag = json::parse(text);
    // JSON types are not converted: 1 is not accepted as true, just as the text "3" is not
    // accepted as a number.
    numberFlag["autoReLift"] = 1;
    EXPECT_THROW((void)numberFlag.get<WorkoutConfig>(), DecodingError);
}

TEST(WorkoutConfig, ConstructorWritesTwoDebugLinesDecodingNone) {
    std::vector<std::string> lines;
    OrvexLogger::setSink([&](const std::string& line) { lines.push_back(line); });
    // The constructor logs at debug level, so the level has to be raised before the configuration
    // is built.
    OrvexLogger::setLogLevel(OrvexLogLevel::debug);

    WorkoutConfig config(WorkoutType::squat, 2, 5, 30, 0, true, DeviceType::none);
    ASSERT_EQ(lines.size(), 2u);
    // The first line reports the argument and the second the stored member, so the two together
    // show that the device arrived unchanged. The search starts at the separator because the time,
    // file and line before it vary.
    EXPECT_NE(lines[0].find(" - 🔍 WorkoutConfig init - deviceType parameter passed: None"), std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find(" - 🔍 WorkoutConfig init - deviceType stored: None"), std::string::npos) << lines[1];

    // Drops the two constructor lines, so that anything found afterwards comes from encoding or
    // decoding.
    lines.clear();
    (void)Json(config).get<WorkoutConfig>();
    EXPECT_TRUE(lines.empty());

    // Verbose is the level just below debug; at it the constructor stays silent.
    OrvexLogger::setLogLevel(OrvexLogLevel::verbose);
    WorkoutConfig quiet(WorkoutType::squat, 1, 1, 1, 1, false, DeviceType::watch);
    EXPECT_TRUE(lines.empty());

    // The sink refers to the local vector, so it has to be gone before that vector is destroyed.
    // The level goes back to standard for the tests that follow.
    OrvexLogger::setSink(nullptr);
    OrvexLogger::setLogLevel(OrvexLogLevel::standard);
}

TEST(VersionedConfig, JsonForm) {
    // The version sits beside the configuration, not inside it; the inner object has the same form
    // as a configuration dumped on its own.
    VersionedConfig versioned(7, makeConfig(4, 8, DeviceType::watch, WorkoutType::deadlift));
    const std::string text =
        R"({"version":7,"config":{"workoutType":"deadlift","sets":4,"reps":8,"restTime":60,)"
        R"("countdownDuration":3,"autoReLift":false,"deviceType":"Apple Watch"}})";
    EXPECT_EQ(json::dump(Json(versioned)), text);
    EXPECT_EQ(json::parse(text).get<VersionedConfig>(), versioned);
    EXPECT_EQ(decodeError([] { (void)json::parse(R"({"version":1})").get<VersionedConfig>(); }),
              "No value associated with key \"config\".");
    auto noVersion = json::parse(text);
    noVersion.erase("version");
    EXPECT_THROW((void)noVersion.get<VersionedConfig>(), DecodingError);
    auto badInner = json::parse(text);
    // The inner configuration follows its own rules, so a key missing there makes the whole
    // versioned value fail.
    badInner["config"].erase("reps");
    EXPECT_THROW((void)badInner.get<VersionedConfig>(), DecodingError);
}

TEST(WorkoutState, EqualityDescriptionAndActivity) {
    EXPECT_EQ(WorkoutState::countdown(3), WorkoutState::countdown(3));
    // Equality includes the numbers a state carries, not just its kind: resting(30, 60) differs
    // from resting(30, 90) by its total alone.
    EXPECT_NE(WorkoutState::countdown(3), WorkoutState::countdown(2));
    EXPECT_NE(WorkoutState::resting(30, 60), WorkoutState::resting(30, 90));
    EXPECT_NE(WorkoutState::completed(), WorkoutState::cancelled());
    EXPECT_EQ(WorkoutState::resting(30, 60).description(), "resting(remaining: 30, total: 60)");
    EXPECT_EQ(WorkoutState::countdown(3).description(), "countdown(3)");
    EXPECT_EQ(WorkoutState::readyToLift().description(), "readyToLift");

    WorkoutSession session(makeConfig(3, 10));
    struct Case { WorkoutState state; bool active; };
    // A session counts as inactive when it is ready, paused, completed or cancelled. The waiting
    // states, such as resting, communicating and readyToLift, count as active.
    for (const auto& c : {Case{WorkoutState::countdown(2), true}, Case{WorkoutState::resting(5, 60), true},
                          Case{WorkoutState::ready(), false}, Case{WorkoutState::communicating(), true},
                          Case{WorkoutState::active(), true}, Case{WorkoutState::paused(), false},
                          Case{WorkoutState::readyToLift(), true}, Case{WorkoutState::completed(), false},
                          Case{WorkoutState::cancelled(), false}}) {
        session.state = c.state;
        EXPECT_EQ(session.isActive(), c.active) << c.state.description();
    }
}

TEST(WorkoutSession, StartsReadyNowWithNothingCounted) {
    TestEnvironment env;
    // Moving the clock before the session is built shows that the start time is read at
    // construction, not when the environment was set up.
    env.advanceBy(12.5);
    WorkoutSession session(makeConfig(3, 10));
    EXPECT_EQ(session.startTime, env.now());
    EXPECT_EQ(session.state, WorkoutState::ready());
    EXPECT_EQ(session.currentSetRepsCompleted, 0);
    EXPECT_TRUE(session.completedReps.empty());
}

TEST(WorkoutSession, CurrentSetNumberStaysWithinSets) {
    WorkoutSession session(makeConfig(3, 10));
    // The current set is the number of finished sets plus one, limited to the configured sets: 0 +
    // 1 = 1 and 2 + 1 = 3, while 3 + 1 = 4 is held at 3.
    EXPECT_EQ(session.currentSetNumber(), 1);
    session.completedReps = {10, 10};
    EXPECT_EQ(session.currentSetNumber(), 3);
    session.completedReps = {10, 10, 10};
    EXPECT_EQ(session.currentSetNumber(), 3);
    session.completedReps = {10, 10, 10, 10};
    EXPECT_EQ(session.currentSetNumber(), 3);

    WorkoutSession none(makeConfig(0, 10));
    // The limit wins over the plus one, so with no sets configured the number is 0 and not 1.
    EXPECT_EQ(none.currentSetNumber(), 0);
}

TEST(WorkoutSession, ProgressIsCappedAndZeroTargetCases) {
    WorkoutSession session(makeConfig(3, 10));
    session.completedReps = {10};
    session.currentSetRepsCompleted = 5;
    EXPECT_EQ(session.progress(), 15.0 / 30.0);  // the set in progress counts
    // 10 + 10 + 12 = 32 of 30 would be more than the whole, so progress stops at 1.0.
    session.completedReps = {10, 10, 12};
    session.currentSetRepsCompleted = 0;
    EXPECT_EQ(session.progress(), 1.0);

    // The target is 0 x 10 = 0. One repetition against it counts as fully done, but zero against
    // zero gives NaN, so a caller that shows progress must be ready for it.
    WorkoutSession zero(makeConfig(0, 10));
    zero.currentSetRepsCompleted = 1;
    EXPECT_EQ(zero.progress(), 1.0);
    zero.currentSetRepsCompleted = 0;
    EXPECT_TRUE(std::isnan(zero.progress()));
}

TEST(WorkoutResult, FromSessionCountsFinishedSetsOnly) {
    WorkoutSession session(makeConfig(3, 10, DeviceType::watch, WorkoutType::bicepCurl));
    session.completedReps = {10};
    session.currentSetRepsCompleted = 4;  // second set in progress
    // Only the finished set goes into the result: 10 of 30, with the 4 repetitions of the open set
    // left out. session.progress() would count them and give 14 of 30.
    auto result = WorkoutResult::from(session, session.startTime + 90.5, WorkoutStatus::stoppedEarly());
    EXPECT_EQ(result.workoutType, WorkoutType::bicepCurl);
    EXPECT_EQ(result.deviceType, DeviceType::watch);
    EXPECT_EQ(result.sets, (std::vector<WorkoutSet>{{1, 10}}));
    EXPECT_EQ(result.totalRepsCompleted, 10);
    EXPECT_EQ(result.totalTargetReps, 30);
    EXPECT_EQ(result.completionPercentage, 10.0 / 30.0);
    EXPECT_EQ(result.totalDuration, 90.5);
    EXPECT_EQ(result.startTime, session.startTime);
    EXPECT_EQ(result.status, WorkoutStatus::stoppedEarly());
    EXPECT_EQ(result.targetSets, 3);
    EXPECT_EQ(result.targetRepsPerSet, 10);

    // An end before the start gives a negative duration; it is neither clamped to 0 nor refused.
    auto early = WorkoutResult::from(session, session.startTime - 2.0, WorkoutStatus::completed());
    EXPECT_EQ(early.totalDuration, -2.0);
}

TEST(WorkoutResult, DeviceNoneIsWrittenAsAirPods) {
    WorkoutSession session(makeConfig(1, 5, DeviceType::none));
    auto result = WorkoutResult::from(session, session.startTime, WorkoutStatus::completed());
    // The replacement happens only in the result. The session's own configuration keeps none, as
    // the next check shows.
    EXPECT_EQ(result.deviceType, DeviceType::airpods);
    EXPECT_EQ(session.config.deviceType, DeviceType::none);
}

TEST(WorkoutResult, CompletionIsAFractionWithoutCap) {
    // Extra repetitions are not capped here, unlike in session.progress(): 32 of 30 gives about
    // 1.07. When the target is zero or negative the fraction is 0.0, even with repetitions done,
    // so this value does not become NaN.
    struct Case { int64_t sets, reps; std::vector<int64_t> done; int64_t total, target; double fraction; };
    for (const auto& c : {Case{3, 10, {10, 10, 12}, 32, 30, 32.0 / 30.0},
                          Case{0, 10, {}, 0, 0, 0.0},
                          Case{3, 0, {4}, 4, 0, 0.0},
                          Case{-2, 5, {3}, 3, -10, 0.0},
                          Case{2, 10, {10, 10}, 20, 20, 1.0}}) {
        WorkoutSession session(makeConfig(c.sets, c.reps));
        session.completedReps = c.done;
        auto r = WorkoutResult::from(session, session.startTime, WorkoutStatus::completed());
        EXPECT_EQ(r.totalRepsCompleted, c.total);
        EXPECT_EQ(r.totalTargetReps, c.target);
        EXPECT_EQ(r.completionPercentage, c.fraction) << c.sets << "x" << c.reps;
        // Stops here if the sizes differ, since the loop below indexes both lists.
        ASSERT_EQ(r.sets.size(), c.done.size());
        for (size_t i = 0; i < c.done.size(); ++i) {
            // Sets are numbered from 1 by their position in completedReps.
            EXPECT_EQ(r.sets[i], (WorkoutSet{static_cast<int64_t>(i) + 1, c.done[i]}));
        }
    }
}

TEST(WorkoutResult, CountsSaturateInsteadOfOverflowing) {
    const int64_t big = std::numeric_limits<int64_t>::max();
    // Both sums leave the int64 range: the target is big x 2 and the count big + 5. Signed
    // overflow is undefined in C++, so each has to stop at the maximum, which makes the fraction
    // exactly 1.0.
    WorkoutSession session(makeConfig(big, 2));
    session.completedReps = {big, 5};
    auto r = WorkoutResult::from(session, session.startTime, WorkoutStatus::completed());
    EXPECT_EQ(r.totalTargetReps, big);
    EXPECT_EQ(r.totalRepsCompleted, big);
    EXPECT_EQ(r.completionPercentage, 1.0);
    EXPECT_EQ(session.progress(), 1.0);
}

TEST(WorkoutStatus, OneKeyForms) {
    EXPECT_EQ(json::dump(Json(WorkoutStatus::completed())), R"({"completed":{}})");
    EXPECT_EQ(json::dump(Json(WorkoutStatus::stoppedEarly())), R"({"stoppedEarly":{}})");
    EXPECT_EQ(json::parse(R"({"stoppedEarly":{}})").get<WorkoutStatus>(), WorkoutStatus::stoppedEarly());
    // The content of the inner object and unknown outer keys are ignored; the one known key
    // decides.
    EXPECT_EQ(json::parse(R"({"completed":{"x":1},"note":2})").get<WorkoutStatus>(), WorkoutStatus::completed());
    // Known keys are what is counted, so an empty object, two statuses and one unknown name all
    // give the same message.
    for (const char* bad : {"{}", R"({"completed":{},"stoppedEarly":{}})", R"({"other":{}})"}) {
        try {
            (void)json::parse(bad).get<WorkoutStatus>();
            ADD_FAILURE() << bad;
        } catch (const DecodingError& e) {
            EXPECT_EQ(e.kind(), DecodingError::Kind::typeMismatch) << bad;
            EXPECT_STREQ(e.what(), "Invalid number of keys found, expected one.") << bad;
        }
    }
    // The status has to be an object whose key holds another object; a number inside, a bare
    // string or null is rejected.
    for (const char* bad : {R"({"completed":1})", R"("completed")", "null"}) {
        EXPECT_THROW((void)json::parse(bad).get<WorkoutStatus>(), DecodingError) << bad;
    }
}

TEST(WorkoutResult, JsonFormWithExactKeys) {
    // Filled in by hand instead of through from(), so the JSON form is tested apart from the
    // calculations. The numbers still agree: 8 + 7 = 15 repetitions of 30 is 0.5, and 1100.25 -
    // 1000.5 = 99.75.
    WorkoutResult r;
    r.workoutType = WorkoutType::deadlift;
    r.deviceType = DeviceType::airpods;
    r.startTime = Date::fromTimeIntervalSinceReferenceDate(1000.5);
    r.endTime = Date::fromTimeIntervalSinceReferenceDate(1100.25);
    r.totalDuration = 99.75;
    r.status = WorkoutStatus::stoppedEarly();
    r.completionPercentage = 0.5;
    r.sets = {{1, 8}, {2, 7}};
    r.targetSets = 3;
    r.targetRepsPerSet = 10;
    r.totalRepsCompleted = 15;
    r.totalTargetReps = 30;
    // Dates are written as seconds since the reference date. The chosen fractions are exact in
    // binary, so text and values can be compared without a tolerance.
    const std::string text =
        R"({"workoutType":"deadlift","deviceType":"AirPods","startTime":1000.5,"endTime":1100.25,)"
        R"("totalDuration":99.75,"status":{"stoppedEarly":{}},"completionPercentage":0.5,)"
        R"("sets":[{"setNumber":1,"repsCompleted":8},{"setNumber":2,"repsCompleted":7}],)"
        R"("targetSets":3,"targetRepsPerSet":10,"totalRepsCompleted":15,"totalTargetReps":30})";
    EXPECT_EQ(json::dump(Json(r)), text);
    EXPECT_EQ(json::parse(text).get<WorkoutResult>(), r);

    // Kept in a named variable because items() refers to the object it walks; a temporary could be
    // destroyed before the loop ends.
    const Json full = json::parse(text);
    for (const auto& [key, value] : full.items()) {
        // Each key is erased from a fresh copy, so the object being walked is not changed and just
        // one key is missing at a time. No field of a result is optional.
        auto j = json::parse(text);
        j.erase(key);
        EXPECT_THROW((void)j.get<WorkoutResult>(), DecodingError) << key;
    }
    auto setsNotArray = json::parse(text);
    setsNotArray["sets"] = Json::object();
    // The error names the JSON kind that was found, with an object called a dictionary, and the
    // key it was found under.
    EXPECT_EQ(decodeError([&] { (void)setsNotArray.get<WorkoutResult>(); }),
              "Expected to decode Array but found a dictionary instead for key \"sets\".");
    auto badSet = json::parse(text);
    // Breaks the second set only, which shows that elements after the first are checked as well.
    badSet["sets"][1].erase("repsCompleted");
    EXPECT_THROW((void)badSet.get<WorkoutResult>(), DecodingError);
    EXPECT_EQ(json::parse(R"({"setNumber":2,"repsCompleted":9})").get<WorkoutSet>(), (WorkoutSet{2, 9}));
}
