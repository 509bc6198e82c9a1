#pragma once

// The phone's state machine of one workout: the pre-set countdown, the sets and their
// repetitions, the rests between them and the end of the workout with its result. A host makes
// one engine per configuration with create(), sets its delegates and drives it with the public
// operations; everything is reported back through the delegates.
//
// Threads: the engine is used on the main queue only. Every delegate notice is a task posted to
// the main queue that runs after the operation that posted it has returned; it carries the
// values of the moment it was posted (a session report a copy of the session then), so a
// report never shows a later set than the one it is about. Timers and delayed work hold the
// engine weakly; a posted notice keeps it alive until it has run.
//
// The operations are spread over several files by what they hold: WorkoutEngine.cpp (creation,
// device status, notices), WorkoutEngineStart.cpp (start, countdown, reset),
// WorkoutEngineSets.cpp (repetitions, set completion, the motion-processor answers),
// WorkoutEngineRest.cpp (the rest timer), WorkoutEngineCompletion.cpp (the end of a workout),
// WorkoutEnginePause.cpp (pausing and resuming a set or a rest), WorkoutEngineRestAdjust.cpp
// (changing a rest's length, adopting the watch's rest), WorkoutEngineDevice.cpp (switching the
// motion device), WorkoutEngineWatch.cpp (the watch-driven workout, the manual corrections and
// the next set) and WorkoutEngineEvents.cpp (the messages for the watch).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OrvexCore/Status/AudioManager.hpp"
#include "OrvexCore/Engine/EnhancedMotionProcessor.hpp"
#include "OrvexCore/Status/HeadphoneMotionManager.hpp"
#include "OrvexCore/Status/MotionPermissionManager.hpp"
#include "OrvexCore/Model/OrvexError.hpp"
#include "OrvexCore/Model/TimerStates.hpp"
#include "OrvexCore/Status/WatchStatusManager.hpp"
#include "OrvexCore/Engine/WorkoutEngineDelegate.hpp"
#include "OrvexCore/Model/WorkoutTypes.hpp"
#include "OrvexCore/DataCollection/DataCollectionManager.hpp"
#include "OrvexCore/DataCollection/OrvexAnalytics.hpp"
#include "Platform/Foundation/Json.hpp"
#include "Platform/Runtime/Date.hpp"
#include "Platform/Runtime/DelayedTask.hpp"
#include "Platform/Runtime/RepeatingTimer.hpp"
#include "Platform/Runtime/Subscription.hpp"

namespace orvex {

// The dictionaries the engine hands its delegate for the watch (workoutEngineShouldSendWatchMessage).
// Every one is an object whose first key "event" names it; counts, indexes and whole seconds are
// integers, times are seconds since 1970 as doubles.
struct WorkoutEngineEvents {
    static constexpr const char* eventKey = "event";

    static Json repCompleted(int64_t rep, int64_t inSet);
    // {"event":"repSet","repSet":{"rep","set","maxRep","maxSet"}}
    static Json repSet(int64_t rep, int64_t set, int64_t maxRep, int64_t maxSet);
    static Json startCountdownAfterSkip();
    static Json restTimerSkipped();
    static Json setCompleted(int64_t set);
    static Json finished();
    static Json reviewRequested(int64_t setIndex, int64_t liveRepCount, Date deadline);
    static Json reviewResolved(int64_t setIndex, bool isFinal);
    static Json restTimerStarted(Date start, double duration, bool autoStartLift);
    static Json restTimerPaused(Date pause, double remainingTime);
    static Json restTimerResumed(Date resume, double remainingTime);
    static Json restDurationUpdated(int64_t newDuration, Date timestamp);
    static Json restExtended(int64_t extensionAmount, int64_t newRemaining, Date timestamp);
    static Json restTimerCompleted();
    static Json start();
    static Json pauseLift();
    static Json resumeLift();
};

class WorkoutEngine final : public MotionProcessorDelegate, public std::enable_shared_from_this<WorkoutEngine> {
public:
    // Services the engine works with; each one left empty is the shared instance. The motion
    // processor is made with `motionProcessor` (its data collection defaults to `dataCollection`).
    struct Collaborators {
        std::shared_ptr<DataCollectionManager> dataCollection;
        std::shared_ptr<OrvexAnalytics> analytics;
        std::shared_ptr<HeadphoneMotionManager> headphoneStatus;
        std::shared_ptr<WatchStatusManager> watchStatus;
        std::shared_ptr<MotionPermissionManager> permissionManager;
        std::shared_ptr<AudioManager> audio;
        EnhancedMotionProcessor::Collaborators motionProcessor;
    };

    // Messages of the device gates (domain "OrvexSDK").
    static constexpr const char* errorDomain = "OrvexSDK";
    static constexpr const char* watchNotReachableMessage =
        "Apple Watch is not reachable. Please ensure your Watch is nearby and unlocked.";
    static constexpr const char* airPodsNotConnectedMessage =
        "AirPods are not connected. Please connect your AirPods Pro or AirPods Max.";
    static constexpr const char* airPodsNotInEarMessage =
        "AirPods are not in your ears. Please put them in to start tracking your workout.";
    static constexpr const char* airPodsNotInEarResumeMessage =
        "AirPods are not in your ears. Please put them in to resume tracking your workout.";
    // How long the head-motion stream outlives an AirPods workout for the rest analysis.
    static constexpr double finalRestWindowSeconds = 12.0;
    // Delay between a deferred completion and the end of the watch workout.
    static constexpr double deferredWatchEndDelaySeconds = 3.0;

    // A new engine in `ready`, subscribed to the headphone and watch status, which it reads
    // afresh first: each of the five device-status callbacks is posted once at once with the
    // current value.
    static std::shared_ptr<WorkoutEngine> create(WorkoutConfig config, Collaborators collaborators = {});
    ~WorkoutEngine() override;
    WorkoutEngine(const WorkoutEngine&) = delete;
    WorkoutEngine& operator=(const WorkoutEngine&) = delete;

    std::weak_ptr<WorkoutEngineDelegate> delegate;
    std::weak_ptr<DeviceStatusDelegate> deviceStatusDelegate;

    const WorkoutSession& session() const { return session_; }
    const std::shared_ptr<EnhancedMotionProcessor>& motionProcessor() const { return motionProcessor_; }
    bool isHeadphonesConnected() const { return isHeadphonesConnected_.load(); }
    bool isHeadphonesInEar() const { return isHeadphonesInEar_.load(); }
    bool isWatchPaired() const { return isWatchPaired_.load(); }
    bool isWatchAppInstalled() const { return isWatchAppInstalled_.load(); }
    bool isWatchReachable() const { return isWatchReachable_.load(); }
    const std::optional<RestTimerState>& restTimerState() const { return restTimerState_; }

    // Start, countdown, reset.
    // From `ready` (a `completed` engine is reset first): the device gates, the motion
    // permission, then the countdown or the set; any other state is refused with a warning.
    void startWorkout();
    // Back to `ready` with no repetitions. Stops the countdown; ends a final rest window at once
    // and drops a completion still waiting for a review.
    void resetWorkoutState();
    // Ends the countdown when its time has passed at `date` (the screen may call it any time).
    void checkForCountdownCompletion(Date date);

    // Sets.
    // Ends the active set before its target; ignored with a warning outside `active`.
    void endSetEarly();

    // Rest.
    // Plays the near-end beep and ends the rest when it has run out at `date`.
    void checkForRestCompletion(Date date);
    // Ends a rest at once (the flag is carried, it changes nothing).
    void skipRest(bool fromManualRep);
    // The watch is about to lift: the rest ends and the engine waits in `readyToLift`.
    void aboutToReLift();

    // The end of a workout.
    // The user's exit in any state: save true completes the workout as stopped early (once: a
    // workout already completed is not reported again), save false returns to `ready`.
    void finishWorkout(bool save);
    // A completion still held back by the last set's open review, handed over now: the result,
    // none when nothing is held. The watch's workout ends at once (with the watch); the review
    // itself still resolves in data collection. For a screen that closes before the verdict.
    std::optional<WorkoutResult> takeDeferredCompletion();

    // Pause and resume.
    // During a rest only the rest timer freezes (the state stays resting); an active set stops
    // counting and becomes paused. Any other state: nothing.
    void pauseWorkout();
    // A paused rest runs again; a paused set passes the device gates and the motion permission,
    // then (AirPods) counts down again or goes active; with the watch only "resumeLift" is sent
    // and the set stays paused until the watch reports lifting.
    void resumeWorkout();
    // Freezes the rest timer at `at` and pauses the open review deadlines, whatever the state.
    void pauseRestTimer(Date at);
    // Restarts a frozen rest timer from `at` with its time left rounded up to whole seconds and
    // re-arms the paused review deadlines, whatever the state.
    void resumeRestTimer(Date at);

    // Rest adjustments. Each leaves a running rest; one that was paused runs again from now
    // with its update timer and its review deadlines.
    // Restarts the current rest with `seconds` (> 0) as its length.
    void setRestDuration(int64_t seconds);
    // Adds `by` seconds (negative: removes them) to what is left of the current rest, never
    // ending it; the total grows by the same amount.
    void extendRestDuration(int64_t by);
    // Adopts a rest the watch started at `startTimestamp` (seconds since 1970) lasting
    // `duration` seconds, whatever the state; a rest already over ends at the first tick.
    // Values that are not finite are refused with a warning.
    void syncRestTimerFromWatch(double startTimestamp, double duration);

    // Device selection, accepted in every state: the configuration, the motion processor and
    // the published session change; nothing else does.
    void updateDevice(DeviceType device);
    void updateSelectedDevice(DeviceType device);

    // Watch-driven workout: the phone side of a watch workout goes active without a countdown.
    void startWatchWorkoutProcessing();
    // The watch reports that lifting starts; what it does depends on the state.
    void handleWatchLiftingEvent();
    // Freezes the workout while the host shows its end-of-workout prompt, and undoes that: a
    // cancelled prompt resumes only what the prompt paused.
    void endWorkoutPrompt();
    void endWorkoutPromptCancelled();
    // The watch's running total for the current set: the missing repetitions are counted one
    // by one, up to the set's target (the excess is dropped).
    void handleWatchRepCount(int64_t count);
    // The watch's absolute count for the current set; at the target the set completes.
    void handleWatchRepCountReset(int64_t count);

    // Manual corrections, in every state but completed (a completed workout is not reopened
    // or completed again); an increment is also refused during a countdown. Between two sets
    // both correct the finished set.
    void handleManualIncrement();
    void handleManualDecrement();
    // From readyToLift: the next set, after the countdown when one is configured.
    void startNextSet();

    // MotionProcessorDelegate.
    void motionProcessorDidDetectRep(MotionSource& processor, double confidence) override;
    void motionProcessorDidUpdateDeviceStatus(MotionSource& processor, const std::string& status) override;
    void motionProcessorDidEncounterPermissionError(MotionSource& processor, const OrvexError& error) override;
    int64_t getCurrentSetNumber() override;
    int64_t getCurrentSetRepsCompleted() override;

private:
    struct Private {};

public:
    WorkoutEngine(Private, WorkoutConfig config, Collaborators collaborators);

private:
    friend struct WorkoutEngineTestPeer;
    struct DeferredCompletionSlot;
    struct OnceAction;
    enum class CountdownTick { start, resume };

    // Creation and device status.
    void setupHeadphoneStatusMonitoring();
    void setupWatchStatusMonitoring();

    // Start.
    // Asks for the motion permission, then runs `granted` or `failed` on the main queue.
    void withMotionPermission(void (WorkoutEngine::*granted)(), void (WorkoutEngine::*failed)(PermissionError));
    void permissionGranted();
    void permissionFailed(PermissionError error);
    void reportDeviceError(int64_t code, const char* message);
    void launchWatchAppAndStartWorkout();
    void startActiveWorkout();
    void startCountdown(CountdownTick tick);
    void countdownTick(CountdownTick tick);
    void stopCountdownTimer();
    void installVerdictResolvedHandler();

    // Sets.
    void handleRepDetection(bool decrement);
    void completeSet();

    // Rest.
    void startRest();
    void startRestUpdateTimer();
    void stopRestUpdateTimer();
    void restUpdateTick();
    void endRest(bool isAutomatic, bool fromManualRep);

    // Pause and resume.
    void resumeSetAfterPermission();
    void resumeSetPermissionFailed(PermissionError error);
    // The sets whose review is still open, ascending, read under the data-collection lock.
    std::vector<int64_t> unresolvedVerdictSets() const;
    void pauseVerdictDeadlines();
    void rearmVerdictDeadlines();
    // A paused rest that ends (a lift, a skip, a finish, a reset) lets its review deadlines run
    // again with their time left; left paused they would never run out.
    void rearmPausedRestDeadlines();
    // An adjustment replaced a paused rest by a running one: its update timer and its review
    // deadlines run again.
    void restartAdjustedRest(bool wasPaused);

    // Completion.
    void completeWorkout(bool reviewDue, int64_t setNumber, bool endedEarly);
    void stopAllTimers();
    void verdictResolved(int64_t setIndex);
    void deferredVerdictResolved(uint64_t generation, int64_t setIndex);
    void endFinalRestWindow();
    void dropDeferredCompletion();
    void hurryDeferredWatchEnd();

    // Data collection, each field read under the manager's lock.
    bool collectionEnabled() const;
    bool reviewDue() const;

    // Notices: tasks on the main queue that hold the engine and find the delegate when they run;
    // what they report is taken when they are posted.
    void post(std::function<void(WorkoutEngineDelegate&, WorkoutEngine&)> notice);
    // The session as it stands now.
    void postSessionUpdate();
    // Only with the watch as configured device.
    void postWatchEvent(Json message);
    bool isWatchWorkout() const { return session_.config.deviceType == DeviceType::watch; }

    // Stored fields, in their documented order.
    WorkoutSession session_;
    std::shared_ptr<EnhancedMotionProcessor> motionProcessor_;
    std::atomic<bool> isHeadphonesConnected_{false};
    std::atomic<bool> isHeadphonesInEar_{false};
    std::atomic<bool> isWatchPaired_{false};
    std::atomic<bool> isWatchAppInstalled_{false};
    std::atomic<bool> isWatchReachable_{false};
    std::vector<Subscription> headphoneStatusCancellables_;
    std::vector<Subscription> watchStatusCancellables_;
    std::optional<RestTimerState> restTimerState_;
    std::optional<CountdownState> countdownState_;
    std::shared_ptr<RepeatingTimer> countdownTimer_;
    int64_t countdownRemaining_ = 0;
    std::shared_ptr<RepeatingTimer> restUpdateTimer_;
    bool hasPlayedRestCountdownBeep_ = false;
    bool isInitialWorkoutStart_ = false;
    bool currentSetEndedEarly_ = false;
    // What the open end-of-workout prompt paused, so cancelling it resumes only that and never
    // a pause the user made.
    enum class PromptHold { nothing, set, rest };
    PromptHold promptHold_ = PromptHold::nothing;

    // Collaborators.
    std::shared_ptr<DataCollectionManager> dataCollection_;
    std::shared_ptr<OrvexAnalytics> analytics_;
    std::shared_ptr<HeadphoneMotionManager> headphoneStatus_;
    std::shared_ptr<WatchStatusManager> watchStatus_;
    std::shared_ptr<MotionPermissionManager> permissionManager_;
    std::shared_ptr<AudioManager> audio_;

    // Bookkeeping of the end of a workout.
    // Depth of the engine's own closing of a set or of the workout: repetitions that a final
    // flush reports meanwhile are not counted, so a set completes once.
    int closingDepth_ = 0;
    // The 12-second window after an AirPods workout; its teardown runs once.
    DelayedTask finalRestWindow_;
    bool finalRestWindowOpen_ = false;
    // The completion waiting for the last set's review.
    struct DeferredCompletion {
        uint64_t generation = 0;
        int64_t setNumber = 0;
        WorkoutResult result;
        bool endsWatchWorkout = false;  // shouldEndWatchWorkout was deferred too
    };
    std::optional<DeferredCompletion> deferredCompletion_;
    uint64_t deferralGeneration_ = 0;
    // The end of the watch workout, 3 s after a deferred completion.
    std::shared_ptr<OnceAction> deferredWatchEnd_;
    DelayedTask deferredWatchEndTask_;
};

}  // namespace orvex
