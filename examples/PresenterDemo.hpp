#pragma once

// The workout screen shown the declarative way: the host app's own view carries the kit's
// `orvexWorkout` modifier, bound to the host's "is presented" flag. The host sets the flag, the
// modifier presents the screen full screen; the simulated watch app's user starts each set on
// the watch and the watch counts; when the screen asks to close, the modifier dismisses it and
// clears the flag through the binding. One line per change of the flag, then the result.

#include <cstdio>
#include <optional>

#include "OrvexCore/Model/WorkoutTypes.hpp"
#include "Platform/Link/LinkFaults.hpp"
#include "Platform/Runtime/VirtualScheduler.hpp"

namespace demo {

struct PresenterSetup {
    orvex::WorkoutConfig config;  // a watch workout
    std::optional<orvex::LinkFaultPlan> linkFaults;
};

// Runs on `time` until the screen is gone again; returns the process status.
int runPresenterDemo(const PresenterSetup& setup, orvex::VirtualScheduler& time, std::FILE* out);

}  // namespace demo
