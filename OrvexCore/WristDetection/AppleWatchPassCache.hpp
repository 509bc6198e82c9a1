#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <utility>
#include <vector>

#include "OrvexCore/Signal/LocomotionMonophasic.hpp"
#include "OrvexCore/WristDetection/AppleWatchDetector.hpp"
#include "OrvexCore/WristDetection/RepOutlierGate.hpp"

namespace orvex {

// Values the final passes of an Apple Watch detector derive from stored samples alone, kept
// from one analysis of a growing set to the next. Each is a pure function of the samples it is
// keyed by, which never change once stored, so a kept value equals a fresh computation. Only
// valid for analyses of one and the same stream of samples.
struct AppleWatchPassCache {
    // Locomotion features of the window around a trough, by (trough, end of the acceleration
    // window, end of the gravity window).
    std::map<std::array<int64_t, 3>, LocomotionMonophasic::Features> locomotion;
    // The rotation magnitude of every sample so far.
    std::vector<double> rotationMagnitude;
    // Whether the wrist turned too far from one sample to another (the rotated-repetition test).
    std::map<std::pair<int64_t, int64_t>, bool> turned;
    // The rep gate's window features.
    wrist::RepFeatureCache repFeatures;
    // The last provisional look's corrections (everything flush() runs after the squat pass):
    // they depend on the candidates and rejected swings met there, the vertical bottoms, the
    // next roll trough after some starts, and nothing else unless a pass saw a window the end
    // of the recording still cut (then they are not kept).
    struct Corrections {
        bool valid = false;
        std::vector<RepCandidate> candidatesIn;
        std::vector<RepCandidate> rejectedIn;
        size_t bottomCount = 0;
        std::vector<std::pair<int64_t, int64_t>> nextTroughs;  // start, next trough (-1: none)
        std::vector<RepCandidate> candidatesOut;
    };
    Corrections corrections;
    // The squat pass's valid vertical tops and bottoms (with their phases) of the tracker's
    // first `seen` ones, and the strong bottoms among the first `strongFor` valid ones.
    struct PhaseList {
        size_t seen = 0;
        std::vector<int64_t> samples;
        std::vector<VerticalTracker::PhaseInfo> infos;
    };
    PhaseList validTops;
    PhaseList validBottoms;
    size_t strongFor = std::numeric_limits<size_t>::max();
    std::vector<int64_t> strongBottoms;
};

}  // namespace orvex
