// The watch link of the view model: launches, app activation, the watch's events and the
// engine's messages for the watch.

#include <utility>

#include "OrvexConnectivity/Phone/WatchSetEventHandlers.hpp"
#include "OrvexCore/Model/OrvexLogger.hpp"
#include "OrvexUI/WorkoutViewModel.hpp"
#include "Platform/Devices/AppServices.hpp"
#include "Platform/Foundation/NumberFormat.hpp"
#include "Platform/Foundation/RawValue.hpp"
#include "Platform/Runtime/Task.hpp"

namespace orvex {

namespace {

std::shared_ptr<PhoneConnectivityManager> phone() { return PhoneConnectivityManager::shared(); }

}  // namespace

void WorkoutViewModel::setupWatch() {
    OrvexLogger::debug("⌚ Auto-launching Watch app on appear");
    launchWatchApp("initial display");
    wireWatchEvents();
}

void WorkoutViewModel::wireWatchEvents() {
    if (watchWired_) return;
    watchWired_ = true;
    setupAppLifecycleMonitoring();
    registerWatchHandlers();
}

void WorkoutViewModel::watchChosen() {
    wireWatchEvents();
    // Mid-workout the watch would start over from the first set: it is launched only before.
    if (session_.get().state.is<WorkoutState::Ready>() && engine_->session().state.is<WorkoutState::Ready>()) {
        launchWatchApp("watch selected");
    }
}

void WorkoutViewModel::launchWatchApp(const std::string& reason) {
    OrvexLogger::info("🚀 Auto-launching Watch app (" + reason + ")");
    // The configuration is read when the pause is over: a device change meanwhile counts.
    Task::after(0.5, [self = shared_from_this()] { self->startOnWatch(self->session_.get().config); });
}

void WorkoutViewModel::startOnWatch(const WorkoutConfig& config) {
    phone()->startWorkoutOnWatch(config, [self = shared_from_this()](const std::optional<PhoneLinkFailure>& failure) {
        if (failure) self->watchLaunchFailed(*failure);
    });
}

void WorkoutViewModel::watchLaunchFailed(const PhoneLinkFailure& failure) {
    const std::string description = failure.localizedDescription();
    // The user chose another device meanwhile: the watch's failure is theirs no longer.
    if (engine_->session().config.deviceType != DeviceType::watch) {
        OrvexLogger::info("⌚ Watch launch failed after the device changed: " + description);
        return;
    }
    store(hasWatchAppError_, true);
    if (failure.isWatchLaunchError()) {
        store(watchAppErrorMessage_, description);
        OrvexLogger::error("⌚ Failed to launch Watch app: " + description);
    } else {
        store(watchAppErrorMessage_, "Failed to launch Watch app: " + description);
        OrvexLogger::error("⌚ Unexpected error launching Watch app: " + description);
    }
}

// Becoming active again writes its line and leaves the watch alone: the watch app runs the
// workout already and would refuse a second start in the middle of it.
void WorkoutViewModel::setupAppLifecycleMonitoring() {
    auto services = AppServices::shared();
    appLifecycleObservers_.clear();
    appLifecycleObservers_.push_back(services->addObserver(
        AppServices::Notification::didBecomeActive, weakly(weak_from_this(), [](WorkoutViewModel& self) {
            const WorkoutSession session = self.session_.get();
            if (session.config.deviceType != DeviceType::watch) return;
            if (session.state.is<WorkoutState::Completed>() || session.state.is<WorkoutState::Cancelled>()) return;
            OrvexLogger::info("📱 App became active during Watch workout - re-launching Watch app");
        })));
    appLifecycleObservers_.push_back(services->addObserver(AppServices::Notification::willResignActive, [] {
        OrvexLogger::debug("📱 App going to background during Watch workout");
    }));
}

void WorkoutViewModel::registerWatchHandlers() {
    auto link = phone();
    std::weak_ptr<WorkoutViewModel> weak = weak_from_this();
    // Logs first, then calls the engine while the view model lives. The watch may run a set the
    // phone never heard start (its start and lifting lost on the link, or overtaken by a later
    // pause): an event that follows the watch workout first no longer shows a launch the watch
    // answered after all as failed (`launch`) and also brings the phone into that set (`intoSet`).
    enum class Follow { no, launch, intoSet };
    auto engineCall = [weak](const char* line, void (WorkoutEngine::*call)(), Follow follow = Follow::no) {
        return [weak, line, call, follow] {
            OrvexLogger::info(line);
            auto self = weak.lock();
            if (!self) return;
            if (follow != Follow::no) self->followWatchWorkout(follow == Follow::intoSet);
            ((*self->engine_).*call)();
        };
    };

    link->setMotionDataHandler([weak](const MotionPayload& sample) {
        if (auto self = weak.lock()) self->engine_->motionProcessor()->processMotionData(sample);
    });
    OrvexLogger::debug("🔗 Connected Watch motion data handler to WorkoutEngine");
    link->setWorkoutStartHandler(
        engineCall("🎯 iPhone lifting event from Watch", &WorkoutEngine::handleWatchLiftingEvent, Follow::launch));
    OrvexLogger::debug("🔗 Connected iPhone workout start handler to WorkoutEngine");
    link->setWorkoutPauseHandler(
        engineCall("🎯 iPhone workout pause requested by Watch", &WorkoutEngine::pauseWorkout, Follow::intoSet));
    link->setWorkoutResumeHandler(
        engineCall("🎯 iPhone workout resume requested by Watch", &WorkoutEngine::resumeWorkout, Follow::intoSet));
    OrvexLogger::debug("🔗 Connected iPhone workout pause/resume handlers to WorkoutEngine");
    link->setRestTimerPauseHandler([weak](double t) {
        OrvexLogger::debug("🔴 DEBUG PHONE: WorkoutViewModel received pause request at timestamp: " + formatDouble(t));
        OrvexLogger::info("🎯 Rest timer pause requested by Watch at timestamp: " + formatDouble(t));
        auto self = weak.lock();
        if (!self) return;
        self->engine_->pauseRestTimer(Date::fromTimeIntervalSince1970(t));
        OrvexLogger::debug("🔴 DEBUG PHONE: Called engine.pauseRestTimer()");
    });
    link->setRestTimerResumeHandler([weak](double t) {
        OrvexLogger::info("🎯 Rest timer resume requested by Watch at timestamp: " + formatDouble(t));
        if (auto self = weak.lock()) self->engine_->resumeRestTimer(Date::fromTimeIntervalSince1970(t));
    });
    link->setRestTimerSkipHandler([weak] {
        OrvexLogger::info("🎯 Rest timer skip requested by Watch");
        if (auto self = weak.lock()) self->engine_->skipRest(false);
    });
    link->setAboutToReLiftHandler(engineCall("🎯 Watch is about to re-lift (zolt04 pattern) - stopping rest timer only",
                                             &WorkoutEngine::aboutToReLift));
    link->setManualIncrementHandler(
        engineCall("🎯 Manual increment from Watch", &WorkoutEngine::handleManualIncrement));
    link->setManualDecrementHandler(
        engineCall("🎯 Manual decrement from Watch", &WorkoutEngine::handleManualDecrement));
    link->setWorkoutResetHandler(
        engineCall("🎯 Resetting iPhone workout state for new Watch workout", &WorkoutEngine::resetWorkoutState));
    link->setFinishAndSaveHandler([weak] {
        OrvexLogger::info("🎯 Watch requested finish and save");
        if (auto self = weak.lock()) self->engine_->finishWorkout(true);
    });
    link->setFinishAndDiscardHandler([weak] {
        OrvexLogger::info("🎯 Watch requested finish and discard");
        if (auto self = weak.lock()) self->engine_->finishWorkout(false);
    });
    // The watch counts the repetitions and records the sets: its counts, count resets, early
    // set ends, reviews, exercise reports and set files drive the engine and data collection.
    WatchSetEventHandlers::registerFor(*link, engine_);
    link->setWatchRepDetectedHandler([weak, count = WatchSetEventHandlers::repDetected(engine_)](int64_t reps) {
        if (auto self = weak.lock()) self->followWatchWorkout(true);
        count(reps);
    });
    OrvexLogger::debug("🔗 Connected all Watch event handlers to WorkoutEngine");
}

void WorkoutViewModel::followWatchWorkout(bool intoSet) {
    if (hasWatchAppError_.get() && watchAppChecker_->isWatchAppInstalled()) clearWatchAppError();
    if (!intoSet) return;
    const WorkoutSession session = engine_->session();
    if (session.config.deviceType != DeviceType::watch || !session.state.is<WorkoutState::Ready>()) return;
    OrvexLogger::info("⌚ Watch is running the workout - following it");
    engine_->handleWatchLiftingEvent();
}

void WorkoutViewModel::retryWatchLaunch() {
    clearWatchAppError();
    launchWatchApp("retry");
}

// ---------------------------------------------------------------------------------------------
// The engine's requests for the watch, served at once

void WorkoutViewModel::workoutEngineShouldLaunchWatchWithConfig(WorkoutEngine&, const WorkoutConfig& config) {
    OrvexLogger::debug("🔍 WorkoutEngine delegate - shouldLaunchWatchWithConfig called with deviceType: " +
                       std::string(rawValue(config.deviceType)));
    Task::run([self = shared_from_this(), config] { self->startOnWatch(config); });
}

Json WorkoutViewModel::workoutStartedMessage(const WorkoutConfig& config) {
    Json values = Json::object();
    values["workoutType"] = std::string(rawValue(config.workoutType));
    values["sets"] = config.sets;
    values["reps"] = config.reps;
    values["restTime"] = config.restTime;
    values["deviceType"] = std::string(rawValue(config.deviceType));
    Json payload = Json::object();
    payload["eventType"] = "workoutStarted";
    payload["config"] = std::move(values);
    Json message = Json::object();
    message["type"] = "event";
    message["payload"] = std::move(payload);
    return message;
}

void WorkoutViewModel::workoutEngineShouldSendWorkoutToWatch(WorkoutEngine&, const WorkoutConfig& config) {
    phone()->sendRawMessage(workoutStartedMessage(config));
}

void WorkoutViewModel::workoutEngineShouldUpdateWatchRestTimerTotal(WorkoutEngine&, int64_t remaining, int64_t total) {
    phone()->updateRestTimer(remaining, total);
}

void WorkoutViewModel::workoutEngineShouldEndWatchWorkout(WorkoutEngine&, const std::optional<WorkoutResult>& result) {
    phone()->endWorkoutOnWatch(result);
}

void WorkoutViewModel::workoutEngineShouldSendWatchMessage(WorkoutEngine&, const Json& message) {
    if (!message.is_object()) return;
    OrvexLogger::debug("🔴 DEBUG PHONE: Sending generic message to Watch: " + json::dump(message));
    phone()->sendRawMessage(message);
}

}  // namespace orvex
