// A minimal host app on the installed kit: one AirPods workout on the wall clock, its
// repetitions from the kit's stand-in motion source, run to its result.

#include <cstdio>
#include <memory>
#include <optional>

#include "OrvexCore/Status/HeadphoneMotionManager.hpp"
#include "OrvexCore/Engine/MotionProcessor.hpp"
#include "OrvexKit/Orvex.hpp"
#include "Platform/Devices/HeadphoneMotion.hpp"
#include "Platform/Devices/MotionActivity.hpp"
#include "Platform/Foundation/Json.hpp"
#include "Platform/Runtime/MainQueue.hpp"
#include "Platform/Runtime/RealDriver.hpp"

using namespace orvex;

// The engine's delegate: it prints each change and keeps the result.
class Host : public WorkoutEngineDelegate {
public:
    std::shared_ptr<MotionProcessor> motion;
    std::optional<WorkoutResult> result;

    void workoutEngineDidUpdateSession(WorkoutEngine&, const WorkoutSession& session) override {
        const bool active = session.state.is<WorkoutState::Active>();
        if (active != motion->isProcessing()) active ? motion->startProcessing() : motion->stopProcessing();
        std::printf("set %lld  reps %lld  %s\n", static_cast<long long>(session.currentSetNumber()),
                    static_cast<long long>(session.currentSetRepsCompleted), session.state.description().c_str());
    }
    void workoutEngineDidCompleteWorkout(WorkoutEngine&, const WorkoutResult& completed) override { result = completed; }
};

int main() {
    // One driver per process, installed first: the kit's main queue runs on this thread's loop.
    auto driver = std::make_shared<RealDriver>();
    RuntimeDriver::install(driver);
    // The phone's earbuds and motion permission, simulated.
    SimulatedMotionActivity::shared()->setAuthorizationStatus(MotionAuthorizationStatus::authorized);
    HeadphoneMotionManager::shared();
    SimulatedHeadphones::shared()->connect("AirPods Pro");

    // Two sets of two squats, a one-second rest, a two-second countdown (with its beep).
    const WorkoutConfig config(WorkoutType::squat, 2, 2, 1, 2, true, DeviceType::airpods);
    auto host = std::make_shared<Host>();  // the engine holds its delegate weakly: keep it
    auto engine = Orvex::createEngine(config, host);
    host->motion = MotionProcessor::create(config.workoutType, config.deviceType);
    host->motion->delegate = engine;  // held weakly too
    MainQueue::post([engine] { engine->startWorkout(); });

    if (!driver->runMainLoopUntil([&] { return host->result.has_value(); }, 60.0)) {
        std::fprintf(stderr, "minimal-host: the workout did not complete\n");
        return 1;
    }
    std::printf("%s\n", Json(*host->result).dump(2).c_str());
    return 0;
}
