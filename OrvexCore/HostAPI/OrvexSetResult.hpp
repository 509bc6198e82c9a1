#pragma once

// The vocabulary of headless watch sets that both ends of the link compile: the result of one
// set and the errors of headless detection.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <variant>

#include "OrvexCore/Model/RepGoal.hpp"
#include "OrvexCore/Model/WorkoutTypes.hpp"
#include "Platform/Foundation/Json.hpp"
#include "Platform/Runtime/Date.hpp"

namespace orvex {

// One finished headless set. Every field is fixed by the initialiser.
class OrvexSetResult {
public:
    // Without a goal: fixed(targetReps) when targetReps is above 0, else open (never fixed(0)).
    OrvexSetResult(WorkoutType exercise, int64_t reps, int64_t targetReps, Date startedAt, double duration,
                   std::optional<RepGoal> goal = std::nullopt);

    WorkoutType exercise() const { return exercise_; }
    int64_t reps() const { return reps_; }
    int64_t targetReps() const { return targetReps_; }
    const RepGoal& goal() const { return goal_; }
    Date startedAt() const { return startedAt_; }
    double duration() const { return duration_; }  // seconds

    // All six fields; dates and durations compared exactly.
    bool operator==(const OrvexSetResult&) const = default;

    // Keys "exercise", "reps", "targetReps", "goal", "startedAt", "duration", all required. A
    // date or duration that is not finite is coded as null (and so does not decode again).
    static OrvexSetResult decode(const Json& j);

private:
    WorkoutType exercise_;
    int64_t reps_;
    int64_t targetReps_;
    RepGoal goal_;
    Date startedAt_;
    double duration_;
};

void to_json(Json& j, const OrvexSetResult& result);

// Why headless detection on the watch refused to start.
class OrvexRepDetectionError : public std::exception {
public:
    struct UnsupportedExercise {
        WorkoutType exercise;
        bool operator==(const UnsupportedExercise&) const = default;
    };
    struct HostSessionNotRunning { bool operator==(const HostSessionNotRunning&) const = default; };
    struct MotionUnavailable { bool operator==(const MotionUnavailable&) const = default; };
    struct DetectionAlreadyActive { bool operator==(const DetectionAlreadyActive&) const = default; };
    struct InvalidTargetReps { bool operator==(const InvalidTargetReps&) const = default; };
    struct HeadlessWorkoutNotStarted { bool operator==(const HeadlessWorkoutNotStarted&) const = default; };
    struct WrongSessionMode { bool operator==(const WrongSessionMode&) const = default; };

    using Value = std::variant<UnsupportedExercise, HostSessionNotRunning, MotionUnavailable, DetectionAlreadyActive,
                               InvalidTargetReps, HeadlessWorkoutNotStarted, WrongSessionMode>;

    static OrvexRepDetectionError unsupportedExercise(WorkoutType exercise) {
        return OrvexRepDetectionError(UnsupportedExercise{exercise});
    }
    static OrvexRepDetectionError hostSessionNotRunning() { return OrvexRepDetectionError(HostSessionNotRunning{}); }
    static OrvexRepDetectionError motionUnavailable() { return OrvexRepDetectionError(MotionUnavailable{}); }
    static OrvexRepDetectionError detectionAlreadyActive() { return OrvexRepDetectionError(DetectionAlreadyActive{}); }
    static OrvexRepDetectionError invalidTargetReps() { return OrvexRepDetectionError(InvalidTargetReps{}); }
    static OrvexRepDetectionError headlessWorkoutNotStarted() {
        return OrvexRepDetectionError(HeadlessWorkoutNotStarted{});
    }
    static OrvexRepDetectionError wrongSessionMode() { return OrvexRepDetectionError(WrongSessionMode{}); }

    explicit OrvexRepDetectionError(Value value);

    const Value& value() const { return value_; }
    template <class Case>
    bool is() const { return std::holds_alternative<Case>(value_); }

    const std::string& description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const OrvexRepDetectionError& other) const { return value_ == other.value_; }

private:
    Value value_;
    std::string description_;
};

}  // namespace orvex

namespace nlohmann {
template <>
struct adl_serializer<orvex::OrvexSetResult> {
    static orvex::OrvexSetResult from_json(const orvex::Json& j) { return orvex::OrvexSetResult::decode(j); }
    static void to_json(orvex::Json& j, const orvex::OrvexSetResult& r) { orvex::to_json(j, r); }
};
}  // namespace nlohmann
