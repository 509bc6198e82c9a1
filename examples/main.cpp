// orvex-demo: a host app on the kit's facade. It runs one workout with simulated devices on
// virtual time (instant; --realtime runs the engine and workout-object paths on the wall clock),
// prints the kit's version first, one line per change and ends with the result as JSON (after
// the per-set counts and, with --link-faults, the faults that struck the phone-watch link).
// - engine (default): the host takes an engine from Orvex::createEngine and is its delegate.
//   With AirPods the kit counts generated head motion streamed through the earbuds (or, with
//   --motion simulated, a stand-in source at a fixed pace); with the watch the facade wires the
//   engine to the kit's watch side, played by a simulated watch app whose user starts, pauses,
//   ends a set early and answers a review while generated wrist motion moves the watch.
// - --api workout: the same with the workout object from Orvex::createWorkout, its published
//   changes printed (launchWatchAndStart with the watch).
// - --screen: a root view controller presents the built-in screen with Orvex::startWorkout; the
//   host reads only what the screen shows, taps by title and dismisses it when asked
//   (--screens DIR writes each state's page and picture, --dump the screen at each change).
// - --watch-start: observeWatchWorkouts; the watch's user starts and the host is handed it.
// - --presenter: the screen through the view modifier and its binding.
// - headless: a watch host counts its own sets with headless detection; the phone observes
//   with observeHeadlessDetection and ends with the coordinator's result.
// - queue --data-dir DIR: lists the upload queue there; with --backend drains it once.
// --backend reports to a server (local: one started in this process, whose requests are
// printed at the end); --collect on (and --feedback on) turn set uploads (and the review sheet)
// on. Status 0: the run did what it set out to; 2: usage it refuses, one line before any
// workout; 1: the workout did not complete, or something was not delivered or written, one line
// each at the end. The program itself is demo::runDemoProgram, so the tests run its paths.

#include <cstdio>
#include <string>
#include <vector>

#include "DemoProgram.hpp"

int main(int argc, char** argv) {
    return demo::runDemoProgram(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), stdout, stderr);
}
