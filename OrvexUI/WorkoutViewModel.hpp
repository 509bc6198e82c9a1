#pragma once

// The object behind the built-in workout screen. It owns the workout's engine, is that engine's
// delegate, turns the engine's reports into published state and into the host's callbacks, and
// keeps the device from dimming while it lives.
//
// Threads: used on the main queue only. The session update, the completion, the cancellation,
// the permission error and the device status are re-posted to the main queue (holding the
// view model weakly) and take effect one queue turn after the engine's notice, in the engine's
// order; the other reports act at once. Every change of a published value is announced through
// objectWillChange() first.
//
// A watch workout (or one whose user chooses the watch) also wires the phone end of the watch
// link: it starts the workout on the watch when the screen first shows (or the watch is chosen)
// and whenever the engine asks, publishes a failed launch as the watch-app error, registers the
// watch's events into the phone end's slots, follows a watch workout whose start was lost, and
// relays the engine's messages. A launch holds the view model until its answer comes; every other
// callback holds it weakly. The watch side lives in WorkoutViewModelWatch.cpp.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OrvexConnectivity/Phone/PhoneConnectivityManager.hpp"
#include "OrvexConnectivity/Watch/WatchMessage.hpp"
#include "OrvexCore/Model/OrvexError.hpp"
#include "OrvexCore/Engine/WorkoutEngine.hpp"
#include "OrvexCore/Engine/WorkoutEngineDelegate.hpp"
#include "OrvexCore/Model/WorkoutTypes.hpp"
#include "OrvexUI/TimelineTimerBox.hpp"
#include "Platform/Runtime/Published.hpp"
#include "Platform/Runtime/Subscription.hpp"

namespace orvex {

class WorkoutViewModel final : public RestTimerSource,
                               public WorkoutEngineDelegate,
                               public std::enable_shared_from_this<WorkoutViewModel> {
public:
    // Receives the workout's result, or none when the workout ended without one.
    using CompletionHandler = std::function<void(const std::optional<WorkoutResult>& result)>;
    using PermissionErrorHandler = std::function<void(const OrvexError& error)>;
    using DismissHandler = std::function<void()>;

    static constexpr const char* checkingDevicesStatus = "Checking devices...";
    static constexpr const char* readyToStartStatus = "Ready to start";
    static constexpr const char* airPodsNotInEarMessage =
        "Put your AirPods Pro or AirPods Max in your ears to start your workout.";

    // Makes the engine for `config` (with `engineCollaborators`), becomes its delegate and sets
    // it up: the idle timer goes off from the next queue turn.
    static std::shared_ptr<WorkoutViewModel> create(WorkoutConfig config, CompletionHandler onCompletion,
                                                    PermissionErrorHandler onPermissionError = nullptr,
                                                    DismissHandler onDismissRequest = nullptr,
                                                    WorkoutEngine::Collaborators engineCollaborators = {});
    // Re-enables the idle timer from the next queue turn and removes the observers.
    ~WorkoutViewModel() override;
    WorkoutViewModel(const WorkoutViewModel&) = delete;
    WorkoutViewModel& operator=(const WorkoutViewModel&) = delete;

    // Published state.
    const Published<WorkoutSession>& session() const { return session_; }
    const Published<std::string>& deviceStatus() const { return deviceStatus_; }
    const Published<bool>& showExitConfirmation() const { return showExitConfirmation_; }
    const Published<bool>& hasPermissionError() const { return hasPermissionError_; }
    const Published<bool>& hasWatchAppError() const { return hasWatchAppError_; }
    const Published<std::string>& watchAppErrorMessage() const { return watchAppErrorMessage_; }
    const Published<bool>& hasAirPodsError() const { return hasAirPodsError_; }
    const Published<std::string>& airPodsErrorMessage() const { return airPodsErrorMessage_; }
    // The exit dialog's binding writes here.
    void setShowExitConfirmation(bool shown);

    const std::shared_ptr<WorkoutEngine>& engine() const { return engine_; }
    const std::shared_ptr<WatchAppChecker>& watchAppChecker() const { return watchAppChecker_; }

    // Derived from the published session on each read.
    std::string statusText() const;
    std::string primaryButtonTitle() const;
    // No finished set and no repetition in the first set.
    bool isAtWorkoutStart() const;

    // Commands.
    void startWorkout();
    void pauseWorkout();
    void resumeWorkout();
    void resetWorkoutState();
    void skipRest();
    void pauseRestTimer();
    void resumeRestTimer();
    void startNextSet();
    void updateSelectedDevice(DeviceType device);
    // At the start the workout ends at once without a result; later the engine holds the
    // workout while the exit dialog asks.
    void requestExit();
    void confirmExit(bool save);
    void cancelExit();
    void dismissWorkout();
    // A completed workout asks the host to dismiss; any other ends with saving.
    void closeWorkout();
    // Only with the watch app installed; otherwise the watch-app error is raised.
    void selectWatchDevice();
    void selectAirPodsDevice();
    void clearWatchAppError();
    // After a failed launch with the app installed: lowers the error and starts the workout on
    // the watch again.
    void retryWatchLaunch();
    void clearAirPodsError();
    bool isWatchAvailable();
    void workoutEngineShouldUpdateWatchWorkoutState(WorkoutEngine& engine, const WatchWorkoutState& state);

    // RestTimerSource.
    std::optional<RestTimerState> restTimerState() const override;
    int64_t configuredRestTime() const override;
    void checkForRestCompletion(Date at) override;

    // WorkoutEngineDelegate.
    void workoutEngineDidUpdateSession(WorkoutEngine& engine, const WorkoutSession& session) override;
    void workoutEngineDidCompleteWorkout(WorkoutEngine& engine, const WorkoutResult& result) override;
    void workoutEngineDidCancelWorkout(WorkoutEngine& engine, const std::optional<WorkoutResult>& result) override;
    void workoutEngineDidEncounterMotionPermissionError(WorkoutEngine& engine, const OrvexError& error) override;
    void workoutEngineDidUpdateDeviceStatus(WorkoutEngine& engine, const std::string& status) override;
    void workoutEngineShouldLaunchWatchWithConfig(WorkoutEngine& engine, const WorkoutConfig& config) override;
    void workoutEngineShouldSendWorkoutToWatch(WorkoutEngine& engine, const WorkoutConfig& config) override;
    void workoutEngineShouldUpdateWatchRestTimerTotal(WorkoutEngine& engine, int64_t remaining, int64_t total) override;
    void workoutEngineShouldEndWatchWorkout(WorkoutEngine& engine, const std::optional<WorkoutResult>& result) override;
    void workoutEngineShouldSendWatchMessage(WorkoutEngine& engine, const Json& message) override;

    // The "workoutStarted" event for the watch: the configuration without its countdown and
    // automatic re-lift.
    static Json workoutStartedMessage(const WorkoutConfig& config);

private:
    struct Private {};

public:
    WorkoutViewModel(Private, std::shared_ptr<WorkoutEngine> engine, CompletionHandler onCompletion,
                     PermissionErrorHandler onPermissionError, DismissHandler onDismissRequest);

private:
    void setupEngine();
    // Announces, then stores.
    template <class T>
    void store(Published<T>& property, T value) {
        objectWillChange().send();
        property.set(std::move(value));
    }
    void onMain(std::function<void(WorkoutViewModel&)> body);

    // The watch link.
    void setupWatch();
    // A screen opened for another device switched to the watch: its watch side is wired once
    // and, before the workout runs, the watch is sent the workout, so the hint to start there
    // is true. Switching back leaves the wiring in place, as the facade does.
    void watchChosen();
    void wireWatchEvents();
    // Called by the watch's lifting, pause, resume and count events before they are applied: a
    // launch the watch answered after all is no longer shown as failed, and (`intoSet`) a phone
    // still waiting at the start joins the set the watch is running.
    void followWatchWorkout(bool intoSet);
    void launchWatchApp(const std::string& reason);
    // Starts `config` on the watch; a failure raises the watch-app error.
    void startOnWatch(const WorkoutConfig& config);
    void watchLaunchFailed(const PhoneLinkFailure& failure);
    void setupAppLifecycleMonitoring();
    void registerWatchHandlers();

    // A refused start or resume: the state it came in and the error's code. The permission
    // flag drops when the workout moves to another state, reports ready, or the refused device
    // becomes usable again, so the refused step can be retried.
    struct Refusal {
        WorkoutState state;
        std::string domain;
        int64_t code = 0;
    };
    void watchDeviceGates();
    void refusedDeviceUsable(int64_t firstCode, int64_t lastCode);
    void clearPermissionError();

    Published<WorkoutSession> session_;
    Published<std::string> deviceStatus_{checkingDevicesStatus};
    Published<bool> showExitConfirmation_{false};
    Published<bool> hasPermissionError_{false};
    Published<bool> hasWatchAppError_{false};
    Published<std::string> watchAppErrorMessage_{std::string()};
    Published<bool> hasAirPodsError_{false};
    Published<std::string> airPodsErrorMessage_{std::string()};
    std::shared_ptr<WorkoutEngine> engine_;
    CompletionHandler onCompletion_;
    PermissionErrorHandler onPermissionError_;
    DismissHandler onDismissRequest_;
    std::vector<Subscription> appLifecycleObservers_;
    std::shared_ptr<WatchAppChecker> watchAppChecker_;

    bool watchWired_ = false;
    std::optional<Refusal> refusal_;
    std::vector<Subscription> deviceGateObservers_;
};

}  // namespace orvex
