#include "DemoHost.hpp"

#include <string>

#include "OrvexCore/Core/HeadphoneMotionManager.hpp"
#include "OrvexCore/Core/WatchStatusManager.hpp"
#include "Platform/Devices/HeadphoneMotion.hpp"
#include "Platform/Devices/MotionActivity.hpp"
#include "Platform/Link/WatchSession.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/MainQueue.hpp"

namespace demo {

using namespace orvex;

std::shared_ptr<DemoHost> DemoHost::create(const WorkoutConfig& config, std::FILE* out) {
    SimulatedMotionActivity::shared()->setAuthorizationStatus(MotionAuthorizationStatus::authorized);
    if (config.deviceType == DeviceType::watch) {
        WatchSession::defaultSession()->simulateReadyWatch();
        WatchStatusManager::shared()->checkWatchAppAvailability();
    } else if (config.deviceType == DeviceType::airpods) {
        HeadphoneMotionManager::shared();
        SimulatedHeadphones::shared()->connect("AirPods Pro");
    }
    auto host = std::make_shared<DemoHost>();
    host->out_ = out;
    host->startedAt_ = Clock::now();
    host->engine_ = WorkoutEngine::create(config);
    host->engine_->delegate = host;
    // Repetitions at the exercise's pace, reported to the engine as a motion processor would.
    host->motion_ = MotionProcessor::create(config.workoutType, config.deviceType,
                                                     MotionProcessor::seededRandomSource(1));
    host->motion_->delegate = std::weak_ptr<MotionProcessorDelegate>(host->engine_);
    return host;
}

// From the main queue, after the device status that connecting the device brings.
void DemoHost::start() {
    MainQueue::post([self = shared_from_this()] { self->engine_->startWorkout(); });
}

void DemoHost::workoutEngineDidUpdateSession(WorkoutEngine& engine, const WorkoutSession& session) {
    const bool active = session.state.is<WorkoutState::Active>();
    if (active && !motion_->isProcessing()) motion_->startProcessing();
    if (!active && motion_->isProcessing()) motion_->stopProcessing();
    std::fprintf(out_, "[%7.1fs] set %lld/%lld  reps %lld/%lld  %s\n", Clock::now() - startedAt_,
                 static_cast<long long>(session.currentSetNumber()), static_cast<long long>(session.config.sets),
                 static_cast<long long>(session.currentSetRepsCompleted), static_cast<long long>(session.config.reps),
                 session.state.description().c_str());
    // "Start Set" is not offered by this host: a workout waiting for it is saved as it stands.
    if (session.state.is<WorkoutState::ReadyToLift>()) {
        std::fprintf(out_, "ready to lift: this host has no Start Set, finishing the workout\n");
        engine.finishWorkout(true);
    }
}

void DemoHost::workoutEngineDidCompleteWorkout(WorkoutEngine&, const WorkoutResult& result) {
    result_ = result;
    finished_ = true;
}

void DemoHost::workoutEngineDidCancelWorkout(WorkoutEngine&, const std::optional<WorkoutResult>&) {
    finished_ = true;
}

void DemoHost::workoutEngineDidEncounterMotionPermissionError(WorkoutEngine&, const OrvexError& error) {
    std::fprintf(out_, "cannot start: %s (%s %lld)\n", error.localizedDescription.c_str(), error.domain.c_str(),
                 static_cast<long long>(error.code));
    finished_ = true;
}

}  // namespace demo
