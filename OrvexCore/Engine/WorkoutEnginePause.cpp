// Pausing and resuming: a rest freezes only its timer and the open review deadlines, a set
// stops counting and resumes through the device gates, the permission and the countdown.

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "OrvexCore/Model/OrvexLogger.hpp"
#include "OrvexCore/Engine/WorkoutEngine.hpp"
#include "Platform/Foundation/NumberFormat.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/MainQueue.hpp"

namespace orvex {

// Freezes and restarts either a rest or an active set, depending on the session state. A paused
// rest stays in the Resting state and is marked only in restTimerState_, while a paused set moves
// to Paused. Resuming a set passes the device checks and then the motion permission, whose answer
// may come later, so the state is tested again before counting starts. Review deadlines are paused
// and rearmed together with the rest timer, using the sets still unresolved in the data
// collection, whose lock guards each look at them.
void WorkoutEngine::pauseWorkout() {
    if (session_.state.is<WorkoutState::Resting>()) {
        pauseRestTimer(Clock::now());
        return;
    }
    if (!session_.state.is<WorkoutState::Active>()) return;
    motionProcessor_->stopProcessing();
    // The flush may have reported the repetition that completes the set; the rest or the
    // completion that followed is not overwritten.
    if (!session_.state.is<WorkoutState::Active>()) return;
    session_.state = WorkoutState::paused();
    postSessionUpdate();
    postWatchEvent(WorkoutEngineEvents::pauseLift());
}

// A rest that is not paused and any set state other than Paused are left alone. When a device
// check fails, the set stays Paused, so resuming can be tried again.
void WorkoutEngine::resumeWorkout() {
    if (session_.state.is<WorkoutState::Resting>()) {
        if (restTimerState_ && restTimerState_->isPaused) resumeRestTimer(Clock::now());
        return;
    }
    if (!session_.state.is<WorkoutState::Paused>()) return;
    isInitialWorkoutStart_ = false;
    switch (session_.config.deviceType) {
        case DeviceType::none:
            OrvexLogger::error("No device selected, cannot resume workout");
            return;
        case DeviceType::watch:
            if (!isWatchReachable()) {
                OrvexLogger::error("Watch is not reachable, cannot resume workout");
                reportDeviceError(1001, watchNotReachableMessage);
                return;
            }
            // The watch resumes the set; the phone follows when it reports lifting.
            postWatchEvent(WorkoutEngineEvents::resumeLift());
            return;
        case DeviceType::airpods:
            // Connection is checked before wearing, so disconnected AirPods report 1002 and 1003
            // is kept for connected ones that are not in the ear.
            if (!isHeadphonesConnected()) {
                OrvexLogger::error("AirPods are not connected, cannot resume workout");
                reportDeviceError(1002, airPodsNotConnectedMessage);
                return;
            }
            if (!isHeadphonesInEar()) {
                OrvexLogger::error("AirPods are not in ear, cannot resume workout");
                reportDeviceError(1003, airPodsNotInEarResumeMessage);
                return;
            }
            break;
    }

    withMotionPermission(&WorkoutEngine::resumeSetAfterPermission, &WorkoutEngine::resumeSetPermissionFailed);
}

void WorkoutEngine::resumeSetAfterPermission() {
    // The permission may take a while to come; a set that was meanwhile resumed, reset or
    // finished is not started again.
    if (!session_.state.is<WorkoutState::Paused>()) return;
    // Without a countdown the set starts at once. The state turns active before processing starts,
    // so the session is already active when the first repetition can be reported.
    if (session_.config.countdownDuration < 1) {
        session_.state = WorkoutState::active();
        motionProcessor_->startProcessing();
        postSessionUpdate();
        return;
    }
    startCountdown(CountdownTick::resume);
}

// The state is not touched, so the set remains paused after a refusal.
void WorkoutEngine::resumeSetPermissionFailed(PermissionError error) {
    if (auto d = delegate.lock()) d->workoutEngineDidEncounterMotionPermissionError(*this, toOrvexError(error));
}

// ---------------------------------------------------------------------------------------------
// The rest timer

void WorkoutEngine::pauseRestTimer(Date at) {
    constexpr const char* function = "pauseRestTimer(at:)";
    OrvexLogger::debug("🔴 DEBUG PHONE: WorkoutEngine.pauseRestTimer() called", __FILE__, function, __LINE__);
    // A second pause is refused, which keeps the remaining time saved by the first one.
    if (!restTimerState_ || restTimerState_->isPaused) {
        const std::string record = restTimerState_ ? Json(*restTimerState_).dump() : std::string("nil");
        OrvexLogger::debug(
            "🔴 DEBUG PHONE: Cannot pause rest timer - no active timer or already paused. restTimerState: " + record,
            __FILE__, function, __LINE__);
        OrvexLogger::warning("Cannot pause rest timer - no active timer or already paused");
        return;
    }
    OrvexLogger::debug("🔴 DEBUG PHONE: Pausing rest timer, current remaining: " +
                           formatDouble(restTimerState_->remainingTime(Clock::now())),
                       __FILE__, function, __LINE__);
    // Measured at the given moment and before the state is marked paused, so this value is what
    // the rest later continues from.
    const double remaining = restTimerState_->remainingTime(at);
    RestTimerState paused = *restTimerState_;
    paused.isPaused = true;
    paused.pauseDate = at;
    paused.pausedRemainingTime = remaining;
    restTimerState_ = paused;
    stopRestUpdateTimer();
    pauseVerdictDeadlines();
    OrvexLogger::info("Rest timer paused with " + formatDouble(remaining) + " seconds remaining");
    postWatchEvent(WorkoutEngineEvents::restTimerPaused(at, remaining));
    postSessionUpdate();
}

void WorkoutEngine::resumeRestTimer(Date at) {
    // All three conditions are needed, because the saved remainder is dereferenced below.
    if (!restTimerState_ || !restTimerState_->isPaused || !restTimerState_->pausedRemainingTime) {
        OrvexLogger::warning("Cannot resume rest timer - not paused or no remaining time");
        return;
    }
    const double raw = *restTimerState_->pausedRemainingTime;
    // Rounded up to whole seconds, so no rest time is lost: 41.3 becomes 42, while 42.0 stays 42.
    const double rounded = std::ceil(raw);
    hasPlayedRestCountdownBeep_ = false;
    restTimerState_.emplace(at, rounded, restTimerState_->originalDuration, false, std::nullopt, std::nullopt);
    startRestUpdateTimer();
    rearmVerdictDeadlines();
    OrvexLogger::info("Rest timer resumed with " + formatDouble(rounded) + " seconds (was " + formatDouble(raw) +
                      " raw)");
    postWatchEvent(WorkoutEngineEvents::restTimerResumed(at, raw));
    postSessionUpdate();
}

// ---------------------------------------------------------------------------------------------
// Review deadlines

std::vector<int64_t> WorkoutEngine::unresolvedVerdictSets() const {
    // Only the set numbers are copied under the lock, so callers can work through them after it is
    // released.
    std::vector<int64_t> indices;
    {
        std::lock_guard<RecursiveLock> guard(dataCollection_->lock);
        for (const auto& entry : DataCollectionManager::unresolvedPendingSets(dataCollection_->pendingSets)) {
            indices.push_back(entry.first);
        }
    }
    // Gives callers ascending set order, whatever order the collection yields.
    std::stable_sort(indices.begin(), indices.end());
    return indices;
}

void WorkoutEngine::pauseVerdictDeadlines() {
    // Each call takes the lock itself; it is not held across them.
    for (int64_t index : unresolvedVerdictSets()) dataCollection_->pauseVerdictTimeout(index);
}

// Restarts each unresolved deadline with the time it had left when it was paused.
void WorkoutEngine::rearmVerdictDeadlines() {
    for (int64_t index : unresolvedVerdictSets()) {
        std::optional<double> saved;
        {
            std::lock_guard<RecursiveLock> guard(dataCollection_->lock);
            // Looked up again because the set may have been resolved or removed since the numbers
            // were collected. Such a set, or one with no saved time, is skipped.
            auto it = dataCollection_->pendingSets.find(index);
            if (it != dataCollection_->pendingSets.end() && !it->second.verdictResolved) {
                saved = it->second.pausedRemaining;
            }
        }
        // Armed after the inner lock has been released, as with pausing.
        if (saved) dataCollection_->armVerdictTimeout(index, *saved);
    }
}

// Called by stopAllTimers while the rest state still exists. Without it, deadlines frozen by a
// paused rest would stay frozen once that rest is discarded, as no resume would follow.
void WorkoutEngine::rearmPausedRestDeadlines() {
    if (restTimerState_ && restTimerState_->isPaused) rearmVerdictDeadlines();
}

}  // namespace orvex
