// The rest between two sets: its date-based timer, the one-second update, the near-end beep,
// its automatic end, the skip and the watch's about-to-lift signal.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "OrvexCore/Model/OrvexLogger.hpp"
#include "OrvexCore/Engine/WorkoutEngine.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/MainQueue.hpp"
#include "Platform/Runtime/Task.hpp"

namespace orvex {

namespace {

// The time left is worked out from the start date, not counted down tick by tick, so a late or
// missed tick causes no drift. With a duration of 90, 30 seconds after the start gives 60; 100
// seconds after gives 0, because the result is clamped.
double remainingAt(const RestTimerState& rest, Date at) {
    return std::max(0.0, rest.duration - at.timeIntervalSince(rest.startDate));
}

// Converting a NaN or an out-of-range double to an integer is undefined in C++, so those values
// are answered before the cast. Ordinary values lose their fraction: 90.7 becomes 90.
int64_t truncatedSeconds(double seconds) {
    if (std::isnan(seconds)) return 0;
    if (seconds >= 9.2e18) return INT64_MAX;
    if (seconds <= -9.2e18) return INT64_MIN;
    return static_cast<int64_t>(seconds);
}

}  // namespace

// completeSet calls this after it has stored the count of the finished set, which is why the count
// can be zeroed here. A rest time of 0 is accepted: the first update finds nothing left and ends
// the rest.
void WorkoutEngine::startRest() {
    // With collection on, the rest after the set is still recorded.
    if (collectionEnabled()) {
        motionProcessor_->endSetKeepStreamAlive();
    } else {
        motionProcessor_->stopProcessing();
    }
    session_.currentSetRepsCompleted = 0;
    const int64_t rest = session_.config.restTime;
    const Date now = Clock::now();
    hasPlayedRestCountdownBeep_ = false;
    const double length = static_cast<double>(rest);
    // The first length is what runs down from the start date, the second is the total shown beside
    // it. They are equal here and part ways once extendRestDuration changes a rest that is partly
    // over.
    restTimerState_.emplace(now, length, length, false, std::nullopt, std::nullopt);
    session_.state = WorkoutState::resting(rest, rest);
    OrvexLogger::info("Starting rest period: " + std::to_string(rest) + " seconds");
    postWatchEvent(WorkoutEngineEvents::restTimerStarted(now, length, session_.config.autoReLift));
    post([rest](WorkoutEngineDelegate& d, WorkoutEngine& e) { d.workoutEngineDidStartRest(e, rest); });
    postSessionUpdate();
    // The record and the resting state must be in place before this, because a tick that finds
    // either one missing stops the timer.
    startRestUpdateTimer();
}

// The work is queued, so the timer may still be set when this returns and one more tick can
// arrive. restUpdateTick copes with that by checking the state first.
void WorkoutEngine::stopRestUpdateTimer() {
    MainQueue::post(weakly(weak_from_this(), [](WorkoutEngine& e) {
        if (e.restUpdateTimer_) e.restUpdateTimer_->invalidate();
        e.restUpdateTimer_.reset();
    }));
}

// The stop is queued ahead of the start, so an earlier timer is cancelled before its replacement
// is stored. Swapping the two would cancel the new timer.
void WorkoutEngine::startRestUpdateTimer() {
    stopRestUpdateTimer();
    MainQueue::post(weakly(weak_from_this(), [](WorkoutEngine& e) {
        e.restUpdateTimer_ = RepeatingTimer::schedule(
            1.0, weakly(e.weak_from_this(), [](WorkoutEngine& engine, RepeatingTimer&) { engine.restUpdateTick(); }));
        // Keep the timer at hand: the first tick may already end the rest.
        auto timer = e.restUpdateTimer_;
        // The first update runs now instead of one second later.
        timer->fire();
    }));
}

void WorkoutEngine::restUpdateTick() {
    // This is also how the timer ends after aboutToReLift, which clears the record but leaves the
    // timer to notice it here.
    if (!session_.state.is<WorkoutState::Resting>() || !restTimerState_ || restTimerState_->isPaused) {
        stopRestUpdateTimer();
        return;
    }
    const Date now = Clock::now();
    // Rounding up keeps the display from reaching 0 early: with 0.2 seconds left it still says 1.
    const int64_t remaining = wholeSecondsRoundedUp(remainingAt(*restTimerState_, now));
    const int64_t total = truncatedSeconds(restTimerState_->originalDuration);
    session_.state = WorkoutState::resting(remaining, total);
    post([remaining](WorkoutEngineDelegate& d, WorkoutEngine& e) { d.workoutEngineDidUpdateRestTime(e, remaining); });
    // The same instant is used for the shown time and for the decision to end, so the two agree.
    // The call may end the rest and clear the record, so the record must not be read after it.
    checkForRestCompletion(now);
    // A 90 second rest logs at 90, 80 and so on down to 10, then at each second from 5.
    if (remaining < 6 || remaining % 10 == 0) {
        OrvexLogger::debug("Rest update: " + std::to_string(remaining) + "s remaining", __FILE__,
                           "startRestUpdateTimer()", __LINE__);
    }
}

// Repeated calls do no harm: endRest clears the record and leaves the resting state, so a later
// call returns at the guard.
void WorkoutEngine::checkForRestCompletion(Date date) {
    if (!session_.state.is<WorkoutState::Resting>() || !restTimerState_ || restTimerState_->isPaused) return;
    const double remaining = remainingAt(*restTimerState_, date);
    // The window is one second wide to match the one-second tick: readings of 3.05 and then 2.05
    // beep at the second. The flag keeps more frequent checks from beeping twice.
    if (!hasPlayedRestCountdownBeep_ && remaining > 2.0 && remaining <= 3.0) {
        // Out of the ears nothing is recorded, so a later check in the window can still beep.
        if (headphoneStatus_->isHeadphoneInEar.get()) {
            hasPlayedRestCountdownBeep_ = true;
            audio_->playCountdownBeep();
            OrvexLogger::debug("🎧 Playing rest countdown beep - AirPods in-ear, 3 seconds remaining", __FILE__,
                               "checkForRestCompletion(at:)", __LINE__);
        }
    }
    if (remaining <= 0.0) {
        OrvexLogger::debug("🔴 TimelineView completion detection: Rest timer completed", __FILE__,
                           "checkForRestCompletion(at:)", __LINE__);
        endRest(true, false);
    }
}

void WorkoutEngine::endRest(bool isAutomatic, bool /*fromManualRep*/) {
    stopRestUpdateTimer();
    // The pause is noted in the timer record, so this runs before the reset discards it.
    rearmPausedRestDeadlines();
    restTimerState_.reset();
    session_.currentSetRepsCompleted = 0;
    const bool autoReLift = session_.config.autoReLift;
    const std::string how = isAutomatic ? "automatic" : "manual";
    const std::string setNumber = std::to_string(session_.currentSetNumber());
    OrvexLogger::info(autoReLift ? "Rest ended (" + how + "). Starting set " + setNumber
                                 : "Rest ended (" + how + "). Waiting for user to start set " + setNumber);
    // A rest that ran out is reported as completed, with a start event added when the next set
    // begins by itself. A skipped rest sends a single countdown event, whatever the re-lift
    // setting.
    if (isAutomatic) {
        postWatchEvent(WorkoutEngineEvents::restTimerCompleted());
        if (autoReLift) postWatchEvent(WorkoutEngineEvents::start());
    } else {
        postWatchEvent(WorkoutEngineEvents::startCountdownAfterSkip());
    }
    constexpr const char* function = "endRest(isAutomatic:fromManualRep:)";
    if (autoReLift) {
        OrvexLogger::debug("Auto re-lift enabled, starting next set automatically", __FILE__, function, __LINE__);
        // The state becomes active before the motion input starts, because repetitions reported in
        // another state are ignored.
        session_.state = WorkoutState::active();
        if (!isWatchWorkout()) motionProcessor_->startProcessing();
    } else {
        OrvexLogger::debug("Manual re-lift mode, waiting for user to start next set", __FILE__, function, __LINE__);
        session_.state = WorkoutState::readyToLift();
    }
    post([isAutomatic](WorkoutEngineDelegate& d, WorkoutEngine& e) { d.workoutEngineDidEndRest(e, isAutomatic); });
    postSessionUpdate();
}

void WorkoutEngine::skipRest(bool fromManualRep) {
    if (!session_.state.is<WorkoutState::Resting>()) {
        OrvexLogger::warning("Cannot skip rest - session not in resting state: " + session_.state.description());
        return;
    }
    OrvexLogger::info("Skipping rest from Watch request");
    dataCollection_->dismissPendingVerdicts("skipRest");
    endRest(false, fromManualRep);
}

// Unlike endRest, this sends no watch event, does not tell the delegate that the rest ended, and
// goes to ready-to-lift even when automatic re-lift is on.
void WorkoutEngine::aboutToReLift() {
    if (!session_.state.is<WorkoutState::Resting>()) {
        OrvexLogger::warning("Cannot aboutToReLift - session not in resting state: " + session_.state.description());
        return;
    }
    OrvexLogger::info("Watch about to re-lift - stopping rest timer only (zolt04 pattern)");
    rearmPausedRestDeadlines();
    restTimerState_.reset();
    session_.state = WorkoutState::readyToLift();
    postSessionUpdate();
}

}  // namespace orvex
