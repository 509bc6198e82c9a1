#pragma once

// Doubles for the headless coordinator's two collaborators: a data-collection manager that
// records the calls it is given (and then acts on them), and an analytics object that keeps
// the results it would report. Both may be called from any thread.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "DataCollection/CollectionTestSupport.hpp"
#include "OrvexCore/DataCollection/OrvexAnalytics.hpp"
#include "OrvexCore/HostAPI/HeadlessWorkoutCoordinator.hpp"

namespace orvex::headlesstest {

class RecordingDataCollection : public DataCollectionManager {
public:
    using DataCollectionManager::DataCollectionManager;

    void startWorkout(const std::string& exercise, const std::string& deviceLabel) override {
        note("startWorkout(" + exercise + ", " + deviceLabel + ")");
        DataCollectionManager::startWorkout(exercise, deviceLabel);
    }
    void endWorkout() override {
        note("endWorkout()");
        DataCollectionManager::endWorkout();
    }
    void setEnded(int64_t reps, bool endedEarly, std::optional<double> verdictTimeout,
                  std::optional<int64_t> index) override {
        note("setEnded(" + std::to_string(reps) + ", " + (endedEarly ? "early" : "not early") + ", " +
             (verdictTimeout ? std::to_string(*verdictTimeout) : "no timeout") + ", " +
             (index ? std::to_string(*index) : "no index") + ")");
        DataCollectionManager::setEnded(reps, endedEarly, verdictTimeout, index);
    }

    std::vector<std::string> calls() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return calls_;
    }

private:
    void note(std::string call) {
        std::lock_guard<std::mutex> guard(mutex_);
        calls_.push_back(std::move(call));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

class RecordingAnalytics : public OrvexAnalytics {
public:
    void trackWorkoutCompletion(const WorkoutResult& result) override {
        std::lock_guard<std::mutex> guard(mutex_);
        tracked_.push_back(result);
    }
    std::vector<WorkoutResult> tracked() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return tracked_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<WorkoutResult> tracked_;
};

}  // namespace orvex::headlesstest
