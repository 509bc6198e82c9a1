#pragma once

// `orvex-demo headless`: a phone+watch pair in this process, the watch host counting its own
// sets with the kit's headless detection (`HeadlessRepDetectionController`) over the link. In
// sdk mode the kit owns the watch's workout session (`startOwnedWorkout()` /
// `endOwnedWorkout(save:)`); in host mode the host runs its own session and forwards its
// changes (`hostWorkoutSession(_:didChangeTo:from:)`). Each set is generated wrist motion fed to
// the watch's sensors at 50 Hz, with its own exercise and goal; one more set is cancelled part
// way; then the host ends the workout. The phone host prints each headless event its slot
// gets, each set file that arrives, and the headless coordinator's result; the kit's headless
// lines and any workout event on the link (there should be none) are printed too.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include "DemoReporting.hpp"
#include "OrvexCore/Model/RepGoal.hpp"
#include "OrvexCore/Model/WorkoutTypes.hpp"
#include "Platform/Link/LinkFaults.hpp"
#include "Platform/Runtime/VirtualScheduler.hpp"

namespace demo {

struct HeadlessPlan {
    orvex::WorkoutType exercise = orvex::WorkoutType::squat;  // the first set's
    int64_t sets = 3;  // the counted sets; the cancelled one comes after them
    int64_t targetReps = 10;
    bool collect = false;  // print the upload queue afterwards
    orvex::OrvexWatchSessionOwnership mode = orvex::OrvexWatchSessionOwnership::sdkOwned;
    std::optional<orvex::LinkFaultPlan> linkFaults;  // between the watch host and the phone
};

// What the phone saw, for the caller's checks.
struct HeadlessOutcome {
    int64_t headlessEvents = 0;
    int64_t files = 0;
    int64_t workoutEvents = 0;  // regular workout events that crossed the link
    bool result = false;        // the coordinator had sets to close the run with
    std::vector<int64_t> missingFiles;  // with collection: counted sets whose file never came
};

// Runs the whole workout on `scheduler`, which must be the installed driver, once the kit has
// been initialised through `reporting`. With collection it waits (a bounded while) for the file
// of every counted set the link still carries, and names the sets whose file never came. The log level is raised to verbose for the run (the
// kit's headless lines are printed, its other information lines dropped) and restored after.
HeadlessOutcome runHeadless(const HeadlessPlan& plan, orvex::VirtualScheduler& scheduler,
                            const DemoReporting& reporting, std::FILE* out);

}  // namespace demo
