#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "OrvexCore/Core/WorkoutTypes.hpp"

namespace orvex {

// Usage reporting of finished workouts. The reporting itself comes with data collection; for
// now each result is only kept (tests read them back).
class OrvexAnalytics {
public:
    static std::shared_ptr<OrvexAnalytics> shared();
    OrvexAnalytics() = default;
    virtual ~OrvexAnalytics() = default;

    // Returns at once.
    virtual void trackWorkoutCompletion(const WorkoutResult& result);

    std::vector<WorkoutResult> trackedResults() const;

private:
    mutable std::mutex mutex_;
    std::vector<WorkoutResult> tracked_;
};

}  // namespace orvex
