#pragma once

// The workout model: exercises and their groupings, the motion device, the phase of a running
// workout, the host's configuration, the live session and the result handed back at the end.
// All are plain values; nothing here locks or schedules.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "OrvexCore/Model/DeviceAvailability.hpp"
#include "Platform/Foundation/Json.hpp"
#include "Platform/Foundation/RawValue.hpp"
#include "Platform/Runtime/Date.hpp"

namespace orvex {

// ---------------------------------------------------------------------------------------------
// Exercises and groupings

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

// ---------------------------------------------------------------------------------------------
// The phase of a running workout (not coded)

struct WorkoutState {
    struct Countdown {
        int64_t seconds = 0;  // whole seconds left
        bool operator==(const Countdown&) const = default;
    };
    struct Resting {
        int64_t remaining = 0;
        int64_t total = 0;
        bool operator==(const Resting&) const = default;
    };
    struct Ready { bool operator==(const Ready&) const = default; };
    struct Communicating { bool operator==(const Communicating&) const = default; };
    struct Active { bool operator==(const Active&) const = default; };
    struct Paused { bool operator==(const Paused&) const = default; };
    struct ReadyToLift { bool operator==(const ReadyToLift&) const = default; };
    struct Completed { bool operator==(const Completed&) const = default; };
    struct Cancelled { bool operator==(const Cancelled&) const = default; };

    std::variant<Countdown, Resting, Ready, Communicating, Active, Paused, ReadyToLift, Completed,
                 Cancelled>
        value{Ready{}};

    static WorkoutState countdown(int64_t seconds) { return WorkoutState{Countdown{seconds}}; }
    static WorkoutState resting(int64_t remaining, int64_t total) {
        return WorkoutState{Resting{remaining, total}};
    }
    static WorkoutState ready() { return WorkoutState{Ready{}}; }
    static WorkoutState communicating() { return WorkoutState{Communicating{}}; }
    static WorkoutState active() { return WorkoutState{Active{}}; }
    static WorkoutState paused() { return WorkoutState{Paused{}}; }
    static WorkoutState readyToLift() { return WorkoutState{ReadyToLift{}}; }
    static WorkoutState completed() { return WorkoutState{Completed{}}; }
    static WorkoutState cancelled() { return WorkoutState{Cancelled{}}; }

    template <class Case>
    bool is() const { return std::holds_alternative<Case>(value); }

    // "countdown(3)", "resting(remaining: 30, total: 60)", "ready", "readyToLift", ...
    std::string description() const;

    bool operator==(const WorkoutState&) const = default;
};

// ---------------------------------------------------------------------------------------------
// Configuration

// The host's description of one workout. The fields are not to be changed after creation (a
// different configuration is a new value); they are stored exactly as given, unvalidated.
struct WorkoutConfig {
    WorkoutType workoutType;
    int64_t sets;
    int64_t reps;
    int64_t restTime;           // seconds
    int64_t countdownDuration;  // seconds
    bool autoReLift;
    DeviceType deviceType;

    // Writes two debug lines, before and after storing, naming the device passed and stored.
    WorkoutConfig(WorkoutType workoutType, int64_t sets, int64_t reps, int64_t restTime,
                  int64_t countdownDuration, bool autoReLift, DeviceType deviceType);

    // All seven keys required; decoding does not log.
    static WorkoutConfig decode(const Json& j);

    bool operator==(const WorkoutConfig&) const = default;

private:
    struct Silent {};
    WorkoutConfig(Silent, WorkoutType workoutType, int64_t sets, int64_t reps, int64_t restTime,
                  int64_t countdownDuration, bool autoReLift, DeviceType deviceType);
};

void to_json(Json& j, const WorkoutConfig& config);

// A configuration with the sender's version number; the watch compares versions.
struct VersionedConfig {
    int64_t version;
    WorkoutConfig config;

    VersionedConfig(int64_t version, WorkoutConfig config) : version(version), config(std::move(config)) {}

    static VersionedConfig decode(const Json& j);

    bool operator==(const VersionedConfig&) const = default;
};

void to_json(Json& j, const VersionedConfig& versioned);

// ---------------------------------------------------------------------------------------------
// The live session (not coded)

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

// ---------------------------------------------------------------------------------------------
// The result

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

// The configuration has no default value, so JSON reads it through these.
namespace nlohmann {
template <>
struct adl_serializer<orvex::WorkoutConfig> {
    static orvex::WorkoutConfig from_json(const orvex::Json& j) { return orvex::WorkoutConfig::decode(j); }
    static void to_json(orvex::Json& j, const orvex::WorkoutConfig& c) { orvex::to_json(j, c); }
};
template <>
struct adl_serializer<orvex::VersionedConfig> {
    static orvex::VersionedConfig from_json(const orvex::Json& j) { return orvex::VersionedConfig::decode(j); }
    static void to_json(orvex::Json& j, const orvex::VersionedConfig& v) { orvex::to_json(j, v); }
};
}  // namespace nlohmann
