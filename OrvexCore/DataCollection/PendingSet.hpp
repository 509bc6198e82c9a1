#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Platform/Runtime/Date.hpp"
#include "Platform/Runtime/DelayedTask.hpp"

namespace orvex {

// One finished set waiting for its rest analysis, its CSV and the user's verdict.
struct PendingSet {
    int64_t setIndex = 0;
    int64_t reps = 0;
    bool endedEarly = false;
    bool userVerdictResolved = false;
    std::optional<std::string> userVerdict;
    // The running verdict deadline, if any, and its task.
    std::optional<Date> verdictDeadline;
    DelayedTask verdictTimeoutTask;
    // Time that was left on the deadline when a pause stopped it, in seconds.
    std::optional<double> pausedVerdictTimeRemaining;
};

}  // namespace orvex
