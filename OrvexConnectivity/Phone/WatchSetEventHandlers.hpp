#pragma once

// The watch's counting, set and review events as every phone-side driver of a watch workout
// handles them: the watch's repetition counts and count resets, a set it ended early, its
// reviews of a set's count, its report of the exercise and each set's recording. The workout
// screen and the facade register the same handlers, so there is one copy of this handling.
//
// The engine handlers hold the engine weakly: once it is gone an event is logged and dropped.
// The review and recording handlers go to data collection through OrvexSDK and hold nothing.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "OrvexConnectivity/Phone/PhoneConnectivityManager.hpp"
#include "OrvexCore/Engine/WorkoutEngine.hpp"
#include "Platform/Foundation/Bytes.hpp"

namespace orvex {

struct WatchSetEventHandlers {
    using CountHandler = std::function<void(int64_t count)>;
    using ReviewHandler = std::function<void(int64_t setIndex, const std::string& token, std::optional<int64_t> reps)>;
    using TypeReportHandler = std::function<void(const std::string& workoutType)>;
    using SetCSVHandler = std::function<void(int64_t setIndex, const Bytes& csvData, const std::string& restVerdict,
                                             int64_t restExtraReps, const std::optional<std::string>& exercise,
                                             int64_t reps)>;

    // The watch's running count of the current set.
    static CountHandler repDetected(std::weak_ptr<WorkoutEngine> engine);
    static std::function<void()> endSetEarly(std::weak_ptr<WorkoutEngine> engine);
    // "actual" (repetitions, 0 when absent) and "dismissed" are recorded; any other token is
    // refused with a warning.
    static ReviewHandler reviewVerdict();
    // The phone's exercise wins: a different report gets the correction sent back.
    static TypeReportHandler typeReport(std::weak_ptr<WorkoutEngine> engine);
    // The watch's absolute count of the current set.
    static CountHandler repCountReset(std::weak_ptr<WorkoutEngine> engine);
    static SetCSVHandler setCSV();

    // Registers the six on `phone`, each replacing what its slot held.
    static void registerFor(PhoneConnectivityManager& phone, std::weak_ptr<WorkoutEngine> engine);
};

}  // namespace orvex
