/*
 * Answers how much time a timer has left by subtracting the time since its stored start from its
 * stored duration, so the caller supplies the instant and a query changes nothing. In both timers
 * the whole-second figure is the exact one passed through the shared rounding function. The rest
 * timer adds a paused branch that ignores the clock, and its JSON form is written and read back
 * under the same keys.
 */
#include "OrvexCore/Model/TimerStates.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvex {

// Rounding up keeps a display at 1 while any time is left: 0.2 gives 1, 2.1 gives 3, and 0 appears
// only once nothing remains.
int64_t wholeSecondsRoundedUp(double seconds) {
    if (std::isnan(seconds)) return 0;
    double up = std::ceil(seconds);
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    if (up >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    // Strictly less here, unlike the upper test, because -2^63 itself fits in an int64_t while
    // 2^63 does not.
    if (up < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(up);
}

double CountdownState::remainingTime(Date at) const {
    double elapsed = at.timeIntervalSince(startDate);
    // Only the lower end is clamped. An instant before the start makes elapsed negative, so a
    // duration of 10 asked about 2 seconds early gives 12.
    return std::max(duration - elapsed, 0.0);
}

int64_t CountdownState::remainingSeconds(Date at) const { return wholeSecondsRoundedUp(remainingTime(at)); }

bool CountdownState::isCompleted(Date at) const { return duration <= at.timeIntervalSince(startDate); }

RestTimerState::RestTimerState(Date startDate, double duration, std::optional<double> originalDuration,
                               bool isPaused, std::optional<Date> pauseDate,
                               std::optional<double> pausedRemainingTime)
    : startDate(startDate),
      duration(duration),
      originalDuration(originalDuration.value_or(duration)),
      isPaused(isPaused),
      pauseDate(pauseDate),
      pausedRemainingTime(pausedRemainingTime) {}

double RestTimerState::remainingTime(Date at) const {
    // Neither startDate nor duration is read while paused. A pause without a stored remainder
    // gives 0, which isCompleted then reports as finished.
    if (isPaused) return pausedRemainingTime.value_or(0.0);
    double elapsed = at.timeIntervalSince(startDate);
    return std::max(duration - elapsed, 0.0);
}

int64_t RestTimerState::remainingSeconds(Date at) const { return wholeSecondsRoundedUp(remainingTime(at)); }

bool RestTimerState::isCompleted(Date at) const { return remainingTime(at) <= 0; }

// Stricter than the constructor: originalDuration has to be present in the JSON, so the fallback
// to duration does not apply here. Only the two pause fields may be absent.
RestTimerState RestTimerState::decode(const Json& j) {
    json::requireObject(j);
    return RestTimerState(json::requireDate(j, "startDate"), json::requireDouble(j, "duration"),
                          json::requireDouble(j, "originalDuration"), json::requireBool(j, "isPaused"),
                          json::optionalDate(j, "pauseDate"), json::optionalDouble(j, "pausedRemainingTime"));
}

void to_json(Json& j, const RestTimerState& state) {
    j = Json::object();
    j["startDate"] = json::encodeDate(state.startDate);
    j["duration"] = state.duration;
    j["originalDuration"] = state.originalDuration;
    j["isPaused"] = state.isPaused;
    // Without a pause date the key is left out, not written as null.
    if (state.pauseDate) j["pauseDate"] = json::encodeDate(*state.pauseDate);
    json::putOptional(j, "pausedRemainingTime", state.pausedRemainingTime);
}

}  // namespace orvex
