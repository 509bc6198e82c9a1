#pragma once

// One set as the watch records it: generated wrist motion of the set and of its rest window,
// and the recording the watch sends to the phone afterwards (the set CSV in the watch's
// schema with the rest verdict the watch analysed).

#include <cstdint>
#include <string>
#include <vector>

#include "OrvexCore/Model/WorkoutTypes.hpp"
#include "OrvexCore/DataCollection/RestVerdict.hpp"
#include "OrvexCore/WristDetection/WristSample.hpp"
#include "Platform/Foundation/Bytes.hpp"

namespace demo {

struct WatchSetMotion {
    std::vector<orvex::WristSample> samples;  // 50 Hz, the set and then its rest window
    int64_t activeSamples = 0;                // samples of the set itself
};

struct RecordedWatchSet {
    std::string csv;
    orvex::RestVerdict restVerdict;
};

// `reps` repetitions at `period` seconds, then a rest in which the wrist performs `restReps`
// more. The seed picks the noise.
WatchSetMotion generateWatchSet(orvex::WorkoutType exercise, int64_t reps, int64_t restReps, double period,
                                uint64_t seed);

// Records the motion as the watch does (the active part's end marked) and analyses its rest.
RecordedWatchSet recordWatchSet(const WatchSetMotion& motion, int64_t liveRepCount);

// The sample rows of a set CSV (its header line not counted).
int64_t csvSampleRows(const orvex::Bytes& csv);

}  // namespace demo
