/*
 * Turns an exercise name and a repetition goal into one of four detector set-ups: end-of-set
 * analysis for bench and shoulder press, a bottom detector for curls, and a batch detector for the
 * rest. The overload taking a plain count only converts it to a goal; the choice is made in the
 * other one, where the three named branches reduce the goal to the limit their detector takes.
 */
#include "OrvexCore/WristDetection/WatchRepDetectorFactory.hpp"

#include <utility>

#include "OrvexCore/WristDetection/BenchpressDetector.hpp"
#include "OrvexCore/WristDetection/IncrementalBatchWatchDetector.hpp"
#include "OrvexCore/WristDetection/ShoulderPressDetector.hpp"
#include "OrvexCore/WristDetection/StreamingBicepBottomDetector.hpp"
#include "OrvexCore/WristDetection/StreamingEndOfSetWatchDetector.hpp"

namespace orvex {

std::shared_ptr<WatchRepDetector> WatchRepDetectorFactory::make(
    std::optional<std::string> workoutType, std::optional<int64_t> expectedReps) {
    return make(std::move(workoutType), RepGoal::fromHint(expectedReps));
}

std::shared_ptr<WatchRepDetector> WatchRepDetectorFactory::make(
    std::optional<std::string> workoutType, RepGoal goal) {
    const std::string type = workoutType.value_or(std::string{});
    const bool known = workoutType.has_value();

    if (known && type == "benchpress") {
        // The bench press detector takes its limit from the goal, not from the maker's argument.
        auto maker = [goal](std::optional<int64_t>) -> std::shared_ptr<EndOfSetWatchDetector> {
            // The goal was captured by value, so the maker still has it when called after make()
            // has returned.
            return std::make_shared<BenchpressDetector>(goal);
        };
        return std::make_shared<StreamingEndOfSetWatchDetector>(std::move(maker), goal.cap(),
                                                                true);
    }
    if (known && type == "bicep_curl") {
        std::optional<int64_t> limit;
        // Only a fixed goal of at least 1 sets a limit: fixed 12 gives 12, while fixed 0 and every
        // other kind of goal leave it empty.
        if (const auto* fixed = std::get_if<RepGoal::Fixed>(&goal.value);
            fixed && fixed->count >= 1) {
            limit = fixed->count;
        }
        return std::make_shared<StreamingBicepBottomDetector>(limit);
    }
    if (known && type == "shoulder_press") {
        std::optional<int64_t> limit;
        if (const auto* fixed = std::get_if<RepGoal::Fixed>(&goal.value)) limit = fixed->count;
        auto maker = [](std::optional<int64_t> expectedReps)
            -> std::shared_ptr<EndOfSetWatchDetector> {
            return std::make_shared<ShoulderPressDetector>(expectedReps);
        };
        return std::make_shared<StreamingEndOfSetWatchDetector>(std::move(maker), limit, false);
    }
    // type was a copy, so workoutType is still whole here and an absent type is passed on as
    // absent, not as an empty string.
    return std::make_shared<IncrementalBatchWatchDetector>(std::move(workoutType),
                                                           std::move(goal));
}

}  // namespace orvex
