// Changing the current rest: a new length, a longer or shorter rest, and the rest the watch
// started. Each replaces the timer record with a running one and publishes the new state.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "OrvexCore/Model/OrvexLogger.hpp"
#include "OrvexCore/Engine/WorkoutEngine.hpp"
#include "Platform/Foundation/NumberFormat.hpp"
#include "Platform/Runtime/Clock.hpp"

namespace orvex {

namespace {

int64_t truncatedSeconds(double seconds) {
    if (std::isnan(seconds)) return 0;
    // The limit sits a little below the largest int64_t, about 9.223e18, so whatever passes both
    // checks fits the cast. A value of 1e19 gives INT64_MAX.
    if (seconds >= 9.2e18) return INT64_MAX;
    if (seconds <= -9.2e18) return INT64_MIN;
    return static_cast<int64_t>(seconds);
}

}  // namespace

// The flag is passed in because the callers have already replaced the record, and the new one says
// it is running. For a rest that was not paused nothing is restarted: its update timer picks up
// the new record at the next tick.
void WorkoutEngine::restartAdjustedRest(bool wasPaused) {
    // A paused rest had its update timer stopped and its review deadlines paused; left so, the
    // running record would never be ticked to its end and the reviews would never time out.
    if (!wasPaused) return;
    startRestUpdateTimer();
    rearmVerdictDeadlines();
}

// The rest starts over from now, and the time already spent is dropped: a 90 second rest with 40
// seconds gone, set to 60, has 60 left. Zero and negative lengths leave the current rest as it
// was.
void WorkoutEngine::setRestDuration(int64_t seconds) {
    if (!session_.state.is<WorkoutState::Resting>()) {
        OrvexLogger::warning("Cannot set rest duration: not in rest period");
        return;
    }
    if (seconds <= 0) {
        OrvexLogger::warning("Rest duration must be > 0");
        return;
    }
    const Date now = Clock::now();
    // Read before the record is replaced, since the replacement is marked as not paused.
    const bool wasPaused = restTimerState_ && restTimerState_->isPaused;
    const double length = static_cast<double>(seconds);
    restTimerState_.emplace(now, length, length, false, std::nullopt, std::nullopt);
    session_.state = WorkoutState::resting(seconds, seconds);
    OrvexLogger::info("Rest duration set to " + std::to_string(seconds) + "s");
    post([seconds](WorkoutEngineDelegate& d, WorkoutEngine& e) { d.workoutEngineDidStartRest(e, seconds); });
    postSessionUpdate();
    postWatchEvent(WorkoutEngineEvents::restDurationUpdated(seconds, now));
    restartAdjustedRest(wasPaused);
}

// A negative amount shortens the rest. With 40 of 90 seconds left, adding 30 gives 70 of 120.
// Taking away 40 would leave 0 and is refused, with the rest unchanged.
void WorkoutEngine::extendRestDuration(int64_t by) {
    // This points into the session state, so the total has to be read from it before the state is
    // replaced below.
    const auto* resting = std::get_if<WorkoutState::Resting>(&session_.state.value);
    if (!resting || !restTimerState_) {
        OrvexLogger::warning("Cannot extend rest: not in rest period");
        return;
    }
    if (by == 0) {
        OrvexLogger::warning("Extension amount must be non-zero");
        return;
    }
    const Date now = Clock::now();
    const bool wasPaused = restTimerState_->isPaused;
    // The clock runs on during a pause, so a paused rest uses the remaining time saved with it. If
    // none was saved, the change counts from 0.
    const double current = wasPaused ? restTimerState_->pausedRemainingTime.value_or(0.0)
                                     : restTimerState_->remainingTime(now);
    const double extended = std::max(0.0, current + static_cast<double>(by));
    if (extended <= 0.0) {
        OrvexLogger::warning("Extended duration would be <= 0");
        return;
    }
    int64_t total = 0;
    // Signed overflow is undefined in C++; the builtin reports it instead, and nothing has been
    // changed by then.
    if (__builtin_add_overflow(resting->total, by, &total)) {
        OrvexLogger::warning("Extended duration is out of range");
        return;
    }
    const int64_t remaining = wholeSecondsRoundedUp(extended);
    restTimerState_.emplace(now, extended, static_cast<double>(total), false, std::nullopt, std::nullopt);
    session_.state = WorkoutState::resting(remaining, total);
    OrvexLogger::info("Rest extended by " + std::to_string(by) + "s to " + std::to_string(remaining) + "s total");
    postSessionUpdate();
    postWatchEvent(WorkoutEngineEvents::restExtended(by, remaining, now));
    restartAdjustedRest(wasPaused);
}

// No resting state is required, so a rest begun on the watch is adopted whatever the phone was
// doing. A start 10 seconds in the past with a duration of 90 leaves 80. No event goes back to the
// watch.
void WorkoutEngine::syncRestTimerFromWatch(double startTimestamp, double duration) {
    OrvexLogger::info("Syncing rest timer from Watch: start=" + formatDouble(startTimestamp) +
                      ", duration=" + formatDouble(duration) + "s");
    // An infinite duration would never run down, so the rest could not end by itself.
    if (!std::isfinite(startTimestamp) || !std::isfinite(duration)) {
        OrvexLogger::warning("Ignoring rest timer sync from Watch: start and duration must be finite");
        return;
    }
    const Date start = Date::fromTimeIntervalSince1970(startTimestamp);
    const Date now = Clock::now();
    const bool wasPaused = restTimerState_ && restTimerState_->isPaused;
    restTimerState_.emplace(start, duration, duration, false, std::nullopt, std::nullopt);
    // A rest that ran out before the message arrived is shown as 0, and the first tick then ends
    // it.
    const int64_t remaining = std::max<int64_t>(0, wholeSecondsRoundedUp(duration - now.timeIntervalSince(start)));
    const int64_t total = truncatedSeconds(duration);
    session_.state = WorkoutState::resting(remaining, total);
    // The timer is started even without a pause, because no rest may have been running before. It
    // follows the state change, as a tick outside a rest would stop it.
    startRestUpdateTimer();
    // Deadlines a pause stopped run again with the adopted rest.
    if (wasPaused) rearmVerdictDeadlines();
    post([total](WorkoutEngineDelegate& d, WorkoutEngine& e) { d.workoutEngineDidStartRest(e, total); });
    postSessionUpdate();
    OrvexLogger::debug("Rest timer synchronized - remaining: " + std::to_string(remaining) + "s / " +
                           std::to_string(total) + "s",
                       __FILE__, "syncRestTimerFromWatch(startTimestamp:duration:)", __LINE__);
}

}  // namespace orvex
