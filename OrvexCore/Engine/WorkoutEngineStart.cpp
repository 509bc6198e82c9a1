// Starting a workout: the state and device gates, the motion permission, the pre-set countdown,
// entering the active set, and the reset.

#include <mutex>
#include <string>

#include "OrvexCore/Model/OrvexLogger.hpp"
#include "OrvexCore/Engine/WorkoutEngine.hpp"
#include "Platform/Foundation/RawValue.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/MainQueue.hpp"
#include "Platform/Runtime/Task.hpp"

namespace orvex {

// Checks the state and then the device. A watch workout is handed over at once; an AirPods workout
// goes on through the permission answer, which leads to the countdown or straight to the active
// set.
void WorkoutEngine::startWorkout() {
    if (session_.state.is<WorkoutState::Completed>()) {
        OrvexLogger::info("Auto-resetting from completed state to start new workout");
        // The reset leaves the session in the ready state, so the next check lets it through.
        resetWorkoutState();
    }
    if (!session_.state.is<WorkoutState::Ready>()) {
        OrvexLogger::warning("Attempted to start workout in non-ready state: " + session_.state.description());
        return;
    }
    const auto& config = session_.config;
    OrvexLogger::info("Starting " + displayName(config.workoutType) + " workout: " + std::to_string(config.sets) +
                      " sets × " + std::to_string(config.reps) + " reps");
    installVerdictResolvedHandler();
    // Lets a permission error tell a failed start from trouble in the middle of a workout. The
    // exits below that give up on the start clear it again.
    isInitialWorkoutStart_ = true;

    switch (config.deviceType) {
        case DeviceType::none:
            OrvexLogger::error("No device selected, cannot start workout");
            isInitialWorkoutStart_ = false;
            return;
        case DeviceType::watch:
            if (isWatchReachable()) {
                launchWatchAppAndStartWorkout();
            } else {
                OrvexLogger::error("Watch is not reachable, cannot start workout");
                isInitialWorkoutStart_ = false;
                reportDeviceError(1001, watchNotReachableMessage);
            }
            return;
        case DeviceType::airpods:
            // Connection is checked before wearing, so the host gets the more basic problem first:
            // code 1002 for not connected, 1003 for connected but not in the ear.
            if (!isHeadphonesConnected()) {
                OrvexLogger::error("AirPods are not connected, cannot start workout");
                isInitialWorkoutStart_ = false;
                reportDeviceError(1002, airPodsNotConnectedMessage);
                return;
            }
            if (!isHeadphonesInEar()) {
                OrvexLogger::error("AirPods are not in ear, cannot start workout");
                isInitialWorkoutStart_ = false;
                reportDeviceError(1003, airPodsNotInEarMessage);
                return;
            }
            break;
    }

    // AirPods: the motion permission.
    withMotionPermission(&WorkoutEngine::permissionGranted, &WorkoutEngine::permissionFailed);
}

void WorkoutEngine::permissionGranted() {
    // The answer may come after the user has moved on (finished, started already, adopted a
    // rest); only a workout still waiting in `ready` is started.
    if (!session_.state.is<WorkoutState::Ready>()) return;
    // Called directly instead of being posted, so the host has been asked to send the workout
    // before the countdown or the set starts here.
    if (auto d = delegate.lock()) d->workoutEngineShouldSendWorkoutToWatch(*this, session_.config);
    // A countdown of 3 seconds runs first; one of 0 goes straight to the active set.
    if (session_.config.countdownDuration >= 1) {
        startCountdown(CountdownTick::start);
    } else {
        startActiveWorkout();
    }
}

void WorkoutEngine::permissionFailed(PermissionError error) {
    isInitialWorkoutStart_ = false;
    if (auto d = delegate.lock()) d->workoutEngineDidEncounterMotionPermissionError(*this, toOrvexError(error));
}

// Device problems use the same delegate call as permission errors, so the host tells them apart by
// the code.
void WorkoutEngine::reportDeviceError(int64_t code, const char* message) {
    OrvexError error{errorDomain, code, message};
    post([error](WorkoutEngineDelegate& d, WorkoutEngine& e) {
        d.workoutEngineDidEncounterMotionPermissionError(e, error);
    });
}

void WorkoutEngine::installVerdictResolvedHandler() {
    // The handler is kept by the data collection and may outlive this call by far, so it holds the
    // engine weakly and does nothing once the engine is gone.
    std::weak_ptr<WorkoutEngine> weak = weak_from_this();
    // The lock is held while the handler is replaced, which happens at each start that passes the
    // state check.
    std::lock_guard<RecursiveLock> guard(dataCollection_->lock);
    dataCollection_->onAnyVerdictResolved = [weak](int64_t setIndex) {
        if (auto engine = weak.lock()) engine->verdictResolved(setIndex);
    };
}

void WorkoutEngine::launchWatchAppAndStartWorkout() {
    OrvexLogger::info("🚀 Launching Watch app - no Phone countdown (Watch handles its own countdown)");
    OrvexLogger::debug("🔍 WorkoutEngine startWorkout - deviceType: " +
                       std::string(rawValue(session_.config.deviceType)));
    if (isWatchWorkout()) {
        OrvexLogger::debug("⌚ Triggering Watch launch delegate");
        // The configuration is copied into the posted call, so the host gets the one this start
        // used even if the session changes before the call runs.
        post([config = session_.config](WorkoutEngineDelegate& d, WorkoutEngine& e) {
            d.workoutEngineShouldLaunchWatchWithConfig(e, config);
        });
    } else {
        OrvexLogger::debug("📱 Not a Watch workout, skipping Watch launch");
    }
    OrvexLogger::info("📱 iPhone ready to receive motion data from Watch (no Phone-side countdown)");
    startWatchWorkoutProcessing();
}

void WorkoutEngine::startActiveWorkout() {
    OrvexLogger::debug("🚀 WorkoutEngine.startActiveWorkout() called");
    // The state comes first: a repetition reported by the motion input before it would be ignored.
    session_.state = WorkoutState::active();
    OrvexLogger::debug("🚀 About to call motionProcessor.startProcessing()");
    motionProcessor_->startProcessing();
    std::string label = "apple_watch";
    if (session_.config.deviceType == DeviceType::airpods) {
        // A model other than the Max is labelled as Pro.
        label = detectAirPodsModel() == AirPodsModel::max ? "airpods_max" : "airpods_pro";
    }
    dataCollection_->startWorkout(std::string(rawValue(session_.config.workoutType)), label);
    postSessionUpdate();
}

// The countdown is tracked twice: by a counter that the timer lowers and by a start date that
// checkForCountdownCompletion compares. Whichever finishes first ends the other.
void WorkoutEngine::startCountdown(CountdownTick tick) {
    const int64_t duration = session_.config.countdownDuration;
    countdownRemaining_ = duration;
    session_.state = WorkoutState::countdown(duration);
    audio_->playCountdownBeep();
    countdownState_.emplace(Clock::now(), static_cast<double>(duration));
    // A countdown still running would lower the shared counter as well, making the new one too
    // short.
    stopCountdownTimer();
    // The first tick comes after one second. A duration of 3 shows 3 at once, then 2, then 1, and
    // the third tick starts the set.
    countdownTimer_ = RepeatingTimer::schedule(
        1.0, weakly(weak_from_this(), [tick](WorkoutEngine& e, RepeatingTimer&) { e.countdownTick(tick); }));
    postSessionUpdate();
}

void WorkoutEngine::countdownTick(CountdownTick tick) {
    countdownRemaining_ -= 1;
    if (countdownRemaining_ >= 1) {
        session_.state = WorkoutState::countdown(countdownRemaining_);
        postSessionUpdate();
        return;
    }
    // Stopped before the set starts, so no further tick can start it again.
    stopCountdownTimer();
    countdownState_.reset();
    if (tick == CountdownTick::start) {
        startActiveWorkout();
    } else {
        // The set goes on without dataCollection_->startWorkout, which belongs to a fresh start.
        session_.state = WorkoutState::active();
        motionProcessor_->startProcessing();
        postSessionUpdate();
    }
}

// Works at once, unlike stopRestUpdateTimer, which queues its work, so callers can change the
// state or schedule a new timer right after it. Calling it with no timer does nothing.
void WorkoutEngine::stopCountdownTimer() {
    if (countdownTimer_) countdownTimer_->invalidate();
    countdownTimer_.reset();
}

void WorkoutEngine::checkForCountdownCompletion(Date date) {
    if (!countdownState_ || !countdownState_->isActive) return;
    // With a duration of 3, a check 2.9 seconds after the start returns here and one at 3.0 goes
    // on.
    if (date.timeIntervalSince(countdownState_->startDate) < countdownState_->duration) return;
    // Cleared before the start, so a further check returns at the first guard.
    countdownState_.reset();
    // The timer would otherwise reach zero too and start the set a second time.
    stopCountdownTimer();
    startActiveWorkout();
}

void WorkoutEngine::resetWorkoutState() {
    // What is left of the previous run ends now, before anything new can start.
    endFinalRestWindow();
    dropDeferredCompletion();
    hurryDeferredWatchEnd();

    // The session may still be active here. A repetition flushed by the stop could otherwise
    // complete a set and start a rest in the middle of the reset.
    ++closingDepth_;
    motionProcessor_->stopProcessing();
    --closingDepth_;
    rearmPausedRestDeadlines();
    // The rest update timer is not stopped here; its next tick finds no rest and stops it.
    restTimerState_.reset();
    countdownState_.reset();
    // A running countdown would otherwise put the reset workout back into the countdown and start it.
    stopCountdownTimer();
    session_.state = WorkoutState::ready();
    session_.currentSetRepsCompleted = 0;
    session_.completedReps.clear();
    // Published once, after the state and both counts are cleared, so this update does not show a
    // half-reset session.
    postSessionUpdate();
}

}  // namespace orvex
