#pragma once

// `orvex-demo queue --data-dir DIR [--backend URL|local]`: what waits in the upload queue of an
// app data root, one line per set, and the sets moved to "rejected/". With a backend the queue
// is drained once and each set's outcome printed, in the order the drain takes them.

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

#include "DemoReporting.hpp"

namespace demo {

// Runs on the installed VirtualScheduler, after `reporting` chose the data root and backend.
// Returns the exit status.
int runQueueMode(const DemoReporting& reporting, bool drain, std::FILE* out);

// The listing alone: the pending sets of the data root in use, then the rejected ones.
void printQueue(std::FILE* out);

// How many sets wait in the upload queue of the data root in use.
std::size_t pendingCount();

}  // namespace demo
