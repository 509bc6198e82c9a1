#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <unordered_map>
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
    // Locomotion features of the whole window around a trough (one the end of the recording
    // does not cut), by the trough.
    std::unordered_map<int64_t, LocomotionMonophasic::Features> locomotion;
    // The rotation magnitude of every sample so far.
    std::vector<double> rotationMagnitude;
    // Whether the wrist turned too far from one sample to another (the rotated-repetition test).
    struct PairHash {
        size_t operator()(const std::pair<int64_t, int64_t>& p) const {
            return std::hash<int64_t>{}(p.first * 1000003 + p.second);
        }
    };
    std::unordered_map<std::pair<int64_t, int64_t>, bool, PairHash> turned;
    // The rep gate's window features.
    wrist::RepFeatureCache repFeatures;
    // The gate's last verdicts at each of its two places in the final passes, by its windows
    // (none the end of the recording cuts).
    // The second gate of a look meets the first one's windows when nothing between them
    // changed the candidates: it takes that gate's verdicts (`look` counts the final passes).
    struct GateVerdicts {
        bool valid = false;
        uint64_t look = 0;
        std::vector<wrist::RepWindow> windows;
        std::vector<bool> flags;
    };
    std::array<GateVerdicts, 2> gate;
    uint64_t looks = 0;
    // The last provisional look's corrections (what flush() runs between the squat pass and
    // the final passes): they depend on the candidates and rejected swings met there, whether
    // deadlifts were waiting, the vertical bottoms, the next roll trough after some starts, and
    // nothing else unless a pass saw a window the end of the recording still cut (then they are
    // not kept).
    struct Corrections {
        bool valid = false;
        std::vector<RepCandidate> candidatesIn;
        std::vector<RepCandidate> rejectedIn;
        bool waiting = false;
        size_t bottomCount = 0;
        std::vector<std::pair<int64_t, int64_t>> nextTroughs;  // start, next trough (-1: none)
        std::vector<RepCandidate> candidatesOut;
    };
    Corrections corrections;
    // The last provisional look's final passes (not for deadlifts, whose insertion pass reads
    // the whole vertical acceleration): they depend on the candidates alone unless a pass saw
    // a window the end of the recording still cut, or the goal's spacing over the samples.
    struct FinalPasses {
        bool valid = false;
        std::vector<RepCandidate> candidatesIn;
        std::vector<RepCandidate> candidatesOut;
    };
    FinalPasses finalPasses;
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
    // The squat vertical pass's last result at each of its two places in a look, by what it
    // read: the candidates, the roll's extremes, how many vertical phases closed, and whether
    // (and since when) a descent is running that a provisional look counts.
    struct SquatPass {
        bool valid = false;
        bool final = false;
        bool running = false;
        int64_t phaseStart = 0;
        size_t topCount = 0;
        size_t bottomCount = 0;
        std::vector<RepCandidate> candidatesIn;
        std::vector<AppleWatchDetector::RollExtremum> troughs;
        std::vector<AppleWatchDetector::RollExtremum> peaks;
        std::vector<RepCandidate> candidatesOut;
    };
    std::array<SquatPass, 2> squatPass;
};

}  // namespace orvex
