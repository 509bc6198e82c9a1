#pragma once

// A workout the watch's user starts: the host app asks the kit to keep the watch supplied with
// its configuration and to hand over each workout started on the watch; the simulated watch
// app's user taps Start on the watch, and the host runs the workout object it is handed to its
// result, one line per published change, then prints the result as JSON.

#include <cstdio>
#include <optional>

#include "OrvexCore/Model/WorkoutTypes.hpp"
#include "Platform/Link/LinkFaults.hpp"
#include "Platform/Runtime/VirtualScheduler.hpp"

namespace demo {

struct WatchStartSetup {
    orvex::WorkoutConfig config;
    std::optional<orvex::LinkFaultPlan> linkFaults;
};

// Runs on `time` until the workout's result; returns the process status.
int runWatchStart(const WatchStartSetup& setup, orvex::VirtualScheduler& time, std::FILE* out);

}  // namespace demo
