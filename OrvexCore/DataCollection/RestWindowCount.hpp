#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "OrvexCore/DataCollection/RawSetRecorder.hpp"
#include "OrvexCore/DataCollection/RestVerdict.hpp"

// The part that the earbud and the wrist rest analyses share: where a detector candidate lies
// in the recorded samples, its shape, and the count of rest-window candidates that keep the
// set's rhythm and size.
namespace orvex::restwindow {

// The position in `count` samples of a candidate's sample index counted from 1, if there is one.
std::optional<std::size_t> position(int64_t sample, std::size_t count);

struct Shape {
    double tiltAngle = 0.0;      // rad, between the gravity vectors at the two ends
    double verticalRange = 0.0;  // spread of the gravity-projected acceleration
};
// The shape between the clipped positions of startSample and endSample (counted from 1); both 0
// when those lie 5 samples apart or less.
Shape shape(std::span<const RawSetRecorder::Sample> samples, int64_t startSample, int64_t endSample);

// One candidate as the count reads it. `size` is the earbud excursion or the wrist amplitude.
struct Entry {
    int64_t sample = 0;
    double size = 0.0;
    Shape shape;
    double descentVelocity = 0.0;
    double ascentVelocity = 0.0;
};

struct Tests {
    bool tiltAndRange = false;  // the gravity tilt and vertical range tests
    bool velocitySymmetry = false;
};

// quiet for an empty rest list; every rest entry counts while the set gives no rhythm (fewer
// than 3 entries, no positive interval or size); otherwise the entries that keep to it.
RestVerdict count(std::vector<Entry> setList, std::vector<Entry> restList, Tests tests);

// The element at count/2 of the ascending sorted list (NaN last), absent for an empty list.
std::optional<int64_t> upperMedian(std::vector<int64_t> values);
std::optional<double> upperMedian(std::vector<double> values);

}  // namespace orvex::restwindow
