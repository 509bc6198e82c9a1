/*
 * Keeps the watch's workout configuration, its visible workout state and its HealthKit workout
 * session in step with the phone. Contexts, messages and remote session data arrive here, are
 * decoded, and change the state on the main queue; events, device details and logs go back through
 * WatchConnectivityManager or the link session. A configuration comes in either versioned, which
 * persists it and confirms it for the session, or plain, which is taken only while no workout is
 * in progress. The session pointer has its own mutex because it is read from several queues. In
 * host-provided mode the host app owns the workout session and none is created here.
 */
#include "OrvexConnectivity/Watch/WatchWorkoutSessionManager.hpp"

#include <utility>

#include "OrvexConnectivity/Watch/HeadlessRepDetectionController.hpp"
#include "OrvexConnectivity/Watch/LinkValues.hpp"
#include "OrvexConnectivity/Watch/WatchConnectivityManager.hpp"
#include "OrvexConnectivity/Watch/WatchWire.hpp"
#include "OrvexCore/Model/OrvexLogger.hpp"
#include "Platform/Devices/WatchDevice.hpp"
#include "Platform/Link/LinkSide.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/MainQueue.hpp"
#include "Platform/Runtime/NotificationCenter.hpp"
#include "Platform/Runtime/RuntimeDriver.hpp"
#include "Platform/Runtime/SharedInstances.hpp"
#include "Platform/Runtime/Task.hpp"

namespace orvex {

namespace {

// Rebuilds the configuration with the device type forced to watch, whatever the phone sent. The
// fields are passed one by one, so a field added to WorkoutConfig has to be added here or it is
// lost on every update.
WorkoutConfig onWatch(const WorkoutConfig& c) {
    return WorkoutConfig(c.workoutType, c.sets, c.reps, c.restTime, c.countdownDuration, c.autoReLift,
                         DeviceType::watch);
}

// Covers type, sets, reps and rest only. updateConfig compares two of these texts to decide
// whether to log a change, so a new countdown or autoReLift alone goes unlogged there but is still
// applied.
std::string summary(const std::optional<WorkoutConfig>& c) {
    if (!c) return "<nil>";
    return std::string(rawValue(c->workoutType)) + " " + std::to_string(c->sets) + "x" + std::to_string(c->reps) +
           " rest=" + std::to_string(c->restTime);
}

std::string shortSummary(const WorkoutConfig& c) {
    return std::string(rawValue(c.workoutType)) + " " + std::to_string(c.sets) + "x" + std::to_string(c.reps);
}

// Ready, completed and cancelled are the states in which a configuration or session mode may be
// replaced. Every other state, a pause or a rest included, counts as a workout in progress.
bool isIdle(const WorkoutState& s) {
    return s.is<WorkoutState::Ready>() || s.is<WorkoutState::Completed>() || s.is<WorkoutState::Cancelled>();
}

}  // namespace

std::string OrvexWatchSessionError::description() const {
    const std::string inner = state ? "state=" + std::to_string(rawValue(*state)) : std::string("no session");
    return "host HKWorkoutSession is not running (" + inner + ") — start it before a Orvex set";
}

// Binds the shared instance to the watch side's defaults and link session. Calling create()
// directly gives a separate manager over whatever stores are passed in.
std::shared_ptr<WatchWorkoutSessionManager> WatchWorkoutSessionManager::shared() {
    static SharedInstance<WatchWorkoutSessionManager> instance("WatchWorkoutSessionManager", [] {
        return create(userDefaults(LinkSide::watch), WatchSession::watchDefaultSession());
    });
    return instance.get();
}

std::shared_ptr<WatchWorkoutSessionManager> WatchWorkoutSessionManager::create(std::shared_ptr<UserDefaults> defaults,
                                                                             std::shared_ptr<WatchSession> session) {
    auto manager = std::make_shared<WatchWorkoutSessionManager>(Private{}, std::move(defaults), std::move(session));
    OrvexLogger::debug("WatchWorkoutSessionManager: Skipping WCSession setup - handled by WatchConnectivityManager");
    // Runs once make_shared has finished, so the object is already owned by a shared_ptr and
    // weak_from_this() would work for anything the load sets off.
    manager->loadPersistedConfig();
    return manager;
}

WatchWorkoutSessionManager::WatchWorkoutSessionManager(Private, std::shared_ptr<UserDefaults> defaults,
                                                       std::shared_ptr<WatchSession> session)
    : defaults_(std::move(defaults)),
      session_(std::move(session)),
      healthStore_(std::make_shared<HealthStore>(LinkSide::watch)) {}

// Hands out a shared_ptr copied under the lock, so the session stays alive for the caller even if
// another thread ends and releases it meanwhile.
std::shared_ptr<HealthWorkoutSession> WatchWorkoutSessionManager::currentWorkoutSession() const {
    std::lock_guard<std::mutex> guard(sessionMutex_);
    return workoutSession_;
}

void WatchWorkoutSessionManager::endWorkoutSession() {
    std::shared_ptr<HealthWorkoutSession> session;
    {
        std::lock_guard<std::mutex> guard(sessionMutex_);
        // Taking the pointer out under the lock means that of two concurrent callers only one gets
        // the session and ends it. end() runs after the lock is released, because a callback that
        // asks for currentWorkoutSession() would otherwise block on the same mutex.
        session = std::exchange(workoutSession_, nullptr);
    }
    if (session) session->end();
}

// Start-up --------------------------------------------------------------------------------------

void WatchWorkoutSessionManager::loadPersistedConfig() {
    // A configuration already held takes precedence over the stored one.
    if (config.get()) return;
    auto data = defaults_->data(lastVersionedConfigKey);
    if (!data) return;
    std::optional<VersionedConfig> stored;
    try {
        stored = VersionedConfig::decode(json::parse(std::string_view(reinterpret_cast<const char*>(data->data()), data->size())));
    } catch (const DecodingError&) {
        // Unreadable stored data is treated like none: the version stays as it was, so it cannot
        // make a later configuration from the phone look stale.
        return;
    }
    // Restoring the version along with the configuration lets applyVersionedConfig go on refusing
    // older ones after a restart. The configuration is not confirmed for a session here;
    // configWaitExpired falls back on it if the phone stays silent.
    configVersion_ = stored->version;
    config = onWatch(stored->config);
    hasReceivedConfig = true;
    OrvexLogger::info("WATCH loaded persisted config v" + std::to_string(stored->version) + ": " +
                      shortSummary(stored->config));
}

// A session, state or active flag left from before belongs to no workout the user can still see,
// so all three are cleared together.
void WatchWorkoutSessionManager::cleanupStaleSession() {
    if (currentWorkoutSession()) {
        OrvexLogger::debug("🔴 DEBUG WATCH: Cleaning up stale workout session on app launch");
        endWorkoutSession();
    }
    resetToReady();
    defaults_->removeObject(activeWorkoutKey);
    OrvexLogger::debug("🔴 DEBUG WATCH: Cleaned up stale workout state");
}

void WatchWorkoutSessionManager::loadInitialState() {
    // Has to come first: it puts the state back to ready, and updateConfig ignores a configuration
    // from the context unless the state is idle.
    cleanupStaleSession();
    const Json context = session_->receivedApplicationContext();
    if (link::droppedAsTooDeep(context, "Application context on startup")) return;
    const Json* stamp = json::findKey(context, "timestamp");
    // At startup only a context with a floating-point timestamp is applied; one without it is left
    // alone.
    if (stamp && stamp->is_number_float()) handleApplicationContext(context);
}

// Puts the visible workout state back to the start of a first set. The configuration, its version
// and the workout session are not touched, so callers end the session themselves when they need
// to.
void WatchWorkoutSessionManager::resetToReady() {
    // A countdown under way belongs to the workout being left.
    stopCountdown();
    resumingPausedSet_ = false;
    workoutState = WorkoutState::ready();
    currentSetRepsCompleted = 0;
    // Set numbers count from 1 while completedSets counts from 0, so a fresh workout shows set 1
    // with 0 sets done.
    currentSetNumber = 1;
    completedReps = std::vector<int64_t>{};
    completedSets = 0;
    restTimerState = std::nullopt;
}

// The count is capped at the target and never moves backwards. With a target of 10, a count of 12
// is stored as 10, and a late 8 then changes nothing. Without a configuration, or with a target of
// 0, there is no cap. Reading and writing happen in one main queue block, so two counts cannot
// interleave between the comparison and the assignment.
void WatchWorkoutSessionManager::applyRepCountFromDetector(int64_t count) {
    MainQueue::post(weakly(weak_from_this(), [count](WatchWorkoutSessionManager& self) {
        int64_t n = count;
        if (auto c = self.config.get(); c && c->reps > 0 && c->reps < count) n = c->reps;
        if (self.currentSetRepsCompleted.get() < n) self.currentSetRepsCompleted = n;
    }));
}

// Application contexts ---------------------------------------------------------------------------

void WatchWorkoutSessionManager::handleApplicationContextFromWatchConnectivity(const Json& context) {
    OrvexLogger::debug("🔴 DEBUG WATCH: WatchWorkoutSessionManager received app context: " + link::describe(context));
    handleApplicationContext(context);
}

// Tries three forms in order: an encoded configuration, a launch request, then loose workout keys.
// A configuration that fails to decode is logged and the later forms still get their turn; one
// that decodes ends the search.
void WatchWorkoutSessionManager::handleApplicationContext(const Json& context) {
    if (auto data = link::readData(context, "workoutConfig")) {
        OrvexLogger::debug("🔴 DEBUG WATCH: Found workout config in application context (fallback)");
        try {
            const WorkoutConfig decoded = WorkoutConfig::decode(
                json::parse(std::string_view(reinterpret_cast<const char*>(data->data()), data->size())));
            OrvexLogger::debug("🔴 DEBUG WATCH: Decoded workout config from application context: " +
                               displayName(decoded.workoutType));
            std::weak_ptr<WatchWorkoutSessionManager> weak = weak_from_this();
            // The order matters to listeners: the configuration is offered first, then the pending
            // flag is raised, then the notification goes out, so an observer that reads the flag
            // finds it set.
            MainQueue::post([weak, decoded] {
                if (auto self = weak.lock()) self->updateConfig(decoded);
                WatchConnectivityManager::shared()->hasPendingWorkout = true;
                NotificationCenter::defaultCenter()->post(WatchConnectivityManager::workoutRequestedNotification);
                OrvexLogger::debug("🔴 DEBUG WATCH: Posted notification to show Orvex UI from application context");
            });
            return;
        } catch (const DecodingError& error) {
            OrvexLogger::debug("🔴 DEBUG WATCH: Failed to decode workout config from application context: " +
                               error.description());
        }
    }
    if (link::readString(context, "action") == std::optional<std::string>("launchApp")) {
        // A launch request only plays a haptic; the state and configuration stay as they are.
        MainQueue::post([] { WatchDevice::current()->play(WatchHapticType::notification); });
        return;
    }
    const auto workout = link::readString(context, "workout");
    if (!workout) return;
    const auto type = fromRawValue<WorkoutType>(*workout);
    // A workout name that matches no known type drops the context, since the other values mean
    // nothing without a type.
    if (!type) return;
    // Copied because the block runs later on the main queue, when the caller's context may be
    // gone.
    const Json ctx = context;
    MainQueue::post(weakly(weak_from_this(), [ctx, t = *type](WatchWorkoutSessionManager& self) {
        const auto held = self.config.get();
        // Each missing value is taken from the configuration held, and from a fixed default only
        // if there is none. With 5 sets of 5 and 90 seconds' rest held, a context that gives just
        // reps = 8 yields 5 sets of 8 with 90 seconds' rest; with nothing held it yields 3 sets of
        // 8 with 60.
        const int64_t sets = link::readInt(ctx, "sets").value_or(held ? held->sets : 3);
        const int64_t reps = link::readInt(ctx, "reps").value_or(held ? held->reps : 10);
        const int64_t rest = link::readInt(ctx, "restTime").value_or(held ? held->restTime : 60);
        // The countdown is not read from the context, so it can only carry over or be 3.
        const int64_t countdown = held ? held->countdownDuration : 3;
        const bool autoReLift = link::readBool(ctx, "autoReLift").value_or(held ? held->autoReLift : true);
        self.updateConfig(WorkoutConfig(t, sets, reps, rest, countdown, autoReLift, DeviceType::watch));
    }));
}

// Phone messages ----------------------------------------------------------------------------------

void WatchWorkoutSessionManager::handleMessageFromWatchConnectivity(const Json& message) {
    OrvexLogger::debug("🔴 DEBUG WATCH: WatchWorkoutSessionManager received message: " + link::describe(message));
    handleMessageFromPhone(message);
}

// The common entry for messages from the link and from the remote workout session. Duplicates are
// dropped before the form is looked at, so the same message arriving by both routes acts once.
void WatchWorkoutSessionManager::handleMessageFromPhone(const Json& message) {
    OrvexLogger::debug("🔴 DEBUG WATCH: handleMessageFromPhone called with: " + link::describe(message));
    // A copy of a message already applied (the link repeats): a second "start" would drop the set.
    if (!firstPhoneMessage(message)) {
        OrvexLogger::debug("🔴 DEBUG WATCH: phone message already applied — ignoring the copy");
        return;
    }
    const auto form = wire::readPhoneMessage(message);
    if (const auto* flat = std::get_if<wire::FlatEvent>(&form)) {
        OrvexLogger::debug(flat->enveloped ? "🔴 DEBUG WATCH: Processing enveloped event message: " + flat->name
                                           : "🔴 DEBUG WATCH: Processing event-based message: " + flat->name);
        // Enveloped and flat events arrive here in the same shape, with the name under "event";
        // the enveloped flag affects the log line only.
        handleEventMessage(flat->event);
        return;
    }
    if (const auto* legacy = std::get_if<wire::LegacyConfig>(&form)) {
        OrvexLogger::debug("🔴 DEBUG WATCH: Processing workout config message");
        const auto type = fromRawValue<WorkoutType>(legacy->workout);
        if (!type) return;
        // State belongs to the main queue; this may run on the link's.
        MainQueue::post(weakly(weak_from_this(), [legacy = *legacy, t = *type](WatchWorkoutSessionManager& self) {
            const auto held = self.config.get();
            // The legacy form has no countdown or autoReLift, so both carry over from the
            // configuration held, or become 3 and true. It goes through updateConfig and is
            // therefore ignored during a workout.
            self.updateConfig(WorkoutConfig(t, legacy.sets, legacy.reps, legacy.restTime,
                                            held ? held->countdownDuration : 3, held ? held->autoReLift : true,
                                            DeviceType::watch));
        }));
        return;
    }
    OrvexLogger::debug("🔴 DEBUG WATCH: Unknown message format: " + link::describe(message));
    OrvexLogger::warning("Unknown message format from iPhone: " + link::describe(message));
}

void WatchWorkoutSessionManager::workoutSessionDidReceiveDataFromRemoteWorkoutSession(HealthWorkoutSession&,
                                                                                     const std::vector<Bytes>& data) {
    // Items are independent: one that cannot be parsed or is no dictionary is logged and skipped,
    // and those after it are still handled in order.
    for (const auto& item : data) {
        Json parsed;
        try {
            parsed = json::parse(std::string_view(reinterpret_cast<const char*>(item.data()), item.size()));
        } catch (const DecodingError& error) {
            OrvexLogger::error("Error decoding data from iPhone: " + error.description());
            continue;
        }
        if (!parsed.is_object()) {
            OrvexLogger::warning(std::string("Skipping data from iPhone that is no dictionary: ") + json::typeName(parsed));
            continue;
        }
        handleMessageFromPhone(parsed);
    }
}

// Configuration -------------------------------------------------------------------------------------

void WatchWorkoutSessionManager::applyVersionedConfig(int64_t version, const WorkoutConfig& newConfig) {
    // Callers off the main queue are the link's delegate queue and the health queue: serial queues.
    if (QueueBackend::currentQueueId() != 0) {
        // Reposts the same call to the main queue, where the queue check passes and the rest runs.
        // The version comparison and update below therefore need no lock.
        MainQueue::post(weakly(weak_from_this(), [version, newConfig](WatchWorkoutSessionManager& self) {
            self.applyVersionedConfig(version, newConfig);
        }));
        return;
    }
    // Versions are the phone's milliseconds since 1970: one far beyond the watch's own clock is
    // malformed, and kept it would make every later configuration look stale.
    const int64_t nowMs = static_cast<int64_t>(Clock::now().timeIntervalSince1970() * 1000.0);
    if (version > nowMs + kMaxConfigVersionLeadMs) {
        OrvexLogger::warning("WATCH refusing config v" + std::to_string(version) +
                             " — more than a day ahead of the watch's clock");
        return;
    }
    // Only a strictly older version is refused. With version 5 held, 4 is ignored, 6 is applied,
    // and 5 is applied again, so a repeated send can still confirm the configuration for a new
    // session.
    if (version < configVersion_) {
        OrvexLogger::info("WATCH ignoring stale config v" + std::to_string(version) + " (have v" +
                          std::to_string(configVersion_) + ")");
        return;
    }
    const auto held = config.get();
    // Has to be computed before configVersion_ is overwritten, or the version comparison would
    // always find them equal. It only decides whether the phone gets a log line; the configuration
    // is applied either way.
    const bool changed = !held || held->workoutType != newConfig.workoutType || held->sets != newConfig.sets ||
                         held->reps != newConfig.reps || version != configVersion_;
    configVersion_ = version;
    const WorkoutConfig applied = onWatch(newConfig);
    // Unlike updateConfig, this neither checks for a workout in progress nor resets the workout
    // state or ends the session, so a versioned configuration can change the targets of a running
    // workout.
    config = applied;
    hasReceivedConfig = true;
    persistVersionedConfig(version, applied);
    if (changed) logToPhone("config", "applied v" + std::to_string(version) + ": " + shortSummary(applied));
    OrvexLogger::info("WATCH applied config v" + std::to_string(version) + ": " + shortSummary(applied));
    // Comes last because it may start the deferred detector, which should find the new
    // configuration already in place.
    confirmConfigForSession();
}

// Stores version and configuration as one JSON value, in the form loadPersistedConfig decodes, so
// the two cannot drift apart.
void WatchWorkoutSessionManager::persistVersionedConfig(int64_t version, const WorkoutConfig& applied) {
    const std::string text = json::dump(Json(VersionedConfig(version, applied)));
    defaults_->setData(lastVersionedConfigKey, Bytes(text.begin(), text.end()));
}

// Takes a configuration without a version: configVersion_ and the stored copy stay as they are,
// and the wait for a confirmed configuration is not ended. While a workout is in progress the call
// is logged and has no other effect.
void WatchWorkoutSessionManager::updateConfig(const WorkoutConfig& newConfig) {
    const WorkoutState state = workoutState.get();
    if (!isIdle(state)) {
        OrvexLogger::info("Ignoring updateConfig — workout in progress (state=" + state.description() + ")");
        return;
    }
    if (currentWorkoutSession()) {
        OrvexLogger::debug("🔴 DEBUG WATCH: Ending existing workout session before creating new one");
        // A session still open while the state is idle belongs to an earlier workout, so it is
        // ended before the new configuration takes over.
        endWorkoutSession();
    }
    const WorkoutConfig applied = onWatch(newConfig);
    const auto held = config.get();
    if (summary(held) != summary(applied)) {
        OrvexLogger::info("WATCH updateConfig: " + summary(held) + " → " + summary(applied));
    }
    config = applied;
    hasReceivedConfig = true;
    OrvexLogger::info("Updated Watch workout config: " + displayName(applied.workoutType) + " - " +
                      std::to_string(applied.sets) + "x" + std::to_string(applied.reps));
    // Also leads a completed or cancelled workout back to ready, so the new configuration starts
    // at set 1.
    resetToReady();
    OrvexLogger::debug("🔴 DEBUG WATCH: Config received, waiting for user to tap Start (zolt04 pattern)");
}

// Ends the wait for a configuration, whether the phone delivered one or the wait fell back on the
// one held.
void WatchWorkoutSessionManager::confirmConfigForSession() {
    configWaitTimeout_.cancel();
    configWaitTimeout_ = DelayedTask();
    configConfirmedForSession_ = true;
    if (pendingDetectorStart_) {
        // Cleared before the start, so a second confirmation for the same session does not start
        // motion capture again.
        pendingDetectorStart_ = false;
        OrvexLogger::info("WATCH config confirmed — starting deferred detector");
        WatchConnectivityManager::shared()->startMotionCapture();
    }
}

// Puts the wait back to its beginning, so the next session needs a confirmation of its own and has
// the full number of requests available.
void WatchWorkoutSessionManager::clearConfigConfirmation() {
    configConfirmedForSession_ = false;
    pendingDetectorStart_ = false;
    configRequestAttempts_ = 0;
}

void WatchWorkoutSessionManager::scheduleConfigWait(double seconds) {
    // Cancelling first keeps at most one wait pending, so a rescheduled wait cannot expire twice
    // and use up two attempts.
    configWaitTimeout_.cancel();
    configWaitTimeout_ = MainQueue::postAfter(
        seconds, weakly(weak_from_this(), [](WatchWorkoutSessionManager& self) { self.configWaitExpired(); }));
}

// Runs when a wait ends without confirmation. A configuration already held, perhaps restored from
// storage, is good enough and is confirmed. Without one the phone is asked and a new wait of 2
// seconds begins; were the limit 3, the fourth expiry would send nothing and only warn. A deferred
// detector start stays pending then, and a later versioned configuration releases it through
// confirmConfigForSession.
void WatchWorkoutSessionManager::configWaitExpired() {
    if (configConfirmedForSession_) return;
    if (config.get()) {
        OrvexLogger::info("WATCH config wait done — using last-known-good config");
        confirmConfigForSession();
        return;
    }
    if (configRequestAttempts_ < maxConfigRequestAttempts) {
        configRequestAttempts_ += 1;
        OrvexLogger::warning("WATCH no config yet — requesting from phone (attempt " +
                             std::to_string(configRequestAttempts_) + "/" + std::to_string(maxConfigRequestAttempts) +
                             ")");
        WatchConnectivityManager::shared()->sendSimpleEvent("requestConfig", Json::object());
        scheduleConfigWait(2.0);
        return;
    }
    OrvexLogger::warning("WATCH config still missing after " + std::to_string(maxConfigRequestAttempts) +
                         " requests — detector blocked until phone connects");
}

// Session modes and the workout session ------------------------------------------------------------

void WatchWorkoutSessionManager::configureSessionMode(OrvexWatchSessionMode mode) {
    const WorkoutState state = workoutState.get();
    if (!isIdle(state)) {
        OrvexLogger::warning("configureSessionMode ignored — workout in progress (state=" + state.description() + ")");
        return;
    }
    // In host-provided mode the host's session is the one that counts, so a session created here
    // is ended before the mode switches.
    if (mode.isHostProvided() && currentWorkoutSession()) {
        OrvexLogger::warning("configureSessionMode(.hostProvided) with a live SDK session — ending it");
        endWorkoutSession();
    }
    sessionMode_ = std::move(mode);
    // Reads the member, since mode has been moved from.
    OrvexLogger::info("WATCH session mode = " + sessionMode_.token());
}

// The host app forwards its own session's transitions here, as this class is not the delegate of
// that session. In the other mode the call is ignored, so a stray one cannot end a set of a
// session created here.
void WatchWorkoutSessionManager::hostWorkoutSession(HealthWorkoutSession&, HealthWorkoutSessionState toState,
                                                    HealthWorkoutSessionState fromState) {
    if (!sessionMode_.isHostProvided()) {
        OrvexLogger::warning("hostWorkoutSession(didChangeTo:) called in sdkOwned mode — ignoring");
        return;
    }
    OrvexLogger::debug("🔴 DEBUG WATCH: host session state " + std::to_string(rawValue(fromState)) + " → " +
                       std::to_string(rawValue(toState)));
    switch (toState) {
        case HealthWorkoutSessionState::paused:
            handleSessionPaused();
            break;
        case HealthWorkoutSessionState::ended:
            HeadlessRepDetectionController::shared()->hostSessionDidEnd();
            handleSessionEnded();
            break;
        case HealthWorkoutSessionState::running:
            // No bracket yet: the host's session also carries its regular workouts, so the
            // bracket opens with the first headless set.
            break;
        default:
            break;
    }
}

// Closes the set under way. The workout state and the active flag are left alone here, because a
// paused session may run on.
void WatchWorkoutSessionManager::handleSessionPaused() {
    OrvexLogger::connectivity("Workout session paused");
    OrvexLogger::debug("🔴 DEBUG WATCH: HealthKit session paused - opening 12s rest window for any active set");
    WatchConnectivityManager::shared()->endSetAndTransferCSV(false);
}

void WatchWorkoutSessionManager::handleSessionEnded() {
    OrvexLogger::connectivity("Workout session ended");
    OrvexLogger::debug("🔴 DEBUG WATCH: HealthKit session ended - opening 12s rest window for any active set");
    WatchConnectivityManager::shared()->endSetAndTransferCSV(false);
    OrvexLogger::debug("🔴 DEBUG WATCH: Clearing UserDefaults active workout flag");
    defaults_->removeObject(activeWorkoutKey);
    // Posted because the workout state belongs to the main queue, while session transitions may
    // arrive on another.
    MainQueue::post(weakly(weak_from_this(), [](WatchWorkoutSessionManager& self) { self.safetyNetAfterSessionEnded(); }));
}

// Covers a session that ended although no workoutEnded event came through. An idle state is kept,
// so a cancelled workout is not turned into a completed one.
void WatchWorkoutSessionManager::safetyNetAfterSessionEnded() {
    const WorkoutState state = workoutState.get();
    if (isIdle(state)) return;
    OrvexLogger::info("⚠️ HK .ended fired with state=" + state.description() +
                      " — forcing .completed (safety net for missed workoutEnded)");
    stopCountdown();
    workoutState = WorkoutState::completed();
    stopRestTimer();
}

// Returns nothing, so a caller that must know whether a session came up checks
// currentWorkoutSession() afterwards, as startHeadlessOwnedSession does. In host-provided mode it
// only logs.
void WatchWorkoutSessionManager::startWorkoutSession() {
    if (sessionMode_.isHostProvided()) {
        OrvexLogger::info("WATCH host-session mode — not creating an HKWorkoutSession");
        logToPhone("HK", "host-session mode — no SDK HKWorkoutSession, no mirror");
        return;
    }
    OrvexLogger::debug("🔴 DEBUG WATCH: startWorkoutSession() called (zolt04 pattern)");
    const HealthWorkoutConfiguration configuration{HealthWorkoutActivityType::functionalStrengthTraining,
                                                   HealthWorkoutLocationType::indoor};
    OrvexLogger::debug("🔴 DEBUG WATCH: Creating and immediately activating HKWorkoutSession (zolt04 pattern)");
    auto created = HealthWorkoutSession::create(healthStore_, configuration);
    // Leaves before workoutSession_ is assigned, so a failed creation does not replace the
    // pointer.
    if (!created.session) {
        const std::string error = created.error ? created.error->localizedDescription() : std::string("Unknown");
        OrvexLogger::debug("🔴 DEBUG WATCH: Error starting workout session: " + error);
        OrvexLogger::error("Error starting workout session: " + error);
        logToPhone("HK", "HKWorkoutSession init FAILED: " + error);
        return;
    }
    auto session = created.session;
    {
        std::lock_guard<std::mutex> guard(sessionMutex_);
        // Stored before the delegate is set and the activity starts, so a transition reported
        // during the start already finds the session through currentWorkoutSession().
        workoutSession_ = session;
    }
    // The manager holds the session strongly, so the delegate is passed as a weak pointer; a
    // strong one kept by the session would form a cycle.
    session->setDelegate(weak_from_this());
    OrvexLogger::debug("🔴 DEBUG WATCH: Starting activity and mirroring immediately (zolt04 pattern)");
    session->startActivity(Clock::now());
    logToPhone("HK", "startActivity called, calling startMirroringToCompanionDevice");
    std::weak_ptr<WatchWorkoutSessionManager> weak = weak_from_this();
    // The answer may come after the manager is gone, hence the weak pointer. A failure to mirror
    // is only logged; the workout session itself goes on.
    session->startMirroringToCompanionDevice([weak](bool success, const std::optional<HealthError>& error) {
        if (success) {
            OrvexLogger::debug("🔴 DEBUG WATCH: Successfully started mirroring to iPhone (zolt04 pattern)");
            if (auto self = weak.lock()) self->logToPhone("HK", "startMirroringToCompanionDevice success");
            return;
        }
        const std::string text = error ? error->localizedDescription() : std::string("Unknown");
        OrvexLogger::debug("🔴 DEBUG WATCH: Failed to start mirroring: " + text);
        if (auto self = weak.lock()) self->logToPhone("HK", "startMirroringToCompanionDevice FAILED: " + text);
    });
}

// Headless detection in the kit's own session ----------------------------------------------------

void WatchWorkoutSessionManager::startHeadlessOwnedSession() {
    // All preconditions are checked before anything changes, so a refused start leaves the manager
    // as it was. Neither a regular workout nor a second headless session may be under way.
    if (sessionMode_.isHostProvided()) throw OrvexRepDetectionError::wrongSessionMode();
    if (!isIdle(workoutState.get())) throw OrvexRepDetectionError::detectionAlreadyActive();
    if (headlessOwnedSession_ || currentWorkoutSession()) throw OrvexRepDetectionError::detectionAlreadyActive();
    // Set before the session starts: its running transition must already see it.
    headlessOwnedSession_ = true;
    startWorkoutSession();
    // The start reports no error itself, so a missing session is the sign of failure. The flag is
    // taken back before throwing, otherwise every later start would be refused as already active.
    if (!currentWorkoutSession()) {
        headlessOwnedSession_ = false;
        throw OrvexRepDetectionError::headlessWorkoutNotStarted();
    }
    // Remembers which session was the headless one. The flag is already cleared when
    // endHeadlessOwnedSession ends the session, so its final transition can only be recognised by
    // this pointer.
    headlessSession_ = currentWorkoutSession();
    logToPhone("headless", "SDK-owned headless workout session started");
}

void WatchWorkoutSessionManager::endHeadlessOwnedSession(bool save) {
    // The atomic exchange makes the call repeatable: only the caller that finds the flag set goes
    // on to end the session.
    if (!headlessOwnedSession_.exchange(false)) return;
    logToPhone("headless", std::string("SDK-owned headless workout session ending (save=") + (save ? "true" : "false") +
                               ")");
    // The session only: a headless session has no workout to finish or report.
    endWorkoutSession();
}

// Returns false while a headless session runs, and the regular start has to be given up then.
// Otherwise it first closes any detection still open in the host's session, so the two do not
// overlap.
bool WatchWorkoutSessionManager::prepareRegularWorkoutStart() {
    if (headlessOwnedSession_) {
        OrvexLogger::warning("startWorkout refused — an SDK-owned headless session is running");
        return false;
    }
    HeadlessRepDetectionController::shared()->hostSessionDidEnd();
    return true;
}

// Returns true when the transition belonged to the headless session and has been dealt with, false
// when regular handling should take it.
bool WatchWorkoutSessionManager::handleHeadlessOwnedSessionChange(HealthWorkoutSessionState toState,
                                                                  const HealthWorkoutSession* session) {
    const auto headless = headlessSession_.lock();
    // Matches by flag or by identity. The flag covers transitions during the start, before
    // headlessSession_ is set; the pointer covers the end, after the flag is cleared. The null
    // check on session keeps two null pointers from counting as a match.
    if (!headlessOwnedSession_ && !(session && headless.get() == session)) return false;
    if (toState == HealthWorkoutSessionState::running) {
        sendWatchInfoToPhone();
    } else if (toState == HealthWorkoutSessionState::ended) {
        HeadlessRepDetectionController::shared()->hostSessionDidEnd();
        // Both marks are cleared at the end, so the transitions of a later regular session are not
        // taken for headless ones.
        headlessOwnedSession_ = false;
        headlessSession_.reset();
        defaults_->removeObject(activeWorkoutKey);
    }
    return true;
}

// Senders ---------------------------------------------------------------------------------------------

void WatchWorkoutSessionManager::sendEventToPhone(const std::string& event, std::optional<int64_t> rep,
                                                  const Json& payload) {
    // A payload that is no object counts as empty. An explicit rep replaces one in the payload:
    // rep 3 with {"rep": 2} sends 3.
    Json body = payload.is_object() ? payload : Json::object();
    if (rep) body["rep"] = *rep;
    Json envelope = wire::eventEnvelope(event, std::move(body));
    WatchConnectivityManager::shared()->sendEnvelopeLater(std::move(envelope));
}

void WatchWorkoutSessionManager::sendEventToPhone(const std::string& event, const Json& payload) {
    sendEventToPhone(event, std::nullopt, payload);
}

// Reads the device details anew on each call and queues them like an event, though under the type
// "watchInfo", which carries no event name.
void WatchWorkoutSessionManager::sendWatchInfoToPhone() {
    auto device = WatchDevice::current();
    Json envelope = wire::watchInfoEnvelope(device->name(), device->model(), device->systemVersion());
    WatchConnectivityManager::shared()->sendEnvelopeLater(std::move(envelope));
}

// The local log line is always written. The copy for the phone goes out only if the session is
// activated and the phone reachable at that moment; otherwise it is dropped, not queued.
void WatchWorkoutSessionManager::logToPhone(const std::string& tag, const std::string& msg) {
    OrvexLogger::debug("🟡 WATCH LOG [" + tag + "]: " + msg);
    Json envelope = wire::eventEnvelope("watchLog", Json{{"tag", tag}, {"msg", msg}});
    if (session_->activationState() == WatchSessionActivationState::activated && session_->isReachable()) {
        // Stamped here because the envelope goes straight to the link session instead of through
        // sendEnvelopeLater.
        wire::stampMessageId(envelope);
        session_->sendMessage(envelope, nullptr, nullptr);
    }
}

}  // namespace orvex
