// The phone side of a workout that the watch drives: the watch runs the countdown and the phone
// follows it.

#include <string>

#include "OrvexCore/Core/OrvexLogger.hpp"
#include "OrvexCore/Core/WorkoutEngine.hpp"
#include "Platform/Foundation/RawValue.hpp"

namespace orvex {

void WorkoutEngine::startWatchWorkoutProcessing() {
    if (!session_.state.is<WorkoutState::Ready>()) {
        OrvexLogger::warning("Attempted to start Watch workout processing in non-ready state: " +
                             session_.state.description());
        return;
    }
    if (!isWatchWorkout()) {
        OrvexLogger::warning("startWatchWorkoutProcessing called but device type is not Watch: " +
                             std::string(rawValue(session_.config.deviceType)));
        return;
    }
    OrvexLogger::info("🎯 Starting iPhone motion processing for Watch workout (no countdown)");
    installVerdictResolvedHandler();
    OrvexLogger::debug("🚀 About to call motionProcessor.startProcessing() for Watch workout");
    motionProcessor_->startProcessing();
    dataCollection_->startWorkout(std::string(rawValue(session_.config.workoutType)), "apple_watch");
    session_.state = WorkoutState::active();
    OrvexLogger::debug("🎯 iPhone session state set to active for Watch workout - ready for motion processing");
    postSessionUpdate();
}

}  // namespace orvex
