// The commands a host calls and the values its screen derives from the published state.

#include "OrvexCore/HostAPI/OrvexWorkout.hpp"

#include <algorithm>
#include <limits>

#include "OrvexCore/Model/CountMath.hpp"
#include "OrvexCore/Status/HeadphoneMotionManager.hpp"
#include "OrvexCore/Model/OrvexLogger.hpp"
#include "OrvexCore/Status/WatchStatusManager.hpp"
#include "Platform/Foundation/RawValue.hpp"
#include "Platform/Runtime/Clock.hpp"

namespace orvex {

// ---------------------------------------------------------------------------------------------
// Commands

void OrvexWorkout::start() {
    OrvexLogger::info("OrvexWorkout.start() called");
    // startBlockedReason() checks the status again, so if the device became ready in between it
    // returns nothing and the fallback text is logged. The engine is not called either way.
    if (!canStart()) {
        OrvexLogger::warning("Cannot start workout: " + startBlockedReason().value_or("Unknown reason"));
        return;
    }
    engine_->startWorkout();
}

void OrvexWorkout::pause() {
    OrvexLogger::info("OrvexWorkout.pause() called");
    engine_->pauseWorkout();
}

void OrvexWorkout::resume() {
    OrvexLogger::info("OrvexWorkout.resume() called");
    engine_->resumeWorkout();
}

void OrvexWorkout::skipRest() {
    OrvexLogger::info("OrvexWorkout.skipRest() called");
    engine_->skipRest(false);
}

void OrvexWorkout::skipRestWithCountdown() {
    OrvexLogger::info("OrvexWorkout.skipRestWithCountdown() called");
    // Two engine calls are made back to back: the first deals with the running rest, the second
    // starts the set, so their order must stay.
    engine_->aboutToReLift();
    engine_->startNextSet();
}

void OrvexWorkout::incrementRep() {
    OrvexLogger::debug("OrvexWorkout.incrementRep() called");
    engine_->handleManualIncrement();
}

void OrvexWorkout::endSetEarly() {
    OrvexLogger::debug("OrvexWorkout.endSetEarly() called");
    engine_->endSetEarly();
}

void OrvexWorkout::decrementRep() {
    OrvexLogger::debug("OrvexWorkout.decrementRep() called");
    engine_->handleManualDecrement();
}

// The amount is passed on unchecked, so zero and negative values reach the engine too.
void OrvexWorkout::extendRest(int64_t by) {
    OrvexLogger::info("Extending rest by " + std::to_string(by) + "s");
    engine_->extendRestDuration(by);
}

void OrvexWorkout::setRestDuration(int64_t seconds) {
    OrvexLogger::info("Setting rest duration to " + std::to_string(seconds) + "s");
    engine_->setRestDuration(seconds);
}

void OrvexWorkout::updateDevice(DeviceType device) {
    OrvexLogger::info("Updating device to: " + std::string(rawValue(device)));
    // The new device is published before the engine and the callback hear of it, so either of them
    // reading deviceType() gets the new value. The configuration keeps the device it was created
    // with.
    store(deviceType_, device);
    engine_->updateSelectedDevice(device);
    // A copy runs, so the callback may replace onDeviceChange while it is executing.
    if (auto handler = onDeviceChange) handler(device);
}

WorkoutResult OrvexWorkout::finish(bool save) {
    OrvexLogger::info(std::string("OrvexWorkout.finish(save: ") + (save ? "true" : "false") + ") called");
    if (config_.deviceType == DeviceType::watch) {
        Json message = Json::object();
        message["event"] = "workoutEnded";
        message["result"] = nullptr;
        // Sent before finishWorkout, so this message goes out ahead of anything the engine sends
        // while finishing.
        sendToWatch(message);
    }
    engine_->finishWorkout(save);
    // Reports raised by finishWorkout are still waiting in the main queue at this point, so a
    // value found here was stored by an earlier report.
    if (auto published = result_.get()) return *published;

    WorkoutResult placeholder;
    placeholder.workoutType = config_.workoutType;
    placeholder.deviceType = deviceType_.get();
    placeholder.startTime = engine_->session().startTime;
    placeholder.endTime = Clock::now();
    placeholder.totalDuration = placeholder.endTime.timeIntervalSince(placeholder.startTime);
    placeholder.status = WorkoutStatus::stoppedEarly();
    placeholder.completionPercentage = 0.0;
    placeholder.targetSets = config_.sets;
    placeholder.targetRepsPerSet = config_.reps;
    placeholder.totalRepsCompleted = 0;
    // Uses the same multiplication as overallProgress, so both agree on the target: 3 sets of 10
    // give 30.
    placeholder.totalTargetReps = countmath::multiply(config_.sets, config_.reps);
    return placeholder;
}

// ---------------------------------------------------------------------------------------------
// Derived values

bool OrvexWorkout::isActive() const { return state_.get().is<WorkoutState::Active>(); }

bool OrvexWorkout::isResting() const { return state_.get().is<WorkoutState::Resting>(); }

// Pausing during a rest leaves the phase at Resting, so the engine's rest timer has to be asked as
// well. That timer is read directly from the engine and may be absent.
bool OrvexWorkout::isPaused() const {
    const WorkoutState state = state_.get();
    if (state.is<WorkoutState::Paused>()) return true;
    const auto& rest = engine_->restTimerState();
    return state.is<WorkoutState::Resting>() && rest && rest->isPaused;
}

bool OrvexWorkout::isCompleted() const { return state_.get().is<WorkoutState::Completed>(); }

double OrvexWorkout::currentSetProgress() const {
    // Avoids a division by zero. The result is not capped: 12 repetitions of 10 give 1.2.
    if (config_.reps < 1) return 0.0;
    return static_cast<double>(currentSetRepsCompleted_.get()) / static_cast<double>(config_.reps);
}

double OrvexWorkout::overallProgress() const {
    const int64_t total = countmath::multiply(config_.sets, config_.reps);
    if (total < 1) return 0.0;
    // A completed workout keeps its last set's count as the current one while that set is
    // already among the finished sets.
    int64_t done = isCompleted() ? 0 : currentSetRepsCompleted_.get();
    // With 3 sets of 10, finished sets of 10 and 8 and 4 repetitions under way, this gives 22 /
    // 30, about 0.73. Extra repetitions can push the sum past the target, hence the cap below.
    for (const auto& set : completedSets_.get()) done = countmath::add(done, set.repsCompleted);
    return std::min(static_cast<double>(done) / static_cast<double>(total), 1.0);
}

int64_t OrvexWorkout::remainingSets() const {
    int64_t remaining = 0;
    // On overflow the difference is pinned to the limit it ran past: a negative set count can only
    // overflow downward, any other only upward.
    if (__builtin_sub_overflow(config_.sets, currentSetNumber_.get(), &remaining)) {
        remaining = config_.sets < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    }
    // A set without a repetition still counts as remaining: in set 2 of 3 the answer is 2 at first
    // and 1 after the first repetition.
    if (currentSetRepsCompleted_.get() < 1) remaining = countmath::add(remaining, 1);
    // A set number beyond the configured count would give a negative difference, so it is reported
    // as 0.
    return std::max<int64_t>(remaining, 0);
}

bool OrvexWorkout::canStart() const {
    switch (deviceType_.get()) {
        case DeviceType::none:
            return false;
        case DeviceType::watch:
            return WatchStatusManager::shared()->isWatchReachable.get();
        case DeviceType::airpods: {
            const auto headphones = HeadphoneMotionManager::shared();
            return headphones->isHeadphoneConnected.get() && headphones->isHeadphoneInEar.get();
        }
    }
    // Reached only by a device value outside the enumerators, which cannot start.
    return false;
}

std::optional<std::string> OrvexWorkout::startBlockedReason() const {
    if (canStart()) return std::nullopt;
    switch (deviceType_.get()) {
        case DeviceType::none:
            return "No motion tracking device available. Connect Apple Watch or AirPods Pro/Max";
        case DeviceType::watch: {
            const auto watch = WatchStatusManager::shared();
            // Checked from the most basic requirement up, so the user is told the first thing to
            // put right. The final text is reached only if the status changed after canStart() was
            // asked.
            if (!watch->isWatchPaired.get()) return "No Apple Watch paired with this iPhone";
            if (!watch->isWatchAppInstalled.get()) return "Companion Watch app not installed";
            if (!watch->isWatchReachable.get()) return "Apple Watch not reachable. Make sure it's nearby and unlocked";
            return "Apple Watch not ready";
        }
        case DeviceType::airpods: {
            const auto headphones = HeadphoneMotionManager::shared();
            if (!headphones->isHeadphoneConnected.get()) return "AirPods not connected";
            if (!headphones->isHeadphoneInEar.get()) return "AirPods not in ear";
            return "AirPods not ready";
        }
    }
    // An empty answer here does not mean ready: canStart() has already refused this unlisted
    // device value.
    return std::nullopt;
}

}  // namespace orvex
