#pragma once

#include "OrvexCore/WristDetection/AppleWatchDetector.hpp"
#include "OrvexCore/WristDetection/AppleWatchPassCache.hpp"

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
    // Runs the passes with what earlier analyses of the same stream of samples kept.
    static void usePassCache(AppleWatchDetector& d, AppleWatchPassCache* cache) { d.passCache_ = cache; }
    static double medianGap(const std::vector<int64_t>& indices) {
        return AppleWatchDetector::medianGap(indices);
    }
};

}  // namespace orvex
