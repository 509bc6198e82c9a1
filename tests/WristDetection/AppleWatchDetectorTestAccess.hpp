/*
 * Opens single steps of the detector to tests and feeds it samples built from named values. The
 * static functions pass their arguments on and hand back the result without checks of their own,
 * so a test must first fill the candidates, troughs and signal histories that its step reads.
 * Whole samples go through processSample instead, by way of feed.
 */
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "OrvexCore/WristDetection/AppleWatchDetector.hpp"

namespace orvex {

// Reaches the detector's private steps so that each can be run on hand-built state.
struct AppleWatchDetectorTestAccess {
    static std::optional<RepCandidate> onPeak(AppleWatchDetector& d, int64_t sample, double value) {
        return d.onPeak(sample, value);
    }
    // An absent `force` is a different argument from an empty list. The list is taken by value so
    // that it can be moved on.
    static std::vector<RepCandidate> resolvePendingDeadlifts(
        AppleWatchDetector& d, bool final, std::optional<std::vector<int64_t>> force) {
        return d.resolvePendingDeadlifts(final, std::move(force));
    }
    static double maxVelMag(const AppleWatchDetector& d, int64_t from, int64_t through) {
        return d.maxVelMag(from, through);
    }
    static double minSmoothedVA(const AppleWatchDetector& d, int64_t from, int64_t through) {
        return d.minSmoothedVA(from, through);
    }
    static void drainTail(AppleWatchDetector& d) { d.drainTail(); }
    static void rescueCadenceGaps(AppleWatchDetector& d) { d.rescueCadenceGaps(); }
    static void rescueSlowSet(AppleWatchDetector& d) { d.rescueSlowSet(); }
    static void rescueLongGaps(AppleWatchDetector& d) { d.rescueLongGaps(); }
    static void dropWeakTrailingRep(AppleWatchDetector& d) { d.dropWeakTrailingRep(); }
    static void rescueSlowCadence(AppleWatchDetector& d) { d.rescueSlowCadence(); }
    static void rescueOnePeriod(AppleWatchDetector& d) { d.rescueOnePeriod(); }
    static void dropRotatedReps(AppleWatchDetector& d) { d.dropRotatedReps(); }
    static void pruneClosePairs(AppleWatchDetector& d) { d.pruneClosePairs(); }
    static void dropSetStartReps(AppleWatchDetector& d) { d.dropSetStartReps(); }
    static void squatVerticalPass(AppleWatchDetector& d, bool final) { d.squatVerticalPass(final); }
    static void dropBetweenReps(AppleWatchDetector& d) { d.dropBetweenReps(); }
    static bool descentRunsFrom(const AppleWatchDetector& d, int64_t peak) { return d.runningDescent().runsFrom(peak); }
    // Each pair is a peak and the answer descentRunsFrom gave for it. The squat tests sort the
    // pairs by answer, then by peak, so false answers come first.
    static bool sameDescentAnswers(const AppleWatchDetector& d,
                                   const std::vector<std::pair<int64_t, bool>>& answers) {
        return d.sameDescentAnswers(answers);
    }
};

// Values of one sample, named; defaults are a still wrist hanging down (gravity along -z).
struct WatchSampleValues {
    double accelX = 0, accelY = 0, accelZ = 0;
    double rotX = 0, rotY = 0, rotZ = 0;
    double gravX = 0, gravY = 0, gravZ = -1;
    double pitch = 0, roll = 0, yaw = 0;
    // The default is the identity rotation; being optional, each part can also be left absent.
    std::optional<double> quatW = 1.0, quatX = 0.0, quatY = 0.0, quatZ = 0.0;
};

inline void feed(AppleWatchDetector& d, const WatchSampleValues& s) {
    // Twelve of the sixteen arguments are plain doubles, so two swapped ones would still compile;
    // keep this order in step with processSample.
    d.processSample(s.accelX, s.accelY, s.accelZ, s.rotX, s.rotY, s.rotZ, s.gravX, s.gravY,
                    s.gravZ, s.pitch, s.roll, s.yaw, s.quatW, s.quatX, s.quatY, s.quatZ);
}

}  // namespace orvex
