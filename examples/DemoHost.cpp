#include "DemoHost.hpp"

#include <string>

#include "OrvexCore/Core/HeadphoneMotionManager.hpp"
#include "OrvexCore/Core/WatchStatusManager.hpp"
#include "Platform/Devices/HeadphoneMotion.hpp"
#include "Platform/Devices/MotionActivity.hpp"
#include "Platform/Link/WatchSession.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/MainQueue.hpp"
#include "Platform/Runtime/Task.hpp"

namespace demo {

using namespace orvex;

std::shared_ptr<DemoHost> DemoHost::create(const WorkoutConfig& config, std::FILE* out, bool script,
                                           DemoMotion motion) {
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
    host->script_ = script;
    host->startedAt_ = Clock::now();
    host->engine_ = WorkoutEngine::create(config);
    host->engine_->delegate = host;
    if (config.deviceType == DeviceType::airpods && motion == DemoMotion::generated) {
        host->headMotion_ = GeneratedHeadMotion::create(host->engine_, config.workoutType, 1, out);
    } else {
        // Repetitions at the exercise's pace, reported to the engine as a motion processor would.
        host->motion_ = MotionProcessor::create(config.workoutType, config.deviceType,
                                                MotionProcessor::seededRandomSource(1));
        host->motion_->delegate = std::weak_ptr<MotionProcessorDelegate>(host->engine_);
    }
    // With the watch the watch counts; the phone's stand-in motion source stays idle.
    if (config.deviceType == DeviceType::watch) {
        host->watch_ = SimulatedWatchApp::create(host->engine_, config, out, script);
    }
    return host;
}

// From the main queue, after the device status that connecting the device brings.
void DemoHost::start() {
    // The earbuds stream all the time; the engine listens while a set runs and after it.
    if (headMotion_) headMotion_->start();
    MainQueue::post([self = shared_from_this()] { self->engine_->startWorkout(); });
}

bool DemoHost::recordSetsTo(const std::filesystem::path& dir) {
    if (!headMotion_) return false;
    csv_ = std::make_shared<SetCsvExport>(dir, out_);
    headMotion_->recordSetsTo(csv_);
    return true;
}

void DemoHost::finishRecording() {
    if (csv_) csv_->finish();
}

void DemoHost::workoutEngineDidUpdateSession(WorkoutEngine&, const WorkoutSession& session) {
    const bool active = session.state.is<WorkoutState::Active>();
    if (motion_ && !watch_) {
        if (active && !motion_->isProcessing()) motion_->startProcessing();
        if (!active && motion_->isProcessing()) motion_->stopProcessing();
    }
    std::fprintf(out_, "[%7.1fs] set %lld/%lld  reps %lld/%lld  %s\n", Clock::now() - startedAt_,
                 static_cast<long long>(session.currentSetNumber()), static_cast<long long>(session.config.sets),
                 static_cast<long long>(session.currentSetRepsCompleted), static_cast<long long>(session.config.reps),
                 session.state.description().c_str());
    if (script_) runScript(session);
}

void DemoHost::printSetSummary(const WorkoutResult& result) const {
    for (const auto& set : result.sets) {
        std::fprintf(out_, "set %lld: counted %lld of %lld", static_cast<long long>(set.setNumber),
                     static_cast<long long>(set.repsCompleted), static_cast<long long>(result.targetRepsPerSet));
        if (headMotion_) {
            if (const auto* track = headMotion_->track(set.setNumber)) {
                std::fprintf(out_, ", generated %lld (of %lld in the track)%s", static_cast<long long>(track->performed),
                             static_cast<long long>(track->generated), track->endedEarly ? ", ended early" : "");
            }
        }
        std::fputc('\n', out_);
    }
}

void DemoHost::act(double delay, const char* what, void (WorkoutEngine::*operation)()) {
    Task::after(delay, [self = shared_from_this(), what, operation] {
        std::fprintf(self->out_, "  host: %s\n", what);
        ((*self->engine_).*operation)();
    });
}

// The user's taps during the workout, each once.
void DemoHost::runScript(const WorkoutSession& session) {
    const bool firstSet = session.completedReps.empty();
    if (session.state.is<WorkoutState::Active>() && firstSet) {
        if (session.currentSetRepsCompleted == 3 && !pausedOnce_) {
            pausedOnce_ = true;
            act(1.0, "pause", &WorkoutEngine::pauseWorkout);
            act(6.0, "resume", &WorkoutEngine::resumeWorkout);
        }
        if (session.currentSetRepsCompleted == 6 && !correctedOnce_) {
            correctedOnce_ = true;
            act(0.5, "one repetition more (manual correction)", &WorkoutEngine::handleManualIncrement);
        }
    }
    if (session.state.is<WorkoutState::Resting>() && !extendedOnce_ && session.completedReps.size() == 1) {
        extendedOnce_ = true;
        Task::after(5.0, [self = shared_from_this()] {
            std::fprintf(self->out_, "  host: rest 15 s longer\n");
            self->engine_->extendRestDuration(15);
        });
    }
}

void DemoHost::workoutEngineDidCompleteWorkout(WorkoutEngine&, const WorkoutResult& result) {
    result_ = result;
    finished_ = true;
}

// "Start Set": without automatic re-lift the user starts the next set a moment after the rest.
void DemoHost::workoutEngineDidEndRest(WorkoutEngine& engine, bool) {
    if (engine.session().config.autoReLift) return;
    act(2.0, "Start Set", &WorkoutEngine::startNextSet);
}

void DemoHost::workoutEngineShouldLaunchWatchWithConfig(WorkoutEngine&, const WorkoutConfig&) {
    if (watch_) watch_->launch();
}

void DemoHost::workoutEngineShouldSendWatchMessage(WorkoutEngine&, const Json& message) {
    if (watch_) watch_->receive(message);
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
