/*
 * Settles the goal of a set result, carries results to and from JSON, and words the detection
 * errors. Decoding ends in the same constructor that fresh results use, but always hands it the
 * stored goal, so the default rule does not apply there. An error's text is made once, at
 * construction, and kept beside its value.
 */
#include "OrvexCore/HostAPI/OrvexSetResult.hpp"

#include <cmath>

namespace orvex {
namespace {

// A given goal wins even where it disagrees with targetReps. Without one, 12 becomes fixed(12),
// while 0 and -3 both become open.
RepGoal goalOrDefault(std::optional<RepGoal> goal, int64_t targetReps) {
    if (goal) return *goal;
    return targetReps > 0 ? RepGoal::fixed(targetReps) : RepGoal::open();
}

// A JSON number cannot hold NaN or an infinity: write null rather than a value that reads back
// as something else.
Json finiteOrNull(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

// One overload for each alternative of OrvexRepDetectionError::Value; std::visit does not compile
// if a new alternative lacks one.
struct Describe {
    std::string operator()(const OrvexRepDetectionError::UnsupportedExercise& e) const {
        return displayName(e.exercise) + " is not detectable on the watch yet";
    }
    std::string operator()(const OrvexRepDetectionError::HostSessionNotRunning&) const {
        return "host HKWorkoutSession is not running — headless detection needs the host's session as its wake lock";
    }
    std::string operator()(const OrvexRepDetectionError::MotionUnavailable&) const {
        return "device motion is unavailable on this watch";
    }
    std::string operator()(const OrvexRepDetectionError::DetectionAlreadyActive&) const {
        return "a rep detection is already active — stop or cancel it first";
    }
    std::string operator()(const OrvexRepDetectionError::InvalidTargetReps&) const {
        return "targetReps must be at least 1";
    }
    std::string operator()(const OrvexRepDetectionError::HeadlessWorkoutNotStarted&) const {
        return "headlessWorkoutNotStarted";
    }
    std::string operator()(const OrvexRepDetectionError::WrongSessionMode&) const { return "wrongSessionMode"; }
};

}  // namespace

OrvexSetResult::OrvexSetResult(WorkoutType exercise, int64_t reps, int64_t targetReps, Date startedAt,
                               double duration, std::optional<RepGoal> goal)
    : exercise_(exercise),
      reps_(reps),
      targetReps_(targetReps),
      goal_(goalOrDefault(std::move(goal), targetReps)),
      startedAt_(startedAt),
      duration_(duration) {}

OrvexSetResult OrvexSetResult::decode(const Json& j) {
    json::requireObject(j);
    auto exercise = json::decodeRaw<WorkoutType>(json::requireKey(j, "exercise"), "exercise");
    auto reps = json::requireInt(j, "reps");
    auto targetReps = json::requireInt(j, "targetReps");
    // Read from the JSON and not derived again: an open goal stored with a target of 10 must not
    // come back as fixed(10).
    auto goal = json::requireKey(j, "goal").get<RepGoal>();
    auto startedAt = json::requireDate(j, "startedAt");
    auto duration = json::requireDouble(j, "duration");
    return OrvexSetResult(exercise, reps, targetReps, startedAt, duration, goal);
}

void to_json(Json& j, const OrvexSetResult& result) {
    j = Json::object();
    j["exercise"] = json::encodeRaw(result.exercise());
    j["reps"] = result.reps();
    j["targetReps"] = result.targetReps();
    j["goal"] = result.goal();
    // Seconds since the reference date, not since 1970 as in the startedAt of the headless
    // message, so the two numbers are not interchangeable.
    j["startedAt"] = finiteOrNull(result.startedAt().timeIntervalSinceReferenceDate());
    j["duration"] = finiteOrNull(result.duration());
}

// value_ must stay declared before description_: members are initialised in declaration order, and
// the visit reads value_. Storing the text lets what() return a pointer that lasts as long as the
// error, without building a string in a noexcept function.
OrvexRepDetectionError::OrvexRepDetectionError(Value value)
    : value_(value), description_(std::visit(Describe{}, value_)) {}

}  // namespace orvex
