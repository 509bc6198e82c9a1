#pragma once

// `orvex-demo headless`: the demo plays a watch host that counts its sets itself, and the phone
// end of the watch link that hands each headless message to the kit through the SDK's headless
// entry points. The watch starts the workout; each set is generated wrist motion counted by the
// wrist detector for the exercise, and after its rest window the watch sends the set's
// recording with its rest verdict; one more set is cancelled part way; the watch ends the
// workout. Printed: each message, the kit's own headless lines, the workout the kit reported and
// what the local backend received.

#include <cstdint>
#include <cstdio>

#include "DemoReporting.hpp"
#include "OrvexCore/Core/WorkoutTypes.hpp"
#include "Platform/Runtime/VirtualScheduler.hpp"

namespace demo {

struct HeadlessPlan {
    orvex::WorkoutType exercise = orvex::WorkoutType::squat;
    int64_t sets = 3;  // the recorded sets; the cancelled one comes after them
    int64_t targetReps = 10;
    bool collect = false;  // print the upload queue afterwards
};

// Runs the whole workout on `scheduler`, which must be the installed driver, once the kit has
// been initialised through `reporting`. The log level is raised to verbose for the run (the
// kit's headless lines are printed, its other information lines dropped) and restored after.
void runHeadless(const HeadlessPlan& plan, orvex::VirtualScheduler& scheduler, const DemoReporting& reporting,
                 std::FILE* out);

}  // namespace demo
