/*
 * Answers fixed questions about exercises from switches and constant tables: names to show,
 * muscles worked and devices able to count. Category membership and the watch's exercise list are
 * derived from those tables, so a change to a table carries over to them. Functions returning
 * references hand out function-local statics, which callers may keep but not modify. JSON coding
 * uses the raw strings, never the display names.
 */
#include "OrvexCore/Model/WorkoutType.hpp"

#include <algorithm>

namespace orvex {

// Written out by hand because the raw strings do not read as titles: shoulderPress is
// "shoulder_press" in JSON.
std::string displayName(WorkoutType type) {
    switch (type) {
        case WorkoutType::squat: return "Squat";
        case WorkoutType::deadlift: return "Deadlift";
        case WorkoutType::benchpress: return "Bench Press";
        case WorkoutType::shoulderPress: return "Shoulder Press";
        case WorkoutType::bicepCurl: return "Bicep Curl";
    }
    // Reached only by a value outside the enumeration, such as a cast integer. Having no default
    // label lets compilers warn when a new exercise lacks a case.
    return {};
}

std::string displayName(MuscleGroup group) {
    std::string name(rawValue(group));
    // Shifts an ASCII lower-case letter to upper case whatever the locale: "quads" becomes
    // "Quads". Other first characters stay as they are.
    if (!name.empty() && name[0] >= 'a' && name[0] <= 'z') name[0] = static_cast<char>(name[0] - 'a' + 'A');
    return name;
}

std::string displayName(ExerciseCategory category) {
    std::string name(rawValue(category));
    // The same ASCII shift applied to every letter, so "legs" becomes "LEGS".
    for (char& c : name) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return name;
}

const std::vector<MuscleGroup>& muscleGroups(WorkoutType type) {
    using M = MuscleGroup;
    // All five lists are built on the first call, whichever exercise is asked for, and later calls
    // return references to the same objects.
    static const std::vector<M> squat{M::quads, M::glutes};
    static const std::vector<M> deadlift{M::hamstrings, M::glutes, M::back};
    static const std::vector<M> bench{M::chest, M::triceps};
    static const std::vector<M> shoulder{M::shoulders, M::triceps};
    static const std::vector<M> curl{M::biceps, M::forearms};
    switch (type) {
        case WorkoutType::squat: return squat;
        case WorkoutType::deadlift: return deadlift;
        case WorkoutType::benchpress: return bench;
        case WorkoutType::shoulderPress: return shoulder;
        case WorkoutType::bicepCurl: return curl;
    }
    // A reference has to refer to something, so a value outside the enumeration gets the squat
    // list.
    return squat;
}

// Sets suit the membership test in belongsTo. The groups core and neck are in no category, so an
// exercise with only those would belong nowhere.
const std::set<MuscleGroup>& muscleGroups(ExerciseCategory category) {
    using M = MuscleGroup;
    static const std::set<M> legs{M::quads, M::hamstrings, M::glutes, M::calves};
    static const std::set<M> chest{M::chest};
    static const std::set<M> back{M::back, M::lats};
    static const std::set<M> shoulders{M::shoulders};
    static const std::set<M> arms{M::biceps, M::triceps, M::forearms};
    switch (category) {
        case ExerciseCategory::legs: return legs;
        case ExerciseCategory::chest: return chest;
        case ExerciseCategory::back: return back;
        case ExerciseCategory::shoulders: return shoulders;
        case ExerciseCategory::arms: return arms;
    }
    return legs;
}

// Only squat and deadlift can also be counted by airpods. Any exercise not named here, including
// one added later, is watch-only, and DeviceType::none is in neither set.
const std::set<DeviceType>& supportedDevices(WorkoutType type) {
    static const std::set<DeviceType> both{DeviceType::watch, DeviceType::airpods};
    static const std::set<DeviceType> watchOnly{DeviceType::watch};
    return type == WorkoutType::squat || type == WorkoutType::deadlift ? both : watchOnly;
}

// One shared group is enough, so an exercise can fall in several categories: benchpress works
// chest and triceps and belongs to both chest and arms.
bool belongsTo(WorkoutType type, ExerciseCategory category) {
    const auto& groups = muscleGroups(category);
    const auto& own = muscleGroups(type);
    return std::any_of(own.begin(), own.end(), [&](MuscleGroup g) { return groups.count(g) > 0; });
}

std::vector<WorkoutType> watchSupportedWorkoutTypes() {
    std::vector<WorkoutType> out;
    for (auto type : allCases<WorkoutType>()) {
        // Both device sets contain the watch, so with these tables every exercise passes. The test
        // matters once one is listed without it.
        if (supportedDevices(type).count(DeviceType::watch)) out.push_back(type);
    }
    return out;
}

void to_json(Json& j, WorkoutType value) { j = json::encodeRaw(value); }
// No key name is passed here, unlike in the decoders of the configuration and the result, which
// name the field being read.
void from_json(const Json& j, WorkoutType& value) { value = json::decodeRaw<WorkoutType>(j); }
void to_json(Json& j, MuscleGroup value) { j = json::encodeRaw(value); }
void from_json(const Json& j, MuscleGroup& value) { value = json::decodeRaw<MuscleGroup>(j); }
void to_json(Json& j, DeviceType value) { j = json::encodeRaw(value); }
void from_json(const Json& j, DeviceType& value) { value = json::decodeRaw<DeviceType>(j); }

}  // namespace orvex
