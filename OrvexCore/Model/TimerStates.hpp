#pragma once

// Date-based timer records: each stores when its timer started and how long it lasts, and
// answers the time left for any instant asked about. Nothing in them ticks.

#include <cstdint>
#include <optional>

#include "Platform/Foundation/Json.hpp"
#include "Platform/Runtime/Date.hpp"

namespace orvex {

// Seconds left rounded up to whole seconds. A NaN gives 0 and values beyond the 64-bit range
// give its limits, so a stored value that is not finite never reaches an undefined conversion.
int64_t wholeSecondsRoundedUp(double seconds);

// The countdown before a set (not coded).
struct CountdownState {
    Date startDate;
    double duration = 0.0;  // seconds
    bool isActive = true;   // left to the owner after construction

    CountdownState(Date startDate, double duration) : startDate(startDate), duration(duration) {}

    double remainingTime(Date at) const;      // max(duration - elapsed, 0)
    int64_t remainingSeconds(Date at) const;  // rounded up
    bool isCompleted(Date at) const;          // duration <= elapsed; ignores isActive

    bool operator==(const CountdownState&) const = default;
};

// The rest between sets.
struct RestTimerState {
    Date startDate;                 // start of the current running stretch
    double duration = 0.0;          // seconds, counted from startDate
    double originalDuration = 0.0;  // the length when first started; no operation here changes it
    bool isPaused = false;
    std::optional<Date> pauseDate;
    std::optional<double> pausedRemainingTime;

    // An absent originalDuration takes `duration`.
    RestTimerState(Date startDate, double duration, std::optional<double> originalDuration, bool isPaused,
                   std::optional<Date> pauseDate, std::optional<double> pausedRemainingTime);

    // Paused: the stored pausedRemainingTime as it is (0 when absent), whatever the instant.
    // Running: max(duration - elapsed, 0).
    double remainingTime(Date at) const;
    int64_t remainingSeconds(Date at) const;
    bool isCompleted(Date at) const;  // remainingTime(at) <= 0

    static RestTimerState decode(const Json& j);

    bool operator==(const RestTimerState&) const = default;
};

void to_json(Json& j, const RestTimerState& state);

}  // namespace orvex

namespace nlohmann {
template <>
struct adl_serializer<orvex::RestTimerState> {
    static orvex::RestTimerState from_json(const orvex::Json& j) { return orvex::RestTimerState::decode(j); }
    static void to_json(orvex::Json& j, const orvex::RestTimerState& s) { orvex::to_json(j, s); }
};
}  // namespace nlohmann
