#pragma once

#include <optional>
#include <string>
#include <variant>

#include "OrvexCore/Model/WorkoutTypes.hpp"
#include "Platform/Foundation/Bytes.hpp"
#include "Platform/Foundation/Json.hpp"

namespace orvex {

// A typed message between the phone and the watch. Codes as a one-member object named after
// the case, holding the payload: {"repCompleted": {"rep": 3, "inSet": 2}}, {"watchReady": {}}.
struct WatchMessage {
    struct LaunchWatchUI { bool operator==(const LaunchWatchUI&) const = default; };
    struct WorkoutStarted {
        WorkoutConfig config;
        bool operator==(const WorkoutStarted&) const = default;
    };
    struct RepCompleted {
        int64_t rep = 0;
        int64_t inSet = 0;
        bool operator==(const RepCompleted&) const = default;
    };
    struct RestTimerUpdate {
        int64_t remaining = 0;
        int64_t total = 0;
        bool operator==(const RestTimerUpdate&) const = default;
    };
    struct RestTimerStarted {
        double startTimestamp = 0.0;
        double duration = 0.0;
        bool autoStartLift = false;
        bool operator==(const RestTimerStarted&) const = default;
    };
    struct RestTimerPaused {
        double pauseTimestamp = 0.0;
        double remainingTime = 0.0;
        bool operator==(const RestTimerPaused&) const = default;
    };
    struct RestTimerResumed {
        double resumeTimestamp = 0.0;
        double remainingTime = 0.0;
        bool operator==(const RestTimerResumed&) const = default;
    };
    struct RestTimerSkipped { bool operator==(const RestTimerSkipped&) const = default; };
    struct RestTimerCompleted { bool operator==(const RestTimerCompleted&) const = default; };
    struct WorkoutEnded {
        std::optional<WorkoutResult> result;
        bool operator==(const WorkoutEnded&) const = default;
    };
    struct WatchReady { bool operator==(const WatchReady&) const = default; };
    struct WatchError {
        std::string _0;
        bool operator==(const WatchError&) const = default;
    };
    struct PauseRestRequest {
        double timestamp = 0.0;
        bool operator==(const PauseRestRequest&) const = default;
    };
    struct ResumeRestRequest {
        double timestamp = 0.0;
        bool operator==(const ResumeRestRequest&) const = default;
    };
    struct SkipRestRequest { bool operator==(const SkipRestRequest&) const = default; };

    using Value = std::variant<LaunchWatchUI, WorkoutStarted, RepCompleted, RestTimerUpdate, RestTimerStarted,
                               RestTimerPaused, RestTimerResumed, RestTimerSkipped, RestTimerCompleted, WorkoutEnded,
                               WatchReady, WatchError, PauseRestRequest, ResumeRestRequest, SkipRestRequest>;
    Value value;

    // The case name: "repCompleted".
    std::string caseName() const;
    // "repCompleted(rep: 3, inSet: 2)", for log lines.
    std::string description() const;

    // Fails with a DecodingError: no or several case names give "Invalid number of keys found,
    // expected one."; a missing or mistyped field the decoder's own error.
    static WatchMessage decode(const Json& j);
    static WatchMessage decode(const Bytes& data);
    Bytes encoded() const;

    bool operator==(const WatchMessage&) const = default;
};

void to_json(Json& j, const WatchMessage& message);

// A snapshot of a workout session for the watch; coded with its six fields, all required.
struct WatchWorkoutState {
    int64_t currentSetNumber = 0;
    int64_t totalSets = 0;
    int64_t currentSetRepsCompleted = 0;
    int64_t totalReps = 0;
    bool isResting = false;
    bool isPaused = false;

    explicit WatchWorkoutState(const WorkoutSession& session);
    static WatchWorkoutState decode(const Json& j);

    bool operator==(const WatchWorkoutState&) const = default;

private:
    WatchWorkoutState() = default;
};

void to_json(Json& j, const WatchWorkoutState& state);

// The version of the watch connectivity framework.
struct ConnectivityInfo {
    static constexpr const char* version = "1.0.0";
};

}  // namespace orvex
