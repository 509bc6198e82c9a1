#pragma once

#include "OrvexCore/WristDetection/AppleWatchDetector.hpp"

namespace orvex {

// Reaches the detector's final passes so that each can be run on hand-built state.
struct AppleWatchDetectorFinalPassesTestAccess {
    static void runFinalPassSequence(AppleWatchDetector& d, bool final) {
        d.runFinalPasses(final);
    }
    static void filterLocomotion(AppleWatchDetector& d) { d.filterLocomotion(); }
    static void capDeadliftAmplitudes(AppleWatchDetector& d) { d.capDeadliftAmplitudes(); }
    static void applyRepGate(AppleWatchDetector& d) { d.applyRepGate(); }
    static void trimToGoal(AppleWatchDetector& d) { d.trimToGoal(); }
    static void pruneFlaggedCandidates(AppleWatchDetector& d) { d.pruneFlaggedCandidates(); }
    static void insertMissedDeadlifts(AppleWatchDetector& d, bool final) {
        d.insertMissedDeadlifts(final);
    }
    static void trimAbnormalDeadliftTail(AppleWatchDetector& d) { d.trimAbnormalDeadliftTail(); }
    static void trimInsertedToGoal(AppleWatchDetector& d) { d.trimInsertedToGoal(); }
    static double medianGap(const std::vector<int64_t>& indices) {
        return AppleWatchDetector::medianGap(indices);
    }
};

}  // namespace orvex
