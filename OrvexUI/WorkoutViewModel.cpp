// Creation, teardown, derived values, commands and the engine's reports.

#include "OrvexUI/WorkoutViewModel.hpp"

#include <utility>

#include "OrvexCore/Status/HeadphoneMotionManager.hpp"
#include "OrvexCore/Model/OrvexLogger.hpp"
#include "OrvexCore/Status/WatchStatusManager.hpp"
#include "Platform/Devices/AppServices.hpp"
#include "Platform/Foundation/RawValue.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/MainQueue.hpp"
#include "Platform/Runtime/Task.hpp"

namespace orvex {

namespace {

std::string raw(DeviceType device) { return std::string(rawValue(device)); }

}  // namespace

// Creation takes two steps because setupEngine() needs shared_from_this() and weak_from_this(),
// which work only once a shared_ptr owns the object. The constructor therefore stays free of
// wiring, and its Private tag keeps callers from building a model that was never set up.
std::shared_ptr<WorkoutViewModel> WorkoutViewModel::create(WorkoutConfig config, CompletionHandler onCompletion,
                                                           PermissionErrorHandler onPermissionError,
                                                           DismissHandler onDismissRequest,
                                                           WorkoutEngine::Collaborators engineCollaborators) {
    OrvexLogger::debug("🔍 WorkoutViewModel init - deviceType from config parameter: " + raw(config.deviceType));
    auto engine = WorkoutEngine::create(config, std::move(engineCollaborators));
    auto model = std::make_shared<WorkoutViewModel>(Private{}, std::move(engine), std::move(onCompletion),
                                                    std::move(onPermissionError), std::move(onDismissRequest));
    OrvexLogger::debug("🔍 WorkoutViewModel init - deviceType from session after engine init: " +
                       raw(model->session_.get().config.deviceType));
    model->setupEngine();
    return model;
}

// The initial session is read from the engine before the pointer is moved into engine_. This
// relies on session_ being declared before engine_ in the class, since members are initialized in
// declaration order; swapping the two fields would dereference a moved-from, null pointer.
WorkoutViewModel::WorkoutViewModel(Private, std::shared_ptr<WorkoutEngine> engine, CompletionHandler onCompletion,
                                   PermissionErrorHandler onPermissionError, DismissHandler onDismissRequest)
    : session_(engine->session()),
      engine_(std::move(engine)),
      onCompletion_(std::move(onCompletion)),
      onPermissionError_(std::move(onPermissionError)),
      onDismissRequest_(std::move(onDismissRequest)),
      watchAppChecker_(WatchAppChecker::shared()) {}

WorkoutViewModel::~WorkoutViewModel() {
    // The posted block captures the shared services and not this, because it runs after the model
    // is gone.
    MainQueue::post([services = AppServices::shared()] { services->setIdleTimerDisabled(false); });
    appLifecycleObservers_.clear();
    deviceGateObservers_.clear();
}

void WorkoutViewModel::setupEngine() {
    // The engine gets only a weak pointer back. The model owns the engine, so a strong one would
    // form a cycle and neither would ever be destroyed.
    engine_->delegate = std::weak_ptr<WorkoutEngineDelegate>(shared_from_this());
    MainQueue::post([services = AppServices::shared()] { services->setIdleTimerDisabled(true); });
    watchDeviceGates();
    PhoneConnectivityManager::shared()->cleanupStaleSession();
    watchAppChecker_->checkWatchAppAvailability();
    OrvexLogger::debug("🔍 WorkoutViewModel onAppear - deviceType: " + raw(session_.get().config.deviceType));
    // The device is taken from the session the engine built, and the watch is wired only after the
    // stale session cleanup and the availability check above have run.
    if (session_.get().config.deviceType == DeviceType::watch) {
        setupWatch();
    } else {
        OrvexLogger::debug("📱 Not Watch device, skipping auto-launch");
    }
}

// Shared path for the engine's reports. The body receives the model as an argument so that it need
// not capture this; if the model is destroyed before the queue gets to it, the body is skipped.
void WorkoutViewModel::onMain(std::function<void(WorkoutViewModel&)> body) {
    MainQueue::post(weakly(weak_from_this(), std::move(body)));
}

// Changes the flag alone. The engine's pending prompt is answered by confirmExit() or
// cancelExit(), not by this setter.
void WorkoutViewModel::setShowExitConfirmation(bool shown) { store(showExitConfirmation_, shown); }

// ---------------------------------------------------------------------------------------------
// Derived values

std::string WorkoutViewModel::statusText() const {
    const WorkoutState state = session_.get().state;
    // The branch is picked at compile time for each alternative of the state's variant, so a
    // countdown with 3 seconds left gives "Starting in 3...". An alternative without a branch of
    // its own falls through to the last one and reads "Cancelled", so a new state needs its own
    // case here.
    return std::visit(
        [](const auto& s) -> std::string {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, WorkoutState::Countdown>) {
                return "Starting in " + std::to_string(s.seconds) + "...";
            } else if constexpr (std::is_same_v<S, WorkoutState::Resting>) {
                return "Rest Time";
            } else if constexpr (std::is_same_v<S, WorkoutState::Ready>) {
                return "Ready to Start";
            } else if constexpr (std::is_same_v<S, WorkoutState::Communicating>) {
                return "Connecting...";
            } else if constexpr (std::is_same_v<S, WorkoutState::Active>) {
                return "Lifting";
            } else if constexpr (std::is_same_v<S, WorkoutState::Paused>) {
                return "Paused";
            } else if constexpr (std::is_same_v<S, WorkoutState::ReadyToLift>) {
                return "Ready for Next Set";
            } else if constexpr (std::is_same_v<S, WorkoutState::Completed>) {
                return "Completed!";
            } else {
                return "Cancelled";
            }
        },
        state.value);
}

std::string WorkoutViewModel::primaryButtonTitle() const {
    // Works on a local copy, so the device and the state come from the same session; the state
    // reference below points into that copy and must not outlive it.
    const WorkoutSession session = session_.get();
    const bool watch = session.config.deviceType == DeviceType::watch;
    const WorkoutState& state = session.state;
    if (state.is<WorkoutState::Countdown>() || state.is<WorkoutState::Resting>()) return "End Workout";
    if (state.is<WorkoutState::Ready>()) return watch ? "Start Workout on Watch" : "Start Workout";
    if (state.is<WorkoutState::Active>()) return "Pause";
    if (state.is<WorkoutState::Paused>()) return "Resume";
    if (state.is<WorkoutState::ReadyToLift>()) return watch ? "Start Next Set on Watch" : "Start Next Set";
    if (state.is<WorkoutState::Completed>()) return "Close";
    return "";  // communicating, cancelled
}

bool WorkoutViewModel::isAtWorkoutStart() const {
    const WorkoutSession session = session_.get();
    // All three conditions are needed: one repetition in the first set leaves completedReps empty
    // but makes the count 1, which already ends the start phase. requestExit() uses the answer to
    // decide whether to ask before leaving.
    return session.completedReps.empty() && session.currentSetRepsCompleted == 0 && session.currentSetNumber() == 1;
}

// ---------------------------------------------------------------------------------------------
// Commands

void WorkoutViewModel::startWorkout() { engine_->startWorkout(); }
// Like its neighbours, this only forwards to the engine and does not write session_. The published
// session follows when the engine reports back, so a read right after the call can still show the
// earlier state.
void WorkoutViewModel::pauseWorkout() { engine_->pauseWorkout(); }
void WorkoutViewModel::resumeWorkout() { engine_->resumeWorkout(); }
void WorkoutViewModel::resetWorkoutState() { engine_->resetWorkoutState(); }
void WorkoutViewModel::skipRest() { engine_->skipRest(false); }
void WorkoutViewModel::pauseRestTimer() { engine_->pauseRestTimer(Clock::now()); }
void WorkoutViewModel::resumeRestTimer() { engine_->resumeRestTimer(Clock::now()); }
void WorkoutViewModel::startNextSet() { engine_->startNextSet(); }
void WorkoutViewModel::updateSelectedDevice(DeviceType device) { engine_->updateSelectedDevice(device); }

void WorkoutViewModel::requestExit() {
    if (isAtWorkoutStart()) {
        engine_->finishWorkout(false);
        return;
    }
    // The engine is told first, then the dialog is shown. Each prompt opened here needs one
    // answer: confirmExit() finishes the workout, cancelExit() tells the engine that the prompt
    // was withdrawn.
    engine_->endWorkoutPrompt();
    store(showExitConfirmation_, true);
}

void WorkoutViewModel::confirmExit(bool save) {
    store(showExitConfirmation_, false);
    engine_->finishWorkout(save);
}

void WorkoutViewModel::cancelExit() {
    store(showExitConfirmation_, false);
    engine_->endWorkoutPromptCancelled();
}

void WorkoutViewModel::dismissWorkout() {
    // Calls a local copy of the handler, so the function stays alive while it runs even if the
    // host lets go of this model inside it. Without a handler nothing happens.
    if (auto dismiss = onDismissRequest_) dismiss();
}

void WorkoutViewModel::closeWorkout() {
    if (session_.get().state.is<WorkoutState::Completed>()) {
        // The last set's open review may still hold the result back; the screen goes with this
        // model, so the host hears the result before it is asked to dismiss.
        if (auto result = engine_->takeDeferredCompletion()) {
            // Called directly instead of through onMain(): a posted report would run after the
            // dismissal below, and would be lost if the host had released the model by then.
            if (auto completion = onCompletion_) completion(*result);
        }
        dismissWorkout();
        return;
    }
    // An unfinished workout is only ended here, with saving; no dismissal is requested on this
    // path.
    engine_->finishWorkout(true);
}

void WorkoutViewModel::selectWatchDevice() {
    watchAppChecker_->checkWatchAppAvailability();
    if (watchAppChecker_->isWatchAppInstalled()) {
        // Must be read before updateSelectedDevice(), after which it could no longer tell a switch
        // from a repeat. Going from AirPods to watch gives true and runs watchChosen(); choosing
        // the watch again gives false and does not. It asks the engine because the published
        // session lags one queue turn behind.
        const bool switching = engine_->session().config.deviceType != DeviceType::watch;
        engine_->updateSelectedDevice(DeviceType::watch);
        store(hasWatchAppError_, false);
        OrvexLogger::debug("⌚ Apple Watch selected - app installed");
        if (switching) watchChosen();
        return;
    }
    // A refused choice leaves the selected device as it was and only publishes the error.
    store(hasWatchAppError_, true);
    store(watchAppErrorMessage_, watchAppChecker_->getMissingWatchAppMessage());
    OrvexLogger::warning("⌚ Cannot select Watch - app not installed");
}

void WorkoutViewModel::selectAirPodsDevice() {
    if (HeadphoneMotionManager::shared()->isHeadphoneInEar.get()) {
        engine_->updateSelectedDevice(DeviceType::airpods);
        return;
    }
    store(hasAirPodsError_, true);
    // The explicit std::string is required: store() deduces its type from both arguments, and a
    // plain character pointer would conflict with Published<std::string>.
    store(airPodsErrorMessage_, std::string(airPodsNotInEarMessage));
    OrvexLogger::warning("🎧 Cannot select AirPods - not in ear");
}

void WorkoutViewModel::clearWatchAppError() {
    store(hasWatchAppError_, false);
    store(watchAppErrorMessage_, std::string());
}

void WorkoutViewModel::clearAirPodsError() {
    store(hasAirPodsError_, false);
    store(airPodsErrorMessage_, std::string());
}

bool WorkoutViewModel::isWatchAvailable() {
    watchAppChecker_->checkWatchAppAvailability();
    return watchAppChecker_->isWatchAppInstalled();
}

void WorkoutViewModel::workoutEngineShouldUpdateWatchWorkoutState(WorkoutEngine&, const WatchWorkoutState&) {}

// ---------------------------------------------------------------------------------------------
// The live rest card

std::optional<RestTimerState> WorkoutViewModel::restTimerState() const { return engine_->restTimerState(); }

int64_t WorkoutViewModel::configuredRestTime() const { return session_.get().config.restTime; }

void WorkoutViewModel::checkForRestCompletion(Date at) { engine_->checkForRestCompletion(at); }

// ---------------------------------------------------------------------------------------------
// The engine's reports

void WorkoutViewModel::workoutEngineDidUpdateSession(WorkoutEngine&, const WorkoutSession& session) {
    // The session is captured by value, since the engine's reference need not be valid when the
    // block runs a queue turn later. The other reports copy their arguments for the same reason.
    onMain([session](WorkoutViewModel& self) {
        self.store(self.session_, session);
        if (!self.hasPermissionError_.get()) return;
        const bool ready = session.state.is<WorkoutState::Ready>();
        // A refused resume recorded in the paused state keeps its flag through further paused
        // updates and loses it on the first update with a different state. An update that reports
        // ready clears the flag even if the refusal itself came in the ready state.
        const bool movedOn = self.refusal_ && session.state != self.refusal_->state;
        if (ready || movedOn) self.clearPermissionError();
    });
}

void WorkoutViewModel::workoutEngineDidCompleteWorkout(WorkoutEngine&, const WorkoutResult& result) {
    onMain([result](WorkoutViewModel& self) {
        if (auto completion = self.onCompletion_) completion(result);
    });
}

void WorkoutViewModel::workoutEngineDidCancelWorkout(WorkoutEngine&, const std::optional<WorkoutResult>& result) {
    onMain([result](WorkoutViewModel& self) {
        // A cancellation reaches the host through the same completion handler as a finished
        // workout; an empty result is what tells it that there is nothing to keep.
        if (auto completion = self.onCompletion_) completion(result);
    });
}

void WorkoutViewModel::workoutEngineDidEncounterMotionPermissionError(WorkoutEngine&, const OrvexError& error) {
    onMain([error](WorkoutViewModel& self) {
        // Records the state published at this moment, which later session updates are compared
        // against. It is set together with the flag, before the host's handler runs, so a handler
        // that reads the model already sees the error and its text.
        self.refusal_ = Refusal{self.session_.get().state, error.domain, error.code};
        self.store(self.hasPermissionError_, true);
        self.store(self.deviceStatus_, error.localizedDescription);
        if (auto handler = self.onPermissionError_) handler(error);
    });
}

void WorkoutViewModel::workoutEngineDidUpdateDeviceStatus(WorkoutEngine&, const std::string& status) {
    onMain([status](WorkoutViewModel& self) { self.store(self.deviceStatus_, status); });
}

// ---------------------------------------------------------------------------------------------
// The permission flag

// The device gates refuse with 1001 (watch not reachable), 1002 (earbuds not connected) and
// 1003 (earbuds not in the ears); each is worth a retry as soon as its device is usable.
void WorkoutViewModel::watchDeviceGates() {
    // The lambda uses this only while watchDeviceGates() runs. The subscriptions it stores outlive
    // the call, so they capture a weak pointer instead.
    auto onUsable = [this](const Published<bool>& usable, int64_t firstCode, int64_t lastCode) {
        deviceGateObservers_.push_back(usable.subscribe([weak = weak_from_this(), firstCode, lastCode](bool value) {
            // Only a device becoming usable matters; losing it neither raises nor clears an error.
            if (!value) return;
            MainQueue::post(weakly(weak, [firstCode, lastCode](WorkoutViewModel& self) {
                self.refusedDeviceUsable(firstCode, lastCode);
            }));
        }));
    };
    onUsable(HeadphoneMotionManager::shared()->isHeadphoneInEar, 1002, 1003);
    onUsable(WatchStatusManager::shared()->isWatchReachable, 1001, 1001);
}

void WorkoutViewModel::refusedDeviceUsable(int64_t firstCode, int64_t lastCode) {
    if (!hasPermissionError_.get() || !refusal_) return;
    // Codes are compared only within the engine's own error domain, as another domain may use the
    // same numbers with other meanings.
    if (refusal_->domain != WorkoutEngine::errorDomain) return;
    // Both ends are inclusive. With the earbud range 1002 to 1003, a refusal with 1003 is cleared,
    // while 1001 stays until the watch is reachable.
    if (refusal_->code < firstCode || refusal_->code > lastCode) return;
    clearPermissionError();
}

void WorkoutViewModel::clearPermissionError() {
    // The record and the flag are dropped together, so a later device change finds nothing to
    // clear. The status text is overwritten too, because it still holds the error's description.
    refusal_.reset();
    store(hasPermissionError_, false);
    store(deviceStatus_, std::string(readyToStartStatus));
    OrvexLogger::debug("WorkoutViewModel: Cleared permission error, ready for retry");
}

}  // namespace orvex
