#pragma once

// The kit's front door for a phone host app: present the built-in workout screen, create a
// workout object or a bare engine for the host's own screen, wire the watch to them, and keep the
// watch app launched, configured and observed. Static members only. The configuration kept for
// the watch lives for the process (a TestEnvironment resets it).
//
// The main queue: the host installs one runtime driver per process before its first call
// (RuntimeDriver::install; an app the real one, RealDriver, whose main queue runs on the thread
// that calls runMainLoopUntil), then calls everything here on the main queue. The kit's timers,
// delegate notices and completions run there too.
//
// Ownership: the host holds the only strong reference to what it is handed — the workout
// object, or the engine; the engine holds its delegate (the host, or the workout object) weakly,
// so the host keeps its delegate alive. Dropping the workout or the engine ends it.
//
// A watch workout (deviceType watch): createWorkout and createEngine wire it to the watch at
// once. For the workout object the facade fills onSendWatchMessage (the engine's messages go to
// the watch) and onDeviceChange (switching to the watch wires it then); for an engine it puts a
// relaying delegate (the facade keeps it) in front of the host's, which sends the engine's watch
// messages and its end to the watch and passes every notice on to the host's delegate, still
// held weakly. Either way the watch's pause, resume, rest skip, repetition
// corrections and finish reach the workout. The host still launches the watch app
// (launchWatchApp, or launchWatchAndStart for the workout object) before it starts.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "OrvexConnectivity/Phone/WatchLaunchError.hpp"
#include "OrvexCore/Model/OrvexError.hpp"
#include "OrvexCore/Engine/WorkoutEngine.hpp"
#include "OrvexCore/Engine/WorkoutEngineDelegate.hpp"
#include "OrvexCore/Model/WorkoutTypes.hpp"
#include "OrvexCore/DataCollection/SetReviewVerdict.hpp"
#include "OrvexCore/HostAPI/OrvexHeadlessEvent.hpp"
#include "OrvexCore/HostAPI/OrvexWorkout.hpp"
#include "OrvexKit/OrvexConfigError.hpp"
#include "Platform/UI/ViewController.hpp"

namespace orvex {

class Orvex {
public:
    Orvex() = delete;

    using CompletionHandler = std::function<void(const std::optional<WorkoutResult>& result)>;
    using PermissionErrorHandler = std::function<void(const OrvexError& error)>;
    using DismissHandler = std::function<void()>;
    // Runs on the main queue; no failure means the watch app is up.
    using LaunchCompletion = std::function<void(const std::optional<PhoneLinkFailure>& failure)>;

    static constexpr const char* version = "1.0.0";
    static constexpr const char* buildNumber = "1";

    // Presents the workout screen full screen and modal from `from`, animated. The
    // configuration is not checked; closing the screen is the host's task.
    static void startWorkout(const WorkoutConfig& config, const std::shared_ptr<ui::UIViewController>& from,
                             CompletionHandler onCompletion, PermissionErrorHandler onPermissionError = nullptr,
                             DismissHandler onDismissRequest = nullptr);
    // Throw OrvexConfigError for the first rule the configuration breaks. A watch configuration
    // is wired to the watch at once. The engine holds `delegate` weakly.
    static std::shared_ptr<OrvexWorkout> createWorkout(const WorkoutConfig& config);
    static std::shared_ptr<WorkoutEngine> createEngine(const WorkoutConfig& config,
                                                       const std::shared_ptr<WorkoutEngineDelegate>& delegate);

    // Routes the watch's events to `engine` and its watch messages to the watch, through one
    // relaying delegate per engine in front of the engine's own delegate.
    static void setupWatchHandlers(const std::shared_ptr<WorkoutEngine>& engine);

    static void launchWatchApp(const WorkoutConfig& config, LaunchCompletion completion);
    // An empty callback stops the headless events; set recordings keep going to data collection.
    static void observeHeadlessDetection(std::function<void(const OrvexHeadlessEvent&)> onEvent);
    // Keeps the watch supplied with `config` (always as a watch workout, newly versioned) and
    // hands each workout the watch user starts to `onStarted`, on the main queue.
    static void observeWatchWorkouts(const WorkoutConfig& config,
                                     std::function<void(const std::shared_ptr<OrvexWorkout>&)> onStarted);
    static void resendWatchConfig();
    // Launches the watch app and then pushes the configuration as it was at this call.
    static void prewarmWatch();
    static void updateWatchConfig(std::optional<WorkoutType> workoutType = std::nullopt,
                                  std::optional<int64_t> sets = std::nullopt,
                                  std::optional<int64_t> reps = std::nullopt,
                                  std::optional<int64_t> restTime = std::nullopt);

    static bool feedbackSheetEnabled();
    static void recordSetReview(int64_t setIndex, const SetReviewVerdict& verdict);
    static void discardSet(int64_t setIndex);

private:
    class WatchEngineDelegate;
    struct State;

    static std::shared_ptr<State> state();
    static void validateConfiguration(const WorkoutConfig& config);
    static void setupWatchHandlers(const std::shared_ptr<OrvexWorkout>& workout,
                                   const std::shared_ptr<WorkoutEngine>& engine);
    static void wireWatchRecordingUpload();
    static std::optional<VersionedConfig> currentVersionedConfig();
    static void takeNewVersion();
};

// The launch error in the form a workout object publishes.
OrvexError toOrvexError(const PhoneLinkFailure& failure);

}  // namespace orvex
