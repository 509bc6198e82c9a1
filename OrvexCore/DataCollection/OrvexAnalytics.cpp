#include "OrvexCore/DataCollection/OrvexAnalytics.hpp"

#include "Platform/Runtime/SharedInstances.hpp"

namespace orvex {

std::shared_ptr<OrvexAnalytics> OrvexAnalytics::shared() {
    static SharedInstance<OrvexAnalytics> instance("OrvexAnalytics", [] { return std::make_shared<OrvexAnalytics>(); });
    return instance.get();
}

void OrvexAnalytics::trackWorkoutCompletion(const WorkoutResult& result) {
    std::lock_guard<std::mutex> guard(mutex_);
    tracked_.push_back(result);
}

std::vector<WorkoutResult> OrvexAnalytics::trackedResults() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return tracked_;
}

}  // namespace orvex
