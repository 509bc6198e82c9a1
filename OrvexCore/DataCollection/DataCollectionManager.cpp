#include "OrvexCore/DataCollection/DataCollectionManager.hpp"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "OrvexCore/Core/OrvexLogger.hpp"
#include "Platform/Foundation/NumberFormat.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/MainQueue.hpp"
#include "Platform/Runtime/SharedInstances.hpp"
#include "Platform/Runtime/Task.hpp"

namespace orvex {

std::shared_ptr<DataCollectionManager> DataCollectionManager::shared() {
    static SharedInstance<DataCollectionManager> instance("DataCollectionManager",
                                                          [] { return std::make_shared<DataCollectionManager>(); });
    return instance.get();
}

bool DataCollectionManager::isCollectionEnabled() const {
    std::lock_guard<RecursiveLock> guard(lock);
    return serverEnabled && deviceId.has_value();
}

std::map<int64_t, PendingSet> DataCollectionManager::unresolvedPendingSets(const std::map<int64_t, PendingSet>& sets) {
    std::map<int64_t, PendingSet> open;
    for (const auto& [index, set] : sets) {
        if (!set.userVerdictResolved) open.emplace(index, set);
    }
    return open;
}

std::shared_ptr<RawSetRecorder> DataCollectionManager::activeRecorder() const {
    std::lock_guard<RecursiveLock> guard(lock);
    return isCollectionEnabled() ? recorder : nullptr;
}

void DataCollectionManager::startWorkout(const std::string& exerciseName, const std::string& label) {
    std::lock_guard<RecursiveLock> guard(lock);
    if (!isCollectionEnabled()) return;
    if (workoutId) {
        OrvexLogger::info("DataCollection: workout already open, ignoring startWorkout");
        return;
    }
    workoutId = "workout-" + formatFixed(Clock::now().timeIntervalSince1970() * 1000.0, 0);
    exercise = exerciseName;
    deviceLabel = label;
    currentSetIndex = 0;
    recorder = std::make_shared<RawSetRecorder>(label == "apple_watch" ? RawSetRecorder::Schema::watch22
                                                                        : RawSetRecorder::Schema::airpods13);
}

// The set bookkeeping, rest analysis and upload belong to data collection proper.
void DataCollectionManager::setEnded(int64_t /*reps*/, bool /*endedEarly*/, double /*verdictTimeout*/,
                                     std::optional<int64_t> /*setIndex*/) {}

void DataCollectionManager::runEarlyRestAnalysis() {}

void DataCollectionManager::pauseVerdictTimeout(int64_t setIndex) {
    std::lock_guard<RecursiveLock> guard(lock);
    auto it = pendingSets.find(setIndex);
    if (it == pendingSets.end()) return;
    PendingSet& set = it->second;
    if (set.userVerdictResolved || !set.verdictDeadline) return;
    const double remaining = std::max(0.0, *set.verdictDeadline - Clock::now());
    set.verdictTimeoutTask.cancel();
    set.verdictTimeoutTask = DelayedTask();
    set.verdictDeadline.reset();
    set.pausedVerdictTimeRemaining = remaining;
    OrvexLogger::info("DataCollection: set " + std::to_string(setIndex) + " verdict timeout paused (remaining=" +
                      formatDouble(remaining) + "s)");
}

void DataCollectionManager::armVerdictTimeout(int64_t setIndex, double seconds) {
    std::weak_ptr<DataCollectionManager> weak = weak_from_this();
    DelayedTask task = Task::after(std::max(seconds, 0.0), [weak, setIndex] {
        auto self = weak.lock();
        if (!self) return;
        OrvexLogger::info("DataCollection: set " + std::to_string(setIndex) + " user verdict timed out → skip");
        self->resolveVerdict(setIndex, "skip", VerdictSource::deadline);
    });
    std::lock_guard<RecursiveLock> guard(lock);
    auto it = pendingSets.find(setIndex);
    if (it == pendingSets.end() || it->second.userVerdictResolved) {
        task.cancel();
        return;
    }
    PendingSet& set = it->second;
    set.verdictTimeoutTask.cancel();
    set.verdictTimeoutTask = task;
    set.verdictDeadline = Clock::now() + seconds;
    set.pausedVerdictTimeRemaining.reset();
    OrvexLogger::info("DataCollection: set " + std::to_string(setIndex) + " verdict timeout armed (deadline=" +
                      formatDouble(seconds) + "s)");
}

void DataCollectionManager::dismissPendingVerdicts(const std::string& reason) {
    std::vector<int64_t> open;
    {
        std::lock_guard<RecursiveLock> guard(lock);
        for (const auto& [index, set] : pendingSets) {
            if (!set.userVerdictResolved) open.push_back(index);
        }
    }
    for (int64_t index : open) {
        OrvexLogger::info("DataCollection: dismissing pending verdict for set " + std::to_string(index) + " (" + reason + ")");
        resolveVerdict(index, "skip", VerdictSource::user);
    }
}

void DataCollectionManager::endWorkout() {
    std::lock_guard<RecursiveLock> guard(lock);
    workoutId.reset();
    exercise.reset();
    deviceLabel.reset();
    currentSetIndex = 0;
    recorder.reset();
}

void DataCollectionManager::resolveVerdict(int64_t setIndex, const std::string& verdict, VerdictSource source) {
    VerdictCallback user;
    VerdictCallback any;
    {
        std::lock_guard<RecursiveLock> guard(lock);
        auto it = pendingSets.find(setIndex);
        if (it == pendingSets.end() || it->second.userVerdictResolved) return;
        PendingSet& set = it->second;
        set.userVerdictResolved = true;
        set.userVerdict = verdict;
        set.verdictTimeoutTask.cancel();
        set.verdictDeadline.reset();
        set.pausedVerdictTimeRemaining.reset();
        user = onUserVerdictResolved;
        any = onAnyVerdictResolved;
    }
    MainQueue::post([user, any, setIndex, source] {
        if (source == VerdictSource::user) {
            if (user) user(setIndex);
            if (any) any(setIndex);
        } else {
            if (any) any(setIndex);
            if (user) user(setIndex);
        }
    });
}

}  // namespace orvex
