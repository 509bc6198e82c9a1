#pragma once

// The names and keys of the six headless messages from the watch to the phone. Both ends use
// these constants, never literals.
//
//   headlessWorkoutStarted  -
//   headlessSetStarted      exercise, targetReps, goalMode, goalLo, goalHi, setIndex
//   headlessRep             count, setIndex
//   headlessSetEnded        exercise, reps, targetReps, setIndex, duration (s), startedAt (s since 1970)
//   headlessSetCancelled    setIndex
//   headlessWorkoutEnded    -
//
// "headless" (true) marks the metadata of a headless set's CSV transfer.

#include <cstdint>

#include "OrvexCore/Model/RepGoal.hpp"

namespace orvex {

struct OrvexHeadlessWire {
    OrvexHeadlessWire() = delete;

    static constexpr const char* workoutStarted = "headlessWorkoutStarted";
    static constexpr const char* setStarted = "headlessSetStarted";
    static constexpr const char* rep = "headlessRep";
    static constexpr const char* setEnded = "headlessSetEnded";
    static constexpr const char* setCancelled = "headlessSetCancelled";
    static constexpr const char* workoutEnded = "headlessWorkoutEnded";

    static constexpr const char* keyHeadless = "headless";
    static constexpr const char* keyExercise = "exercise";
    static constexpr const char* keyTargetReps = "targetReps";
    static constexpr const char* keyGoalMode = "goalMode";
    static constexpr const char* keyGoalLo = "goalLo";
    static constexpr const char* keyGoalHi = "goalHi";
    static constexpr const char* keySetIndex = "setIndex";
    static constexpr const char* keyReps = "reps";
    static constexpr const char* keyCount = "count";
    static constexpr const char* keyDuration = "duration";
    static constexpr const char* keyStartedAt = "startedAt";

    // How a set's goal travels: its target and its mode with both bounds. A fixed goal gives its
    // count three times, a range its low end as target, open and none zeros.
    struct GoalFields {
        int64_t targetReps = 0;
        const char* goalMode = "none";
        int64_t goalLo = 0;
        int64_t goalHi = 0;
    };

    static GoalFields goalFields(const RepGoal& goal) {
        if (auto* f = std::get_if<RepGoal::Fixed>(&goal.value)) return {f->count, "fixed", f->count, f->count};
        if (auto* r = std::get_if<RepGoal::Range>(&goal.value)) return {r->lo, "range", r->lo, r->hi};
        if (goal.isOpen()) return {0, "open", 0, 0};
        return {0, "none", 0, 0};
    }
};

}  // namespace orvex
