// Creation, device-status mirrors, the notices to the delegate and the data-collection reads.

#include "OrvexCore/Engine/WorkoutEngine.hpp"

#include <mutex>
#include <utility>

#include "OrvexCore/Model/OrvexLogger.hpp"
#include "Platform/Foundation/RawValue.hpp"
#include "Platform/Runtime/MainQueue.hpp"
#include "Platform/Runtime/Task.hpp"

namespace orvex {

// Wiring that needs a weak pointer to the engine happens here, after make_shared, because
// weak_from_this() is still empty inside the constructor. The statuses are refreshed before the
// subscriptions are made, so the first values mirrored are current ones.
std::shared_ptr<WorkoutEngine> WorkoutEngine::create(WorkoutConfig config, Collaborators collaborators) {
    auto engine = std::make_shared<WorkoutEngine>(Private{}, std::move(config), std::move(collaborators));
    engine->motionProcessor_->delegate = std::weak_ptr<MotionProcessorDelegate>(engine);
    // The devices as they are now: a status manager made just now, or a device change it has
    // not handled yet, would read "not connected" for one main-queue turn and refuse a start
    // made at once.
    engine->headphoneStatus_->refreshNow();
    engine->watchStatus_->checkWatchAppAvailability();
    engine->setupHeadphoneStatusMonitoring();
    engine->setupWatchStatusMonitoring();
    return engine;
}

// Each service left empty falls back to its shared instance. The motion processor is declared
// ahead of the services it needs, so an initializer for it would run before dataCollection_ and
// permissionManager_ are set; it is therefore built in the body. The config is copied into the
// session and stays readable below.
WorkoutEngine::WorkoutEngine(Private, WorkoutConfig config, Collaborators collaborators)
    : session_(config),
      dataCollection_(collaborators.dataCollection ? std::move(collaborators.dataCollection)
                                                   : DataCollectionManager::shared()),
      analytics_(collaborators.analytics ? std::move(collaborators.analytics) : OrvexAnalytics::shared()),
      headphoneStatus_(collaborators.headphoneStatus ? std::move(collaborators.headphoneStatus)
                                                     : HeadphoneMotionManager::shared()),
      watchStatus_(collaborators.watchStatus ? std::move(collaborators.watchStatus) : WatchStatusManager::shared()),
      permissionManager_(collaborators.permissionManager ? std::move(collaborators.permissionManager)
                                                         : MotionPermissionManager::shared()),
      audio_(collaborators.audio ? std::move(collaborators.audio) : AudioManager::shared()) {
    OrvexLogger::debug(std::string("🔍 WorkoutEngine init - deviceType from config: ") +
                           std::string(rawValue(config.deviceType)),
                       __FILE__, "init(config:)", __LINE__);
    // The processor needs a device to arm; a configuration without one counts as AirPods there,
    // while the session keeps what was configured.
    DeviceType processorDevice = config.deviceType == DeviceType::none ? DeviceType::airpods : config.deviceType;
    auto processorCollaborators = std::move(collaborators.motionProcessor);
    // Passes on the engine's own services, so that an injected one is used by both sides; left
    // empty, the processor would pick the shared instance by itself. A service set explicitly for
    // the processor wins.
    if (!processorCollaborators.dataCollection) processorCollaborators.dataCollection = dataCollection_;
    if (!processorCollaborators.permissionManager) processorCollaborators.permissionManager = permissionManager_;
    motionProcessor_ =
        EnhancedMotionProcessor::create(config.workoutType, processorDevice, std::move(processorCollaborators));
}

WorkoutEngine::~WorkoutEngine() {
    stopAllTimers();
    // The queued stop of the rest timer finds no engine any more, so stop it here.
    if (restUpdateTimer_) restUpdateTimer_->invalidate();
    // Cancels the delayed work that the engine still owns, so that neither the rest window nor the
    // watch ending stays scheduled for an engine that is gone.
    finalRestWindow_.cancel();
    deferredWatchEndTask_.cancel();
}

// ---------------------------------------------------------------------------------------------
// Device status

namespace {

// Subscribes `source`: the value is stored in the engine's mirror on the publishing thread, then
// the device-status delegate hears it from the main queue.
template <class Store, class Notify>
Subscription mirror(const Published<bool>& source, std::weak_ptr<WorkoutEngine> weak, Store store, Notify notify) {
    // Only a weak pointer is captured: the engine keeps the subscription, and a strong one would
    // keep the engine alive through its own member.
    return source.subscribe([weak = std::move(weak), store, notify](const bool& value) {
        auto engine = weak.lock();
        if (!engine) return;
        // Stored before the notice is queued, so a getter can be ahead of the delegate. If true
        // and then false are published before the main queue runs, the getter already reads false
        // while the delegate still hears true first, then false. The mirrors are atomic because
        // the publishing thread need not be the main one.
        store(*engine, value);
        // The notice holds the engine strongly, so the reference it passes stays valid until the
        // delegate returns. The delegate is looked up only when the notice runs, so one set after
        // create() returns can still receive the first values.
        MainQueue::post([engine, value, notify] {
            if (auto d = engine->deviceStatusDelegate.lock()) notify(*d, *engine, value);
        });
    });
}

}  // namespace

void WorkoutEngine::setupHeadphoneStatusMonitoring() {
    auto weak = weak_from_this();
    // The subscriptions are stored in the engine, which ties their lifetime to its own. Connection
    // and in-ear state are mirrored separately, so each change leads to a notice about that value
    // alone.
    headphoneStatusCancellables_.push_back(mirror(
        headphoneStatus_->isHeadphoneConnected, weak,
        [](WorkoutEngine& e, bool v) { e.isHeadphonesConnected_ = v; },
        [](DeviceStatusDelegate& d, WorkoutEngine& e, bool v) { d.workoutEngineDidUpdateHeadphoneConnection(e, v); }));
    headphoneStatusCancellables_.push_back(mirror(
        headphoneStatus_->isHeadphoneInEar, weak, [](WorkoutEngine& e, bool v) { e.isHeadphonesInEar_ = v; },
        [](DeviceStatusDelegate& d, WorkoutEngine& e, bool v) { d.workoutEngineDidUpdateHeadphoneInEar(e, v); }));
    OrvexLogger::debug("Headphone status monitoring setup complete");
}

void WorkoutEngine::setupWatchStatusMonitoring() {
    auto weak = weak_from_this();
    // Paired, installed and reachable are three independent sources; nothing here derives one from
    // another or orders their notices by meaning.
    watchStatusCancellables_.push_back(mirror(
        watchStatus_->isWatchPaired, weak, [](WorkoutEngine& e, bool v) { e.isWatchPaired_ = v; },
        [](DeviceStatusDelegate& d, WorkoutEngine& e, bool v) { d.workoutEngineDidUpdateWatchPaired(e, v); }));
    watchStatusCancellables_.push_back(mirror(
        watchStatus_->isWatchAppInstalled, weak, [](WorkoutEngine& e, bool v) { e.isWatchAppInstalled_ = v; },
        [](DeviceStatusDelegate& d, WorkoutEngine& e, bool v) { d.workoutEngineDidUpdateWatchAppInstalled(e, v); }));
    watchStatusCancellables_.push_back(mirror(
        watchStatus_->isWatchReachable, weak, [](WorkoutEngine& e, bool v) { e.isWatchReachable_ = v; },
        [](DeviceStatusDelegate& d, WorkoutEngine& e, bool v) { d.workoutEngineDidUpdateWatchReachable(e, v); }));
    OrvexLogger::debug("Watch status monitoring setup complete");
}

// ---------------------------------------------------------------------------------------------
// Notices

void WorkoutEngine::post(std::function<void(WorkoutEngineDelegate&, WorkoutEngine&)> notice) {
    // Captures a strong pointer, so shared_from_this() must be valid: this can be called neither
    // from the constructor nor from the destructor. The delegate is resolved when the task runs,
    // and a notice that finds none is dropped, not kept for later.
    Task::run([self = shared_from_this(), notice = std::move(notice)] {
        if (auto d = self->delegate.lock()) notice(*d, *self);
    });
}

void WorkoutEngine::postSessionUpdate() {
    // The capture copies the session now. If repetition 5 is posted and repetition 6 is counted
    // before the task runs, the first report still shows 5.
    post([session = session_](WorkoutEngineDelegate& d, WorkoutEngine& e) { d.workoutEngineDidUpdateSession(e, session); });
}

void WorkoutEngine::postWatchEvent(Json message) {
    // The device is checked at posting time, so a message already queued still goes out if the
    // device is switched before it runs.
    if (!isWatchWorkout()) return;
    post([message = std::move(message)](WorkoutEngineDelegate& d, WorkoutEngine& e) {
        d.workoutEngineShouldSendWatchMessage(e, message);
    });
}

// ---------------------------------------------------------------------------------------------
// Data collection

bool WorkoutEngine::collectionEnabled() const {
    // Collection counts as enabled only when the server flag is set and a device id is present;
    // the flag alone gives false. The first guard has its own block so that the lock is released
    // before the early return and the second read.
    bool enabled = false;
    {
        std::lock_guard<RecursiveLock> guard(dataCollection_->lock);
        enabled = dataCollection_->serverEnabled;
    }
    if (!enabled) return false;
    std::lock_guard<RecursiveLock> guard(dataCollection_->lock);
    return dataCollection_->deviceId.has_value();
}

bool WorkoutEngine::reviewDue() const {
    // Without collection no review is due, even if the feedback flag is set.
    if (!collectionEnabled()) return false;
    std::lock_guard<RecursiveLock> guard(dataCollection_->lock);
    return dataCollection_->feedbackSheetServerEnabled;
}

// ---------------------------------------------------------------------------------------------
// Answers to the motion processor

int64_t WorkoutEngine::getCurrentSetNumber() { return session_.currentSetNumber(); }

// Read live from the session, unlike the posted notices, which carry a copy.
int64_t WorkoutEngine::getCurrentSetRepsCompleted() { return session_.currentSetRepsCompleted; }

// Every outcome of the motion permission continues from the main queue; a posted step keeps the
// engine alive until it has run, a pending prompt does not.
void WorkoutEngine::withMotionPermission(void (WorkoutEngine::*granted)(),
                                         void (WorkoutEngine::*failed)(PermissionError)) {
    auto self = shared_from_this();
    // An outcome known at once is still posted, not called directly. Neither member function runs
    // before withMotionPermission() has returned, so callers see the same order whether or not a
    // prompt was needed.
    auto postOutcome = [self, granted, failed](std::optional<PermissionError> error) {
        MainQueue::post([self, granted, failed, error] {
            if (error) {
                ((*self).*failed)(*error);
            } else {
                ((*self).*granted)();
            }
        });
    };
    // Only an undetermined status leads to a request. An authorized one continues with no error,
    // and each of the other three is turned into the error of the same name.
    switch (permissionManager_->checkHeadphoneMotionPermission()) {
        case PermissionStatus::notDetermined: {
            // The answer may take as long as the user does, so the request holds the engine
            // weakly; if the engine is gone by then, the answer is ignored.
            std::weak_ptr<WorkoutEngine> weak = self;
            permissionManager_->requestHeadphoneMotionPermission(
                [weak, granted, failed](MotionPermissionManager::PermissionResult result) {
                    auto engine = weak.lock();
                    if (!engine) return;
                    // From here the engine is held strongly again, and the step moves to the main
                    // queue whichever thread delivered the answer. A result that carries an error
                    // goes to failed, any other to granted.
                    MainQueue::post([engine, result, granted, failed] {
                        if (result.error) {
                            ((*engine).*failed)(*result.error);
                        } else {
                            ((*engine).*granted)();
                        }
                    });
                });
            break;
        }
        case PermissionStatus::authorized:
            postOutcome(std::nullopt);
            break;
        case PermissionStatus::denied:
            postOutcome(PermissionError::denied);
            break;
        case PermissionStatus::restricted:
            postOutcome(PermissionError::restricted);
            break;
        case PermissionStatus::notAvailable:
            postOutcome(PermissionError::notAvailable);
            break;
    }
}

}  // namespace orvex
