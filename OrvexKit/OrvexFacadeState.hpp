#pragma once

// The facade's process-wide state and its relaying delegate; only OrvexKit's sources see this.

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "OrvexKit/Orvex.hpp"
#include "Platform/Runtime/Date.hpp"

namespace orvex {

// Stands in front of the host's delegate of an engine wired to the watch: it sends the engine's
// watch messages and the workout end to the watch, then passes every report on.
class Orvex::WatchEngineDelegate final : public WorkoutEngineDelegate {
public:
    explicit WatchEngineDelegate(std::weak_ptr<WorkoutEngineDelegate> userDelegate)
        : userDelegate(std::move(userDelegate)) {}

    std::weak_ptr<WorkoutEngineDelegate> userDelegate;

    void workoutEngineDidUpdateSession(WorkoutEngine& engine, const WorkoutSession& session) override;
    void workoutEngineDidCompleteRepInSet(WorkoutEngine& engine, int64_t rep, int64_t set) override;
    void workoutEngineDidCompleteSet(WorkoutEngine& engine, int64_t set) override;
    void workoutEngineDidStartRest(WorkoutEngine& engine, int64_t duration) override;
    void workoutEngineDidUpdateRestTime(WorkoutEngine& engine, int64_t remaining) override;
    void workoutEngineDidEndRest(WorkoutEngine& engine, bool automatically) override;
    void workoutEngineDidCompleteWorkout(WorkoutEngine& engine, const WorkoutResult& result) override;
    void workoutEngineDidCancelWorkout(WorkoutEngine& engine, const std::optional<WorkoutResult>& result) override;
    void workoutEngineDidEncounterMotionPermissionError(WorkoutEngine& engine, const OrvexError& error) override;
    void workoutEngineDidUpdateDeviceStatus(WorkoutEngine& engine, const std::string& status) override;
    void workoutEngineSetReadyForReviewLiveRepCountDeadline(WorkoutEngine& engine, int64_t setNumber,
                                                            int64_t liveRepCount, Date deadline) override;
    void workoutEngineSetReviewResolved(WorkoutEngine& engine, int64_t setNumber) override;
    void workoutEngineShouldEndWatchWorkout(WorkoutEngine& engine, const std::optional<WorkoutResult>& result) override;
    void workoutEngineShouldSendWatchMessage(WorkoutEngine& engine, const Json& message) override;
};

struct Orvex::State {
    std::optional<WorkoutConfig> watchConfig;
    int64_t watchConfigVersion = 0;
    std::optional<Date> lastWatchReadyPush;
    // One relay per engine, keyed by the engine's weak reference; entries of released engines
    // are dropped at the next wiring.
    std::vector<std::pair<std::weak_ptr<WorkoutEngine>, std::shared_ptr<WatchEngineDelegate>>> relays;
};

}  // namespace orvex
