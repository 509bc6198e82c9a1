#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "OrvexCore/Model/RepGoal.hpp"
#include "OrvexCore/Model/WorkoutTypes.hpp"
#include "OrvexCore/HostAPI/OrvexSetResult.hpp"
#include "Platform/Runtime/Date.hpp"

namespace orvex {

class HeadlessRepDetectionController;

// The handle of one headless set, made by HeadlessRepDetectionController::start. The watch
// host keeps it while the set runs and ends the set through it.
class OrvexRepDetection : public std::enable_shared_from_this<OrvexRepDetection> {
public:
    const std::string& id() const { return id_; }
    WorkoutType exercise() const { return exercise_; }
    const RepGoal& goal() const { return goal_; }
    // The goal's lower bound, 0 for a goal without one.
    int64_t targetReps() const { return targetReps_; }
    Date startedAt() const { return startedAt_; }
    // The last count handed to onRep; main queue only.
    int64_t count() const { return count_; }
    int64_t setIndex() const { return setIndex_; }
    bool isActive() const { return !finished().has_value(); }
    std::optional<OrvexSetResult> finished() const;

    // Ends the set with its final count (the same result on every call).
    OrvexSetResult stop();
    // Drops the set; nothing when it already ended.
    void cancel();

private:
    friend class HeadlessRepDetectionController;
    struct Private {};

public:
    OrvexRepDetection(Private, std::weak_ptr<HeadlessRepDetectionController> controller, WorkoutType exercise,
                      RepGoal goal, Date startedAt, int64_t setIndex, std::function<void(int64_t)> onRep,
                      std::function<void()> onTargetReached);

private:
    // Stores `result` unless one is stored already; returns the stored one.
    OrvexSetResult finish(const OrvexSetResult& result);

    std::weak_ptr<HeadlessRepDetectionController> controller_;
    std::string id_;
    WorkoutType exercise_;
    RepGoal goal_;
    int64_t targetReps_;
    Date startedAt_;
    int64_t count_ = 0;
    int64_t setIndex_;
    std::function<void(int64_t)> onRep_;
    std::function<void()> onTargetReached_;
    bool targetFired_ = false;
    // Written from the thread that stops or cancels, read on the main queue.
    mutable std::mutex finishedMutex_;
    std::optional<OrvexSetResult> finished_;
};

}  // namespace orvex
