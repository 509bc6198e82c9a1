/*
 * Implements the facade's entry points for presenting the built-in screen and for creating
 * workouts and engines. Both create methods check the configuration first, build the engine, and
 * wire it to the watch when the device type is watch. A workout can also be wired later, through
 * its device-change callback. The watch configuration and the relays live in one shared State,
 * which the facade's methods fetch through state(). The remaining methods forward set reviews to
 * OrvexSDK or translate a launch failure for the host.
 */
#include "OrvexKit/Orvex.hpp"

#include <string>

#include "OrvexCore/Model/OrvexLogger.hpp"
#include "OrvexCore/HostAPI/OrvexSDK.hpp"
#include "OrvexKit/OrvexConfigError.hpp"
#include "OrvexKit/OrvexFacadeState.hpp"
#include "OrvexKit/WorkoutHostController.hpp"
#include "Platform/Foundation/RawValue.hpp"
#include "Platform/Runtime/SharedInstances.hpp"

namespace orvex {

namespace {

// Gives the log form of a configuration: the type's raw value, a comma, then sets by reps, such as
// "3x10" for sets 3 and reps 10.
std::string describe(const WorkoutConfig& config) {
    return std::string(rawValue(config.workoutType)) + ", " + std::to_string(config.sets) + "x" +
           std::to_string(config.reps);
}

}  // namespace

std::shared_ptr<Orvex::State> Orvex::state() {
    static SharedInstance<State> instance("Orvex", [] { return std::make_shared<State>(); });
    return instance.get();
}

void Orvex::startWorkout(const WorkoutConfig& config, const std::shared_ptr<ui::UIViewController>& from,
                         CompletionHandler onCompletion, PermissionErrorHandler onPermissionError,
                         DismissHandler onDismissRequest) {
    // The view takes copies of the two handlers because the host controller below receives them as
    // well; only the last use of each may move it.
    WorkoutView view(config, onCompletion, onPermissionError, std::move(onDismissRequest));
    auto host = std::make_shared<WorkoutHostController>(std::move(view), std::move(onCompletion),
                                                        std::move(onPermissionError));
    host->isModalInPresentation = true;
    host->modalPresentationStyle = ui::UIModalPresentationStyle::fullScreen;
    // Without a controller to present from, the host controller is simply released on return and
    // no handler is called here.
    if (from) from->present(host, true);
}

std::shared_ptr<OrvexWorkout> Orvex::createWorkout(const WorkoutConfig& config) {
    validateConfiguration(config);
    OrvexLogger::info("Creating OrvexWorkout: " + describe(config));
    auto engine = WorkoutEngine::create(config);
    auto workout = OrvexWorkout::create(config, engine);
    // The callback is stored in the workout itself, so a strong capture of the workout would form
    // a cycle and keep it alive after the host drops it. If either object is gone, lock() gives
    // null and the wiring returns at once.
    std::weak_ptr<OrvexWorkout> weakWorkout = workout;
    std::weak_ptr<WorkoutEngine> weakEngine = engine;
    workout->onDeviceChange = [weakWorkout, weakEngine](DeviceType device) {
        if (device != DeviceType::watch) return;
        OrvexLogger::connectivity("Device changed to Watch - setting up connectivity handlers");
        setupWatchHandlers(weakWorkout.lock(), weakEngine.lock());
    };
    if (config.deviceType == DeviceType::watch) setupWatchHandlers(workout, engine);
    OrvexLogger::debug("OrvexWorkout created successfully");
    return workout;
}

std::shared_ptr<WorkoutEngine> Orvex::createEngine(const WorkoutConfig& config,
                                                   const std::shared_ptr<WorkoutEngineDelegate>& delegate) {
    validateConfiguration(config);
    OrvexLogger::info("Creating WorkoutEngine: " + describe(config));
    auto engine = WorkoutEngine::create(config);
    // Must precede the wiring, which reads the engine's current delegate to decide whether to put
    // a relay in front of it.
    engine->delegate = delegate;
    if (config.deviceType == DeviceType::watch) setupWatchHandlers(engine);
    OrvexLogger::debug("WorkoutEngine created successfully");
    return engine;
}

void Orvex::validateConfiguration(const WorkoutConfig& config) {
    auto fail = [](const char* line, OrvexConfigError::Case error) {
        OrvexLogger::error(line);
        throw OrvexConfigError(error);
    };
    // Since fail throws, the checks stop at the first broken rule: sets 0 with reps 0 reports
    // invalidSets. A restTime of 0 passes.
    if (config.sets < 1) fail("Invalid configuration: sets must be > 0", OrvexConfigError::Case::invalidSets);
    if (config.reps < 1) fail("Invalid configuration: reps must be > 0", OrvexConfigError::Case::invalidReps);
    if (config.restTime < 0) {
        fail("Invalid configuration: restTime must be >= 0", OrvexConfigError::Case::invalidRestTime);
    }
}

bool Orvex::feedbackSheetEnabled() { return OrvexSDK::isFeedbackSheetEnabled(); }
void Orvex::recordSetReview(int64_t setIndex, const SetReviewVerdict& verdict) {
    OrvexSDK::recordSetReview(setIndex, verdict);
}
void Orvex::discardSet(int64_t setIndex) { OrvexSDK::discardSet(setIndex); }

OrvexError toOrvexError(const PhoneLinkFailure& failure) {
    // A watch launch error keeps its reason as the numeric code; any other link failure gets code
    // 0 and is told apart by its description alone.
    if (const auto* launch = std::get_if<WatchLaunchError>(&failure.error)) {
        return OrvexError{"OrvexConnectivity.WatchLaunchError", static_cast<int64_t>(launch->reason),
                          launch->localizedDescription()};
    }
    return OrvexError{"OrvexConnectivity.LinkError", 0, failure.localizedDescription()};
}

}  // namespace orvex
