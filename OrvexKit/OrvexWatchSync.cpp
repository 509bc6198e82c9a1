/*
 * Keeps the watch supplied with one stored workout configuration and turns workouts begun on the
 * watch into phone workout objects. observeWatchWorkouts stores the configuration, takes a version
 * and registers handlers; these read the shared state when they fire, so they pick up later
 * changes by updateWatchConfig. A changed configuration takes a new version before it is sent,
 * while a resend, a prewarm or a handler's push repeats the current one.
 */
#include <string>

#include "OrvexConnectivity/Phone/ConfigVersionSource.hpp"
#include "OrvexConnectivity/Phone/PhoneConnectivityManager.hpp"
#include "OrvexConnectivity/Phone/WatchSetEventHandlers.hpp"
#include "OrvexCore/Model/OrvexLogger.hpp"
#include "OrvexKit/OrvexConfigError.hpp"
#include "OrvexKit/OrvexFacadeState.hpp"
#include "Platform/Foundation/RawValue.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/MainQueue.hpp"

namespace orvex {

namespace {

// Seconds that must pass between two pushes made by the watch-ready handler.
constexpr double watchReadyPushInterval = 3.0;

std::string summary(const VersionedConfig& versioned) {
    const WorkoutConfig& c = versioned.config;
    return std::string(rawValue(c.workoutType)) + " " + std::to_string(c.sets) + "x" + std::to_string(c.reps);
}

}  // namespace

// Sets the device type on a copy, so what is sent is a watch workout whatever the stored
// configuration says. Empty until observeWatchWorkouts has stored one.
std::optional<VersionedConfig> Orvex::currentVersionedConfig() {
    auto s = state();
    if (!s->watchConfig) return std::nullopt;
    WorkoutConfig config = *s->watchConfig;
    config.deviceType = DeviceType::watch;
    return VersionedConfig(s->watchConfigVersion, config);
}

// Versions come from the link's one source, which a start on the watch also draws from, so
// no push of the facade can carry a version below one the watch already holds.
void Orvex::takeNewVersion() { state()->watchConfigVersion = ConfigVersionSource::shared()->nextVersion(); }

void Orvex::launchWatchApp(const WorkoutConfig& config, LaunchCompletion completion) {
    PhoneConnectivityManager::shared()->startWorkoutOnWatch(
        config, [completion = std::move(completion)](const std::optional<PhoneLinkFailure>& failure) {
            // The wrapper lets callers pass an empty completion.
            if (completion) completion(failure);
        });
}

void Orvex::wireWatchRecordingUpload() {
    PhoneConnectivityManager::shared()->setWatchSetCSVHandler(WatchSetEventHandlers::setCSV());
}

void Orvex::observeHeadlessDetection(std::function<void(const OrvexHeadlessEvent&)> onEvent) {
    PhoneConnectivityManager::shared()->setHeadlessEventHandler(std::move(onEvent));
    wireWatchRecordingUpload();
}

void Orvex::observeWatchWorkouts(const WorkoutConfig& config,
                                 std::function<void(const std::shared_ptr<OrvexWorkout>&)> onStarted) {
    wireWatchRecordingUpload();
    // Store, then version, then send: the send below builds its payload from both fields, so
    // another order would push the old configuration or the old version.
    state()->watchConfig = config;
    takeNewVersion();
    auto phone = PhoneConnectivityManager::shared();
    phone->setupHealthKitMirroring();
    phone->sendVersionedConfigToWatch(currentVersionedConfig());

    phone->setWatchReadyHandler([] {
        const auto versioned = currentVersionedConfig();
        if (!versioned) return;
        auto s = state();
        const Date now = Clock::now();
        // A push at second 10 blocks a ready notice at second 12 but not one at second 13, as the
        // difference must be below 3.0. Only this handler writes the time, so pushes from other
        // methods do not delay it.
        if (s->lastWatchReadyPush &&
            now.timeIntervalSince1970() - s->lastWatchReadyPush->timeIntervalSince1970() < watchReadyPushInterval) {
            return;
        }
        s->lastWatchReadyPush = now;
        OrvexLogger::connectivity("Watch ready — re-pushing config v" + std::to_string(versioned->version) + " (" +
                                  summary(*versioned) + ")");
        PhoneConnectivityManager::shared()->sendVersionedConfigToWatch(versioned);
    });
    phone->setMirroringRunningHandler([] {
        const auto versioned = currentVersionedConfig();
        if (!versioned) return;
        OrvexLogger::connectivity("HK mirror running — sending config v" + std::to_string(versioned->version) +
                                  " over mirror (" + summary(*versioned) + ")");
        PhoneConnectivityManager::shared()->sendVersionedConfigEvent(*versioned);
    });
    phone->setWorkoutStartingHandler([onStarted = std::move(onStarted)] {
        const auto stored = state()->watchConfig;
        if (!stored) return;
        WorkoutConfig config = *stored;
        config.deviceType = DeviceType::watch;
        std::shared_ptr<OrvexWorkout> workout;
        // observeWatchWorkouts stores its configuration unchecked, so a broken rule first shows
        // here. It is logged and onStarted is not called, rather than the exception leaving the
        // handler.
        try {
            workout = createWorkout(config);
        } catch (const OrvexConfigError&) {
            OrvexLogger::error("Failed to create workout for Watch-initiated session");
            return;
        }
        if (const auto versioned = currentVersionedConfig()) {
            PhoneConnectivityManager::shared()->sendVersionedConfigEvent(*versioned);
        }
        // The posted block holds the workout strongly until onStarted has run; after that it lives
        // only if the receiver kept it.
        MainQueue::post([onStarted, workout] {
            if (onStarted) onStarted(workout);
        });
    });
}

void Orvex::resendWatchConfig() { PhoneConnectivityManager::shared()->sendVersionedConfigToWatch(currentVersionedConfig()); }

void Orvex::prewarmWatch() {
    // The configuration is copied here, on the main queue, before the launch runs.
    const auto versioned = currentVersionedConfig();
    // The launch result is ignored, so the push is made after a failed launch too.
    PhoneConnectivityManager::shared()->launchWatchApp([versioned](const std::optional<PhoneLinkFailure>&) {
        PhoneConnectivityManager::shared()->sendVersionedConfigToWatch(versioned);
    });
}

void Orvex::updateWatchConfig(std::optional<WorkoutType> workoutType, std::optional<int64_t> sets,
                              std::optional<int64_t> reps, std::optional<int64_t> restTime) {
    auto s = state();
    // With nothing stored there is nothing to change, and no version is used up.
    if (!s->watchConfig) return;
    WorkoutConfig config = *s->watchConfig;
    // Arguments left out keep their stored values: sets 4 alone turns 3x10 into 4x10. The values
    // are not validated here.
    if (workoutType) config.workoutType = *workoutType;
    if (sets) config.sets = *sets;
    if (reps) config.reps = *reps;
    if (restTime) config.restTime = *restTime;
    config.deviceType = DeviceType::watch;
    s->watchConfig = config;
    takeNewVersion();
    PhoneConnectivityManager::shared()->sendVersionedConfigToWatch(currentVersionedConfig());
}

}  // namespace orvex
