#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "OrvexCore/Model/RepGoal.hpp"
#include "OrvexCore/WristDetection/WatchRepDetector.hpp"

namespace orvex {

// Picks the live wrist detector for an exercise (a WorkoutType raw value, compared exactly)
// and a repetition goal. Every call returns a fresh detector.
struct WatchRepDetectorFactory {
    WatchRepDetectorFactory() = delete;

    // The goal is fixed(expectedReps) for a count of at least 1, otherwise none.
    static std::shared_ptr<WatchRepDetector> make(std::optional<std::string> workoutType,
                                                  std::optional<int64_t> expectedReps);

    // "benchpress", "bicep_curl" and "shoulder_press" get their end-of-set detectors made
    // live; everything else, absent or unknown types included, gets the Apple Watch detector
    // re-run in batches.
    static std::shared_ptr<WatchRepDetector> make(std::optional<std::string> workoutType,
                                                  RepGoal goal);
};

}  // namespace orvex
