#pragma once

// The exercises, their display groupings and the motion device that counts them.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/Json.hpp"
#include "Platform/Foundation/RawValue.hpp"

namespace orvex {

enum class WorkoutType { squat, deadlift, benchpress, shoulderPress, bicepCurl };

template <>
struct RawValueTable<WorkoutType> {
    static constexpr std::array entries{
        std::pair{WorkoutType::squat, std::string_view{"squat"}},
        std::pair{WorkoutType::deadlift, std::string_view{"deadlift"}},
        std::pair{WorkoutType::benchpress, std::string_view{"benchpress"}},
        std::pair{WorkoutType::shoulderPress, std::string_view{"shoulder_press"}},
        std::pair{WorkoutType::bicepCurl, std::string_view{"bicep_curl"}},
    };
};

enum class MuscleGroup {
    quads, hamstrings, glutes, calves, chest, triceps, shoulders, back, lats, biceps, forearms, core, neck
};

template <>
struct RawValueTable<MuscleGroup> {
    static constexpr std::array entries{
        std::pair{MuscleGroup::quads, std::string_view{"quads"}},
        std::pair{MuscleGroup::hamstrings, std::string_view{"hamstrings"}},
        std::pair{MuscleGroup::glutes, std::string_view{"glutes"}},
        std::pair{MuscleGroup::calves, std::string_view{"calves"}},
        std::pair{MuscleGroup::chest, std::string_view{"chest"}},
        std::pair{MuscleGroup::triceps, std::string_view{"triceps"}},
        std::pair{MuscleGroup::shoulders, std::string_view{"shoulders"}},
        std::pair{MuscleGroup::back, std::string_view{"back"}},
        std::pair{MuscleGroup::lats, std::string_view{"lats"}},
        std::pair{MuscleGroup::biceps, std::string_view{"biceps"}},
        std::pair{MuscleGroup::forearms, std::string_view{"forearms"}},
        std::pair{MuscleGroup::core, std::string_view{"core"}},
        std::pair{MuscleGroup::neck, std::string_view{"neck"}},
    };
};

// Display grouping only; never coded.
enum class ExerciseCategory { legs, chest, back, shoulders, arms };

template <>
struct RawValueTable<ExerciseCategory> {
    static constexpr std::array entries{
        std::pair{ExerciseCategory::legs, std::string_view{"legs"}},
        std::pair{ExerciseCategory::chest, std::string_view{"chest"}},
        std::pair{ExerciseCategory::back, std::string_view{"back"}},
        std::pair{ExerciseCategory::shoulders, std::string_view{"shoulders"}},
        std::pair{ExerciseCategory::arms, std::string_view{"arms"}},
    };
};

// The motion device that counts repetitions.
enum class DeviceType { none, watch, airpods };

template <>
struct RawValueTable<DeviceType> {
    static constexpr std::array entries{
        std::pair{DeviceType::none, std::string_view{"None"}},
        std::pair{DeviceType::watch, std::string_view{"Apple Watch"}},
        std::pair{DeviceType::airpods, std::string_view{"AirPods"}},
    };
};

std::string displayName(WorkoutType type);                  // "Bench Press"
std::string displayName(MuscleGroup group);                 // "Quads": first character upper-cased
std::string displayName(ExerciseCategory category);         // "LEGS"
const std::vector<MuscleGroup>& muscleGroups(WorkoutType type);  // ordered
const std::set<MuscleGroup>& muscleGroups(ExerciseCategory category);
const std::set<DeviceType>& supportedDevices(WorkoutType type);
// True when any of the exercise's muscle groups is one of the category's.
bool belongsTo(WorkoutType type, ExerciseCategory category);
// The exercises, in case order, that the watch can count.
std::vector<WorkoutType> watchSupportedWorkoutTypes();

// Read fresh on every call through the installed DeviceAvailabilityProvider
// (OrvexCore/Model/DeviceAvailability.hpp): none is never available.
bool isAvailable(DeviceType device);

// Enumerations with raw values code as their raw string; any other string fails to decode.
void to_json(Json& j, WorkoutType value);
void from_json(const Json& j, WorkoutType& value);
void to_json(Json& j, MuscleGroup value);
void from_json(const Json& j, MuscleGroup& value);
void to_json(Json& j, DeviceType value);
void from_json(const Json& j, DeviceType& value);

}  // namespace orvex
