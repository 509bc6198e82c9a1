#pragma once

// The live session of a running workout (not coded).

#include <cstdint>
#include <vector>

#include "OrvexCore/Model/WorkoutConfig.hpp"
#include "OrvexCore/Model/WorkoutState.hpp"
#include "Platform/Runtime/Date.hpp"

namespace orvex {

struct WorkoutSession {
    WorkoutConfig config;
    Date startTime;  // when the session was created; not changed afterwards
    int64_t currentSetRepsCompleted = 0;
    std::vector<int64_t> completedReps;
    WorkoutState state = WorkoutState::ready();

    // Starts now (Clock::now()), in `ready`, with nothing counted.
    explicit WorkoutSession(WorkoutConfig config);

    // 1-based, never beyond the number of sets: min(sets, finished sets + 1).
    int64_t currentSetNumber() const;
    // Fraction of the target counted so far, capped at 1.0. A zero target gives 1.0 once
    // anything was counted and NaN (0/0) before.
    double progress() const;
    // True in countdown, resting, communicating, active and readyToLift.
    bool isActive() const;
};

}  // namespace orvex
