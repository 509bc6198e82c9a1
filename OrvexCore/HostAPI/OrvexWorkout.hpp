#pragma once

// The observable workout object for hosts that draw their own workout screen. It owns one
// engine, is that engine's delegate, and turns the engine's reports into published values a
// screen binds to; it mirrors the headphone and watch status of the shared status managers and
// hands every message meant for the watch to `onSendWatchMessage`. It never talks to the watch
// link itself.
//
// Threads: used from the main queue, like its engine: the queue of the runtime driver the host
// installed first (an app's is the real driver, whose loop the host runs). Most reports are
// re-posted to the main queue and change the published values one queue turn later; the two
// watch-message reports act at once. The five status mirrors store each value on the thread that
// publishes it.
//
// Ownership: the host holds the only strong reference to the object; the object holds its
// engine, and the engine holds the object (its delegate) weakly, so dropping the object ends
// the workout. Subscriptions end when their tokens go.
//
// Made by Orvex::createWorkout for a watch workout, the object comes with onSendWatchMessage
// filled (the messages go to the watch) and onDeviceChange filled (a switch to the watch wires
// it then), and the watch's commands reach it; the host leaves both callbacks as they are.
//
// Every value the object stores goes through `objectWillChange()` first, so a subscriber of
// the notifier still reads the old value; each published value also offers its own stream
// (current value on subscription, then every assignment).
//
// Creation and reports live in OrvexWorkout.cpp, commands and derived values in
// OrvexWorkoutCommands.cpp.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OrvexCore/Model/OrvexError.hpp"
#include "OrvexCore/Engine/WorkoutEngine.hpp"
#include "OrvexCore/Engine/WorkoutEngineDelegate.hpp"
#include "OrvexCore/Model/WorkoutTypes.hpp"
#include "OrvexCore/HostAPI/ChangeNotifier.hpp"
#include "OrvexCore/HostAPI/PendingSetReview.hpp"
#include "Platform/Foundation/Json.hpp"
#include "Platform/Runtime/Published.hpp"
#include "Platform/Runtime/Subscription.hpp"

namespace orvex {

class OrvexWorkout final : public WorkoutEngineDelegate, public std::enable_shared_from_this<OrvexWorkout> {
public:
    // Receives every message for the watch: always a JSON object.
    using WatchMessageHandler = std::function<void(const Json& message)>;
    using DeviceChangeHandler = std::function<void(DeviceType device)>;

    // Takes ownership of `engine` (made for the same configuration, not null) and becomes its
    // delegate; copies its session's phase, set number and repetitions (not its finished sets,
    // which arrive with the next session report) and binds the status mirrors.
    static std::shared_ptr<OrvexWorkout> create(WorkoutConfig config, std::shared_ptr<WorkoutEngine> engine);
    ~OrvexWorkout() override;
    OrvexWorkout(const OrvexWorkout&) = delete;
    OrvexWorkout& operator=(const OrvexWorkout&) = delete;

    // Fires before every value the object stores.
    const ChangeNotifier& objectWillChange() const { return objectWillChange_; }

    // Published values: read with get(), observe with subscribe().
    const Published<WorkoutState>& state() const { return state_; }
    const Published<int64_t>& currentSetNumber() const { return currentSetNumber_; }
    const Published<int64_t>& currentSetRepsCompleted() const { return currentSetRepsCompleted_; }
    // Present while the engine rests; they follow its session reports.
    const Published<std::optional<int64_t>>& restTimeRemaining() const { return restTimeRemaining_; }
    const Published<std::optional<int64_t>>& restTimeTotal() const { return restTimeTotal_; }
    const Published<std::vector<WorkoutSet>>& completedSets() const { return completedSets_; }
    const Published<std::optional<WorkoutResult>>& result() const { return result_; }
    const Published<std::optional<PendingSetReview>>& pendingSetReview() const { return pendingSetReview_; }
    const Published<DeviceType>& deviceType() const { return deviceType_; }
    const Published<bool>& isHeadphonesConnected() const { return isHeadphonesConnected_; }
    const Published<bool>& isHeadphonesInEar() const { return isHeadphonesInEar_; }
    const Published<bool>& isWatchPaired() const { return isWatchPaired_; }
    const Published<bool>& isWatchAppInstalled() const { return isWatchAppInstalled_; }
    const Published<bool>& isWatchReachable() const { return isWatchReachable_; }
    // Written by whoever launches the watch app for this workout.
    const Published<bool>& isLaunchingWatch() const { return isLaunchingWatch_; }
    const Published<std::optional<OrvexError>>& watchLaunchError() const { return watchLaunchError_; }

    // The writable ones; each write notifies like the object's own.
    void setPendingSetReview(std::optional<PendingSetReview> review);
    void setIsLaunchingWatch(bool launching);
    void setWatchLaunchError(std::optional<OrvexError> error);

    const WorkoutConfig& config() const { return config_; }

    DeviceChangeHandler onDeviceChange;
    WatchMessageHandler onSendWatchMessage;

    // Commands: each logs, then forwards to the engine, which refuses what its state does not
    // allow. Only updateDevice changes a published value itself.
    void start();
    void pause();
    void resume();
    void skipRest();
    // Ends the rest and starts the next set with its countdown.
    void skipRestWithCountdown();
    void incrementRep();
    void endSetEarly();
    void decrementRep();
    void extendRest(int64_t by);
    void setRestDuration(int64_t seconds);
    void updateDevice(DeviceType device);
    // The user's exit. Returns the published result when the engine already reported one,
    // otherwise a stopped-early placeholder with nothing counted; the engine's own result
    // arrives later through its reports.
    WorkoutResult finish(bool save);

    // Derived values, computed on each read.
    bool isActive() const;
    bool isResting() const;
    // Also true during a rest whose timer is paused.
    bool isPaused() const;
    bool isCompleted() const;
    double currentSetProgress() const;
    // The share of the target repetitions done, at most 1; a finished workout's last set is
    // counted once.
    double overallProgress() const;
    int64_t remainingSets() const;
    // Reads the shared status managers afresh, not the mirrors.
    bool canStart() const;
    std::optional<std::string> startBlockedReason() const;

    // WorkoutEngineDelegate. All but the two watch-message reports change the published values
    // from the main queue, holding the object weakly.
    void workoutEngineDidUpdateSession(WorkoutEngine& engine, const WorkoutSession& session) override;
    void workoutEngineDidCompleteRepInSet(WorkoutEngine& engine, int64_t rep, int64_t set) override;
    void workoutEngineDidCompleteSet(WorkoutEngine& engine, int64_t set) override;
    void workoutEngineSetReadyForReviewLiveRepCountDeadline(WorkoutEngine& engine, int64_t setNumber,
                                                            int64_t liveRepCount, Date deadline) override;
    void workoutEngineSetReviewResolved(WorkoutEngine& engine, int64_t setNumber) override;
    void workoutEngineDidStartRest(WorkoutEngine& engine, int64_t duration) override;
    void workoutEngineDidUpdateRestTime(WorkoutEngine& engine, int64_t remaining) override;
    void workoutEngineDidEndRest(WorkoutEngine& engine, bool automatically) override;
    void workoutEngineDidCompleteWorkout(WorkoutEngine& engine, const WorkoutResult& result) override;
    void workoutEngineDidCancelWorkout(WorkoutEngine& engine, const std::optional<WorkoutResult>& result) override;
    void workoutEngineDidEncounterMotionPermissionError(WorkoutEngine& engine, const OrvexError& error) override;
    void workoutEngineDidUpdateDeviceStatus(WorkoutEngine& engine, const std::string& status) override;
    void workoutEngineShouldSendWatchMessage(WorkoutEngine& engine, const Json& message) override;
    void workoutEngineShouldEndWatchWorkout(WorkoutEngine& engine, const std::optional<WorkoutResult>& result) override;

    // The workout-end message for the watch: {"event":"workoutEnded"} plus, with a result, its
    // summary (counts as integers, duration and times as seconds since 1970 as doubles).
    static Json workoutEndedMessage(const std::optional<WorkoutResult>& result);

private:
    struct Private {};

public:
    OrvexWorkout(Private, WorkoutConfig config, std::shared_ptr<WorkoutEngine> engine);

private:
    // Notifies, then stores.
    template <class T>
    void store(Published<T>& property, T value) {
        objectWillChange_.send();
        property.set(std::move(value));
    }
    // Runs `change` on the main queue while the object is alive.
    void onMain(std::function<void(OrvexWorkout&)> change);
    void bindStatusMirrors();
    // The rest values as the session's phase has them: present only while it rests.
    void followRest(const WorkoutState& state);
    void sendToWatch(const Json& message) const;

    ChangeNotifier objectWillChange_;
    Published<WorkoutState> state_{WorkoutState::ready()};
    Published<int64_t> currentSetNumber_{1};
    Published<int64_t> currentSetRepsCompleted_{0};
    Published<std::optional<int64_t>> restTimeRemaining_;
    Published<std::optional<int64_t>> restTimeTotal_;
    Published<std::vector<WorkoutSet>> completedSets_;
    Published<std::optional<WorkoutResult>> result_;
    Published<std::optional<PendingSetReview>> pendingSetReview_;
    Published<DeviceType> deviceType_;
    Published<bool> isHeadphonesConnected_{false};
    Published<bool> isHeadphonesInEar_{false};
    Published<bool> isWatchPaired_{false};
    Published<bool> isWatchAppInstalled_{false};
    Published<bool> isWatchReachable_{false};
    Published<bool> isLaunchingWatch_{false};
    Published<std::optional<OrvexError>> watchLaunchError_;
    WorkoutConfig config_;
    std::shared_ptr<WorkoutEngine> engine_;
    // The five mirror bindings, ended with the object.
    std::vector<Subscription> statusBindings_;
};

}  // namespace orvex
