// orvex-demo: runs one workout on the engine with simulated devices, prints one line per change
// of the session (each repetition included), one line per set with its counted repetitions and
// the result as JSON. With
// AirPods the engine counts generated head motion streamed through the earbuds (or, with
// --motion simulated, takes repetitions from a stand-in source at a fixed pace); with the watch the
// phone runs through the workout screen's view model and the kit's watch side counts generated
// wrist motion, driven over the link by a simulated watch app whose user starts, pauses, ends a
// set early and answers a review (with --api workout the facade makes the workout object and
// wires it to the same watch side; --dump prints the screen's cards at every change of state). Virtual time by
// default (instant); --realtime runs on the wall clock. The script of user actions is on by
// default for the watch. With --api workout the host takes the workout object from
// Orvex::createWorkout instead of being the engine's delegate and prints its published changes.
// With --backend the kit reports the finished workout there (local: to a
// server started in this process, whose received requests are printed at the end).
// With --collect on (and --feedback on) the client settings turn data collection (and the
// feedback sheet) on: the kit records and uploads every set, and the local backend's sets are
// printed with their labels; --csv-dir then holds them as the backend received them.
// `headless` runs a watch host that counts its own sets with the kit's headless detection over
// the watch link (--session-mode sdk|host), the phone printing what reaches it.
// --presenter shows the screen through the kit's view modifier and its binding.
// --watch-start: the watch's user starts the workout on the watch and the host is handed it.
// `queue --data-dir DIR` lists the upload queue there instead; with --backend it drains it once.

#include <cstdio>
#include <string>
#include <vector>

#include "DemoProgram.hpp"

int main(int argc, char** argv) {
    return demo::runDemoProgram(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), stdout, stderr);
}
