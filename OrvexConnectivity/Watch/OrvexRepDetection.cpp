/*
 * Carries one set's goal and callbacks and settles its result at most once. stop and cancel go to
 * the controller through a weak pointer, so a handle the host keeps does not keep the controller
 * alive.
 */
#include "OrvexConnectivity/Watch/OrvexRepDetection.hpp"

#include <utility>

#include "OrvexConnectivity/Watch/HeadlessRepDetectionController.hpp"
#include "Platform/Foundation/UUID.hpp"
#include "Platform/Runtime/Clock.hpp"

namespace orvex {

OrvexRepDetection::OrvexRepDetection(Private, std::weak_ptr<HeadlessRepDetectionController> controller,
                                     WorkoutType exercise, RepGoal goal, Date startedAt, int64_t setIndex,
                                     std::function<void(int64_t)> onRep, std::function<void()> onTargetReached)
    : controller_(std::move(controller)),
      id_(makeUUIDString()),
      exercise_(exercise),
      goal_(goal),
      targetReps_(goal.rescueTarget().value_or(0)),
      startedAt_(startedAt),
      setIndex_(setIndex),
      onRep_(std::move(onRep)),
      onTargetReached_(std::move(onTargetReached)) {}

std::optional<OrvexSetResult> OrvexRepDetection::finished() const {
    std::lock_guard<std::mutex> guard(finishedMutex_);
    return finished_;
}

// The first result wins and a later one is discarded, so repeated or racing stops return the same
// values.
OrvexSetResult OrvexRepDetection::finish(const OrvexSetResult& result) {
    std::lock_guard<std::mutex> guard(finishedMutex_);
    if (!finished_) finished_ = result;
    return *finished_;
}

OrvexSetResult OrvexRepDetection::stop() {
    if (auto controller = controller_.lock()) return controller->stop(*this);
    // With the controller gone, the set is settled here from the last delivered count and the time
    // since its start; a result stored earlier still takes precedence.
    return finish(OrvexSetResult(exercise_, count_, targetReps_, startedAt_, Clock::now() - startedAt_, goal_));
}

void OrvexRepDetection::cancel() {
    if (auto controller = controller_.lock()) controller->cancel(*this);
}

}  // namespace orvex
