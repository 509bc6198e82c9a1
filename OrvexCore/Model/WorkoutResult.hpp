#pragma once

// The result of a finished workout: its sets, how it ended, its targets and totals.

#include <cstdint>
#include <variant>
#include <vector>

#include "OrvexCore/Model/WorkoutSession.hpp"
#include "OrvexCore/Model/WorkoutType.hpp"
#include "Platform/Foundation/Json.hpp"
#include "Platform/Runtime/Date.hpp"

namespace orvex {

struct WorkoutSet {
    int64_t setNumber = 0;  // 1-based
    int64_t repsCompleted = 0;
    bool operator==(const WorkoutSet&) const = default;
};

void to_json(Json& j, const WorkoutSet& set);
void from_json(const Json& j, WorkoutSet& set);

// How a workout ended. Codes as {"completed":{}} or {"stoppedEarly":{}}.
struct WorkoutStatus {
    struct Completed { bool operator==(const Completed&) const = default; };
    struct StoppedEarly { bool operator==(const StoppedEarly&) const = default; };

    std::variant<Completed, StoppedEarly> value{Completed{}};

    static WorkoutStatus completed() { return WorkoutStatus{Completed{}}; }
    static WorkoutStatus stoppedEarly() { return WorkoutStatus{StoppedEarly{}}; }

    bool isCompleted() const { return std::holds_alternative<Completed>(value); }
    bool isStoppedEarly() const { return std::holds_alternative<StoppedEarly>(value); }

    bool operator==(const WorkoutStatus&) const = default;
};

void to_json(Json& j, const WorkoutStatus& status);
void from_json(const Json& j, WorkoutStatus& status);

// The record of a finished workout handed to the host.
struct WorkoutResult {
    WorkoutType workoutType = WorkoutType::squat;
    DeviceType deviceType = DeviceType::airpods;  // never none when built by `from`
    Date startTime;
    Date endTime;
    double totalDuration = 0.0;  // seconds, negative when the end precedes the start
    WorkoutStatus status;
    double completionPercentage = 0.0;  // a fraction, 1.0 = every target repetition; not capped
    std::vector<WorkoutSet> sets;
    int64_t targetSets = 0;
    int64_t targetRepsPerSet = 0;
    int64_t totalRepsCompleted = 0;
    int64_t totalTargetReps = 0;

    // Only finished sets count: a caller that wants the set in progress included appends its
    // repetitions to `completedReps` first. Device none is written as airpods.
    static WorkoutResult from(const WorkoutSession& session, Date endTime, WorkoutStatus status);

    bool operator==(const WorkoutResult&) const = default;
};

void to_json(Json& j, const WorkoutResult& result);
void from_json(const Json& j, WorkoutResult& result);

}  // namespace orvex
