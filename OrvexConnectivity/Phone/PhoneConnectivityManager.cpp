/*
 * Runs the phone's end of the link to the watch: it sends workout commands and configurations, and
 * turns what the watch sends into calls of the host's handlers. Outbound events prefer a running
 * mirrored workout session and fall back to the watch session, while configurations go out as
 * application context. Inbound dictionaries and bytes meet in receive, which drops repeated ids
 * and passes events to dispatch; files take a path of their own. Handlers run later, on the main
 * queue. One mutex guards the shared state and is released before handlers or sends run.
 */
#include "OrvexConnectivity/Phone/PhoneConnectivityManager.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "OrvexConnectivity/Phone/ConfigVersionSource.hpp"
#include "OrvexConnectivity/Watch/LinkValues.hpp"
#include "OrvexConnectivity/Watch/WatchWire.hpp"
#include "OrvexCore/Model/OrvexLogger.hpp"
#include "OrvexCore/Status/WatchStatusManager.hpp"
#include "OrvexCore/HostAPI/OrvexHeadlessWire.hpp"
#include "OrvexCore/HostAPI/OrvexSDK.hpp"
#include "Platform/Devices/AppBundle.hpp"
#include "Platform/Foundation/Files.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/MainQueue.hpp"
#include "Platform/Runtime/SharedInstances.hpp"
#include "Platform/Runtime/Task.hpp"

namespace orvex {

namespace {

// Ids remembered for duplicate detection; far more than a workout sends in the time a
// retried copy can take to arrive.
constexpr std::size_t kRememberedIds = 4096;

// Confirms receipt, not success: it goes back as well when the message was a copy that was ignored
// or was not recognised.
const Json kReceivedReply = Json{{"status", "received"}};

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

}  // namespace

std::shared_ptr<PhoneConnectivityManager> PhoneConnectivityManager::shared() {
    static SharedInstance<PhoneConnectivityManager> instance("PhoneConnectivityManager", [] {
        return create(WatchSession::defaultSession(), std::make_shared<HealthStore>(LinkSide::phone));
    });
    return instance.get();
}

// Wiring happens here and not in the constructor because the delegate is handed over as a
// shared_ptr, which exists only once make_shared has returned; weak_from_this, used by the posted
// tasks, needs that owner too. The delegate is set before activate so that the outcome of the
// activation has a receiver.
std::shared_ptr<PhoneConnectivityManager> PhoneConnectivityManager::create(std::shared_ptr<WatchSession> session,
                                                                           std::shared_ptr<HealthStore> healthStore) {
    auto manager = std::make_shared<PhoneConnectivityManager>(Private{}, std::move(session), std::move(healthStore));
    manager->session_->setDelegate(manager, "PhoneConnectivityManager");
    manager->session_->activate();
    return manager;
}

PhoneConnectivityManager::PhoneConnectivityManager(Private, std::shared_ptr<WatchSession> session,
                                                   std::shared_ptr<HealthStore> healthStore)
    : session_(std::move(session)), healthStore_(std::move(healthStore)) {}

std::optional<VersionedConfig> PhoneConnectivityManager::lastSentConfig() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return lastSent_;
}

// Returns a shared_ptr copied under the lock, so a caller can go on using the session even if
// cleanupStaleSession or the session's end clears mirrored_ meanwhile. Callers must not hold
// mutex_.
std::shared_ptr<HealthWorkoutSession> PhoneConnectivityManager::mirroredSession() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return mirrored_;
}

// Posts a call of the handler in slot to the main queue. The values are copied into the task, but
// the slot is captured by reference, so it must be a member of this manager. The handler is looked
// up when the task runs: one set or replaced after posting is the one called, and an empty slot
// does nothing.
template <class... Args, class... Values>
void PhoneConnectivityManager::fire(const PhoneHandlerSlot<Args...>& slot, Values... values) {
    MainQueue::post(weakly(weak_from_this(), [&slot, values...](PhoneConnectivityManager&) {
        if (auto handler = slot.get(); handler && *handler) (*handler)(values...);
    }));
}

// Commands ------------------------------------------------------------------------------------------

void PhoneConnectivityManager::startWorkoutOnWatch(const WorkoutConfig& config, Completion completion) {
    // Failures are posted, not called in place, so the completion runs on the main queue like the
    // ready and timeout outcomes do.
    auto fail = [&](PhoneLinkFailure failure) {
        MainQueue::post([completion, failure] {
            if (completion) completion(failure);
        });
    };
    // Installation is checked before reachability, so a missing app is reported as missing and not
    // merely as unreachable.
    if (!session_->isWatchAppInstalled()) {
        fail({WatchLaunchError{WatchLaunchError::Reason::watchAppNotInstalled}});
        return;
    }
    if (!session_->isReachable()) {
        fail({WatchLaunchError{WatchLaunchError::Reason::watchNotReachable}});
        return;
    }
    // The configuration is pushed before the activation check below. It is therefore recorded as
    // the last one sent even when the start then fails with sessionNotActivated, and a later
    // "requestConfig" from the watch is answered with it.
    const VersionedConfig versioned(ConfigVersionSource::shared()->nextVersion(), config);
    sendVersionedConfigToWatch(versioned);
    if (session_->activationState() != WatchSessionActivationState::activated) {
        fail({LinkError{LinkError::Code::sessionNotActivated}});
        return;
    }
    OrvexLogger::debug("🔴 DEBUG PHONE: Starting workout on Watch with config v" + std::to_string(versioned.version));
    {
        // The per-workout state must be cleared before the start goes out. If completedSet_ were
        // still 3 from the previous workout, the watch's counts for sets 1 to 3 of the new one
        // would be ignored as belonging to completed sets.
        std::lock_guard<std::mutex> guard(mutex_);
        newWorkoutFromPhone();
    }
    sendTyped(WatchMessage{WatchMessage::WorkoutStarted{config}});
    awaitReady(std::move(completion));
}

// Uses the same gate and the same wait as startWorkoutOnWatch, but pushes no configuration and
// leaves the per-workout state alone, so it can be called without disturbing what is recorded
// about the current workout.
void PhoneConnectivityManager::launchWatchApp(Completion completion) {
    if (!session_->isWatchAppInstalled() || !session_->isReachable()) {
        const auto reason = session_->isWatchAppInstalled() ? WatchLaunchError::Reason::watchNotReachable
                                                            : WatchLaunchError::Reason::watchAppNotInstalled;
        MainQueue::post([completion, reason] {
            if (completion) completion(PhoneLinkFailure{WatchLaunchError{reason}});
        });
        return;
    }
    sendTyped(WatchMessage{WatchMessage::LaunchWatchUI{}});
    awaitReady(std::move(completion));
}

void PhoneConnectivityManager::awaitReady(Completion completion) {
    std::lock_guard<std::mutex> guard(mutex_);
    // A newer launch restarts the wait; the one answer of the watch completes every launch.
    readyTimeout_.cancel();
    // An empty completion is stored too and skipped when the list is worked off. With launches at
    // 0 s and 3 s, the timer of the first is cancelled and both wait the full readyTimeout counted
    // from 3 s.
    pendingReady_.push_back(std::move(completion));
    readyTimeout_ = MainQueue::postAfter(readyTimeout, weakly(weak_from_this(), [](PhoneConnectivityManager& self) {
        std::vector<Completion> expired;
        {
            std::lock_guard<std::mutex> guard(self.mutex_);
            // The list is taken under the lock and called after it. A completion may start another
            // launch, which locks mutex_ again in awaitReady; calling it with the lock held would
            // deadlock, as std::mutex is not recursive.
            expired = std::exchange(self.pendingReady_, {});
        }
        // An empty list means that the ready signal or cleanupStaleSession took the completions
        // first, so there is nothing to report.
        if (expired.empty()) return;
        OrvexLogger::warning("🔴 DEBUG PHONE: Watch did not answer with watchReady in time");
        for (const auto& c : expired) {
            if (c) c(PhoneLinkFailure{WatchLaunchError{WatchLaunchError::Reason::noReadySignal}});
        }
    }));
}

// Answers the waiting launches with success, which is nullopt. The ready signal, the timeout and
// the cleanup each swap the list for an empty one under the lock, so a completion is called once,
// by whichever of them gets there first. A ready signal with nobody waiting changes nothing.
void PhoneConnectivityManager::readyArrived() {
    MainQueue::post(weakly(weak_from_this(), [](PhoneConnectivityManager& self) {
        std::vector<Completion> ready;
        {
            std::lock_guard<std::mutex> guard(self.mutex_);
            self.readyTimeout_.cancel();
            ready = std::exchange(self.pendingReady_, {});
        }
        for (const auto& c : ready) {
            if (c) c(std::nullopt);
        }
    }));
}

// Sends an event by the best carrier at hand and records on the way what later decides whether
// watch events are stale. The work is done on a copy, so the caller's message gets no id or time
// stamp. A message that is not an object skips the stamping and the bookkeeping but is still sent.
void PhoneConnectivityManager::sendRawMessage(const Json& original) {
    Json message = original;
    if (message.is_object()) {
        // The watch applies each id once, whichever carrier or copy brings it.
        wire::stampMessageId(message);
        const auto name = link::readString(message, "event");
        // Covers the bookkeeping only and must be released before mirroredSession below, which
        // locks the same mutex.
        std::lock_guard<std::mutex> guard(mutex_);
        if (name == std::optional<std::string>("pauseLift") || name == std::optional<std::string>("resumeLift")) {
            // The engine's answer to the watch's own pause keeps the watch's time, so the watch
            // can tell it from a pause decided on the phone after the watch lifted again.
            const bool answer = name == std::optional<std::string>("pauseLift") && watchPauseStamp_;
            // The exchange uses the watch's time up: the first "pauseLift" after a watch pause
            // carries it, and the next one takes the phone's clock again. A "resumeLift" takes the
            // phone's clock in either case.
            const double decidedAt = answer ? *std::exchange(watchPauseStamp_, std::nullopt)
                                            : Clock::now().timeIntervalSince1970();
            if (!json::findKey(message, wire::kDecidedAtKey)) message[wire::kDecidedAtKey] = decidedAt;
            // The stamp must not move back. If the phone lifted at 105.0 and then answers a watch
            // pause decided at 100.0, it stays at 105.0, and watch events decided before that are
            // still refused by liftEventIsCurrent.
            lastLiftStamp_ = lastLiftStamp_ ? std::max(*lastLiftStamp_, decidedAt) : decidedAt;
        }
        if (name == std::optional<std::string>("setCompleted")) {
            // Taking the maximum keeps a finished set finished: "setCompleted" for set 2 followed
            // by one for set 1 leaves 2. setIsCompleted compares the watch's late counts with this
            // number.
            if (const auto set = link::readInt(message, "set")) completedSet_ = std::max(completedSet_, *set);
        } else if (link::readString(message, "type") == std::optional<std::string>("event")) {
            // The watch names an enveloped event by "eventType" before "event".
            const Json* payload = json::findKey(message, "payload");
            std::optional<std::string> started;
            if (payload) started = link::readString(*payload, "eventType");
            if (payload && !started) started = link::readString(*payload, "event");
            // A start sent as an enveloped event opens a new workout just as startWorkoutOnWatch
            // does. The lock taken above is still held, as newWorkoutFromPhone requires.
            if (started == std::optional<std::string>("workoutStarted")) newWorkoutFromPhone();
        }
    }
    auto mirrored = mirroredSession();
    // The fallback may run long after this method has returned, from the callback of a failed
    // mirrored send. It therefore owns a copy of the message and holds the watch session weakly,
    // so that a pending send does not keep the session alive.
    auto viaMessage = [weakSession = std::weak_ptr<WatchSession>(session_), message] {
        auto session = weakSession.lock();
        if (!session) return;
        // Reachability is read when the fallback runs, not when the message was handed in. An
        // unreachable watch means the message is dropped with a log line; it is queued as user
        // info only after a send that was tried and failed.
        if (!session->isReachable()) {
            OrvexLogger::debug("🔴 DEBUG PHONE: Watch not reachable — message dropped: " + link::describe(message));
            return;
        }
        // A message that may not have arrived is queued as user info as well: the watch
        // applies each id once, so a copy of one that did arrive changes nothing.
        session->sendMessage(message, nullptr, [weakSession, message](const LinkError& error) {
            OrvexLogger::debug("🔴 DEBUG PHONE: Failed to send message to Watch: " + error.localizedDescription() +
                               " — queueing via transferUserInfo");
            if (auto s = weakSession.lock()) s->transferUserInfo(message);
        });
    };
    if (mirrored && mirrored->state() == HealthWorkoutSessionState::running) {
        // Text that cannot be serialised skips the mirrored session and goes on to viaMessage
        // below.
        if (auto text = wire::serialize(message)) {
            mirrored->sendDataToRemoteWorkoutSession(
                bytesOf(*text), [viaMessage](bool success, const std::optional<HealthError>& error) {
                    if (success) return;
                    OrvexLogger::debug("🔴 DEBUG PHONE: Mirrored session send failed, using WatchConnectivity: " +
                                       (error ? error->localizedDescription() : std::string("Unknown")));
                    viaMessage();
                });
            // Once the mirrored session has the message, its callback decides about the fallback.
            // Going on from here would send a second copy each time.
            return;
        }
    }
    viaMessage();
}

// Sends a typed message through the watch session only; unlike sendRawMessage it does not try the
// mirrored session and stamps no id here. When the watch is unreachable the message is dropped,
// not queued, so callers that need an answer rely on awaitReady and its timeout.
void PhoneConnectivityManager::sendTyped(const WatchMessage& message) {
    if (!session_->isReachable()) {
        OrvexLogger::debug("🔴 DEBUG PHONE: Watch not reachable — " + message.caseName() + " dropped");
        return;
    }
    const Bytes data = message.encoded();
    Json queued;
    // The message goes out as bytes, but transferUserInfo takes a dictionary, so the bytes are
    // parsed back in advance for the fallback. If that fails, the exception is swallowed, queued
    // stays without an object, and the check in the error callback leaves the queueing out.
    try {
        queued = json::parse(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    } catch (const DecodingError&) {
    }
    // Like an event, a typed message that may not have arrived is queued as user info too.
    session_->sendMessageData(data, nullptr, [weakSession = std::weak_ptr<WatchSession>(session_), queued,
                                              name = message.caseName()](const LinkError& error) {
        OrvexLogger::debug("🔴 DEBUG PHONE: Failed to send " + name + " to Watch: " + error.localizedDescription() +
                           " — queueing via transferUserInfo");
        auto session = weakSession.lock();
        if (session && queued.is_object()) session->transferUserInfo(queued);
    });
}

// Call with mutex_ held; it does not lock by itself. Afterwards set 1 counts as open again, and
// the first rest change is accepted whatever its time. lastLiftStamp_ is deliberately not among
// the fields cleared: a pause or lift decided before the last known one remains stale across a
// start.
void PhoneConnectivityManager::newWorkoutFromPhone() {
    completedSet_ = 0;
    lastRestStamp_.reset();
    // The phone's own start: a lifting from now on is this workout's.
    watchStartApplied_ = false;
    liftingBeforeStart_.reset();
}

// Takes the lock itself, unlike newWorkoutFromPhone, so it must be called without it. With
// watchStartApplied_ false again, a "lifting" that overtakes the next watch start is kept for that
// start, while one kept from the workout just ended is thrown away.
void PhoneConnectivityManager::workoutOver() {
    std::lock_guard<std::mutex> guard(mutex_);
    watchStartApplied_ = false;
    liftingBeforeStart_.reset();
}

// Announces the end in two forms: as a typed message through the watch session, and as an event
// that can also travel by the mirrored session. The "result" key is left out when there is no
// result.
void PhoneConnectivityManager::endWorkoutOnWatch(const std::optional<WorkoutResult>& result) {
    workoutOver();
    sendTyped(WatchMessage{WatchMessage::WorkoutEnded{result}});
    Json event = Json{{"event", "workoutEnded"}};
    if (result) event["result"] = Json(*result);
    sendRawMessage(event);
}

void PhoneConnectivityManager::updateRestTimer(int64_t remaining, int64_t total) {
    sendTyped(WatchMessage{WatchMessage::RestTimerUpdate{remaining, total}});
}

// Pushes a configuration as application context and remembers it as the last one sent; without a
// value it does nothing. If v5 has gone out and v4 comes late, v5 is sent again under a fresh time
// stamp. An equal version passes as it is, which is how "requestConfig" gets the same one
// repeated.
void PhoneConnectivityManager::sendVersionedConfigToWatch(const std::optional<VersionedConfig>& versioned) {
    if (!versioned) return;
    Json context = Json::object();
    VersionedConfig pushed = *versioned;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // A push that was copied before a newer one went out (a launch that completed late)
        // must not take the watch back: the context holds only the latest value, and the
        // watch refuses the older version anyway. The newest one goes again in its place.
        if (lastSent_ && versioned->version < lastSent_->version) {
            OrvexLogger::debug("🔴 DEBUG PHONE: Config v" + std::to_string(versioned->version) + " is older than v" +
                               std::to_string(lastSent_->version) + " already sent — re-pushing the newer one");
            pushed = *lastSent_;
        }
        // Each context's stamp exceeds the last one, so the watch never takes it for a repeat.
        lastContextStamp_ = std::max(Clock::now().timeIntervalSince1970(), lastContextStamp_ + 0.001);
        context["timestamp"] = lastContextStamp_;
        // Recorded before the context is handed over and kept if that fails, so a watch that asks
        // for the configuration can still get it.
        lastSent_ = pushed;
    }
    // The configuration travels as JSON text inside a binary value, not as nested keys of the
    // context.
    context["versionedConfig"] = Json::binary(bytesOf(json::dump(Json(pushed))));
    if (auto error = session_->updateApplicationContext(context)) {
        OrvexLogger::debug("🔴 DEBUG PHONE: Failed to update application context: " + error->localizedDescription());
    }
}

// Sends the same configuration as a flat event through sendRawMessage, so that it can use the
// mirrored session as well. It neither checks the version against lastSent_ nor records it; that
// is left to sendVersionedConfigToWatch.
void PhoneConnectivityManager::sendVersionedConfigEvent(const VersionedConfig& versioned) {
    const WorkoutConfig& c = versioned.config;
    sendRawMessage(Json{{"event", "config"},
                        {"v", versioned.version},
                        {"workoutType", std::string(rawValue(c.workoutType))},
                        {"sets", c.sets},
                        {"reps", c.reps},
                        {"restTime", c.restTime},
                        {"countdownDuration", c.countdownDuration},
                        {"autoReLift", c.autoReLift}});
}

// The type is compared with the last configuration sent. If it matches, the watch gets a
// confirmation; if it differs, or nothing has been sent yet, it gets a correction carrying the
// given type.
void PhoneConnectivityManager::confirmWorkoutTypeToWatch(const std::string& workoutType) {
    const auto last = lastSentConfig();
    const bool same = last && rawValue(last->config.workoutType) == workoutType;
    sendRawMessage(Json{{"event", same ? "confirmWorkoutType" : "correctWorkoutType"}, {"workoutType", workoutType}});
}

// Lets the manager take over workout sessions mirrored from the watch. create does not call this;
// until it has run, mirrored_ stays empty and events go by the watch session. The handler holds
// the manager weakly because the manager itself holds the health store, and a strong capture would
// close an ownership cycle.
void PhoneConnectivityManager::setupHealthKitMirroring() {
    std::weak_ptr<PhoneConnectivityManager> weak = weak_from_this();
    healthStore_->setWorkoutSessionMirroringStartHandler([weak](std::shared_ptr<HealthWorkoutSession> session) {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard<std::mutex> guard(self->mutex_);
            // A new session replaces the previous one without ending it. It is stored before
            // mirroringRunning is fired, so a handler that sends an event at once already finds
            // it.
            self->mirrored_ = session;
        }
        session->setDelegate(self);
        OrvexLogger::debug("🔴 DEBUG PHONE: Accepted mirrored workout session from Watch");
        self->fire(self->mirroringRunning);
    });
}

// Drops the mirrored session and fails the launches still waiting with noReadySignal, so that
// their callers are not left without an answer. Session and list are taken under the lock but used
// after it, because the session's state callback locks mutex_ too.
void PhoneConnectivityManager::cleanupStaleSession() {
    std::shared_ptr<HealthWorkoutSession> mirrored;
    std::vector<Completion> pending;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        mirrored = std::exchange(mirrored_, nullptr);
        readyTimeout_.cancel();
        pending = std::exchange(pendingReady_, {});
    }
    if (mirrored && mirrored->state() != HealthWorkoutSessionState::ended) mirrored->end();
    for (const auto& c : pending) {
        if (!c) continue;
        MainQueue::post([c] { c(PhoneLinkFailure{WatchLaunchError{WatchLaunchError::Reason::noReadySignal}}); });
    }
}

// Inbound -------------------------------------------------------------------------------------------

bool PhoneConnectivityManager::firstTime(const std::string& id) {
    std::lock_guard<std::mutex> guard(mutex_);
    // The set answers whether an id is known and the queue keeps the order of arrival. When id
    // 4097 comes in, the oldest is forgotten, and a copy of that one would count as new. An id is
    // recorded before its event is applied, so two copies arriving together cannot both pass.
    if (!appliedIds_.insert(id).second) return false;
    appliedOrder_.push_back(id);
    if (appliedOrder_.size() > kRememberedIds) {
        appliedIds_.erase(appliedOrder_.front());
        appliedOrder_.pop_front();
    }
    return true;
}

void PhoneConnectivityManager::receiveDictionary(const Json& dictionary, const char* carrier) {
    // Data carriers went through the parser, which bounds the depth already; these did not.
    if (link::droppedAsTooDeep(dictionary, std::string("🔴 DEBUG PHONE: ") + carrier + " from Watch")) return;
    receive(dictionary, carrier);
}

// Tries the envelope form first and the typed form second. A typed message is handled right here,
// without the duplicate check, which needs the envelope's id; an enveloped event goes on to
// dispatch. What fits neither form is logged and dropped.
void PhoneConnectivityManager::receive(const Json& dictionary, const char* carrier) {
    const auto envelope = wire::readWatchEnvelope(dictionary);
    if (!envelope) {
        if (dictionary.is_object()) {
            try {
                // decode throws DecodingError for a dictionary that is no typed message. The
                // exception is swallowed so that control reaches the warning below, which also
                // covers values that are not objects.
                const WatchMessage message = WatchMessage::decode(dictionary);
                std::visit(
                    [&](const auto& c) {
                        using T = std::decay_t<decltype(c)>;
                        if constexpr (std::is_same_v<T, WatchMessage::WatchReady>) {
                            readyArrived();
                            fire(watchReady);
                        } else if constexpr (std::is_same_v<T, WatchMessage::PauseRestRequest>) {
                            fire(restTimerPause, c.timestamp);
                        } else if constexpr (std::is_same_v<T, WatchMessage::ResumeRestRequest>) {
                            fire(restTimerResume, c.timestamp);
                        } else if constexpr (std::is_same_v<T, WatchMessage::SkipRestRequest>) {
                            fire(restTimerSkip);
                        } else if constexpr (std::is_same_v<T, WatchMessage::WatchError>) {
                            OrvexLogger::error("⌚ Watch error: " + c._0);
                        } else {
                            OrvexLogger::debug("🔴 DEBUG PHONE: Unexpected message from Watch: " + message.description());
                        }
                    },
                    message.value);
                return;
            } catch (const DecodingError&) {
            }
        }
        OrvexLogger::warning(std::string("🔴 DEBUG PHONE: Unrecognised ") + carrier +
                             " from Watch: " + link::describe(dictionary));
        return;
    }
    // An event without an id cannot be recognised as a copy and is applied each time it arrives.
    if (envelope->messageId && !firstTime(*envelope->messageId)) {
        OrvexLogger::debug("🔴 DEBUG PHONE: Watch event " + envelope->event + " already applied (" +
                           *envelope->messageId + ") — ignoring the copy");
        return;
    }
    if (envelope->type == "watchInfo") {
        OrvexLogger::info("⌚ Watch info: " + link::describe(envelope->payload));
        return;
    }
    dispatch(envelope->event, envelope->payload);
}

// With completedSet_ at 2, sets 1 and 2 are completed and set 3 is open. After a start the value
// is 0, so set 1 is open.
bool PhoneConnectivityManager::setIsCompleted(int64_t set) const {
    std::lock_guard<std::mutex> guard(mutex_);
    return set <= completedSet_;
}

// Tells whether a watch pause or lift is newer than the last one known, and if so records its time
// in the same locked step. sendRawMessage moves the same stamp for the phone's own decisions:
// after a phone pause at 102.0, a watch "lifting" decided at 100.0 is refused. An equal time
// passes, and an event without a time passes without moving the stamp.
bool PhoneConnectivityManager::liftEventIsCurrent(const std::string& event, const Json& payload) {
    const auto decidedAt = link::readDouble(payload, wire::kDecidedAtKey);
    if (!decidedAt) return true;
    std::lock_guard<std::mutex> guard(mutex_);
    if (lastLiftStamp_ && *decidedAt < *lastLiftStamp_) {
        OrvexLogger::debug("🔴 DEBUG PHONE: Watch " + event + " decided before the last pause or lift — ignoring");
        return false;
    }
    lastLiftStamp_ = *decidedAt;
    return true;
}

// Maps an event name to its handler after the checks for stale or incomplete data. It must be
// called without mutex_, since several branches lock it. Names not known here are offered to
// dispatchHeadless last.
void PhoneConnectivityManager::dispatch(const std::string& event, const Json& payload) {
    auto missing = [&] { OrvexLogger::warning("🔴 DEBUG PHONE: Watch event " + event + " missing fields: " + link::describe(payload)); };
    if (event == "lifting") {
        if (!liftEventIsCurrent(event, payload)) return;
        {
            // A watch start whose handshake came late (its queued copy) is overtaken by the
            // watch's first lifting: kept, it reaches the workout that the start creates.
            std::lock_guard<std::mutex> guard(mutex_);
            // Kept only while no watch start has been applied; "workoutStarting" picks it up and
            // passes it on. A later "lifting" replaces an earlier one.
            if (!watchStartApplied_) liftingBeforeStart_ = payload;
        }
        // The type is posted ahead of workoutStart, so the host hears which exercise it is before
        // the start itself.
        if (auto type = link::readString(payload, "workoutType"); type && !type->empty()) fire(watchTypeReport, *type);
        fire(workoutStart);
    } else if (event == "paused") {
        if (!liftEventIsCurrent(event, payload)) return;
        // Without a decision time the optional stays empty, and the "pauseLift" sent in answer
        // then takes the phone's clock.
        const auto decidedAt = link::readDouble(payload, wire::kDecidedAtKey);
        // The engine sends its "pauseLift" from a task the handler posts: the watch's time is
        // kept until the tasks posted by then have run.
        MainQueue::post(weakly(weak_from_this(), [decidedAt](PhoneConnectivityManager& self) {
            {
                std::lock_guard<std::mutex> guard(self.mutex_);
                self.watchPauseStamp_ = decidedAt;
            }
            // Called directly and not through fire, so that the stamp is set in the same task just
            // before the handler runs. A task posted by the handler lands ahead of the first
            // nested post, and one posted by that task ahead of the second. Only then is an unused
            // stamp cleared, so that a later pause decided on the phone does not take the watch's
            // old time.
            if (auto handler = self.workoutPause.get(); handler && *handler) (*handler)();
            MainQueue::post(weakly(self.weak_from_this(), [](PhoneConnectivityManager& me) {
                MainQueue::post(weakly(me.weak_from_this(), [](PhoneConnectivityManager& last) {
                    std::lock_guard<std::mutex> guard(last.mutex_);
                    last.watchPauseStamp_.reset();
                }));
            }));
        }));
    } else if (event == "pauseRestTimer" || event == "resumeRestTimer") {
        const bool pause = event == "pauseRestTimer";
        const auto at = link::readDouble(payload, pause ? "pauseTimeStamp" : "resumeTimeStamp");
        if (!at) return missing();
        {
            // A pause or resume older than the last one applied came late: it is stale.
            std::lock_guard<std::mutex> guard(mutex_);
            // Pause and resume share one stamp: after a resume at 52.0, a pause stamped 50.0 is
            // dropped, while another change at 52.0 still passes.
            if (lastRestStamp_ && *at < *lastRestStamp_) {
                OrvexLogger::debug("🔴 DEBUG PHONE: Watch " + event + " older than the last rest change — ignoring");
                return;
            }
            lastRestStamp_ = *at;
        }
        fire(pause ? restTimerPause : restTimerResume, *at);
    } else if (event == "skipRest") {
        fire(restTimerSkip);
    } else if (event == "aboutToReLift") {
        fire(aboutToReLift);
    } else if (event == "incrementRep") {
        fire(manualIncrement);
    } else if (event == "decrementRep") {
        fire(manualDecrement);
    } else if (event == "endSetEarly") {
        // The watch's count at its end (absent from older watches) is credited to the set first.
        const auto count = link::readInt(payload, "count");
        // The check needs a set number; an event without one is taken to mean the current set and
        // goes through.
        if (const auto set = link::readInt(payload, "set"); set && setIsCompleted(*set)) {
            OrvexLogger::debug("🔴 DEBUG PHONE: Watch ended completed set " + std::to_string(*set) + " — ignoring");
            return;
        }
        // Posted before the end of the set, so the count is in place when the end is handled. A
        // count of 0 or none at all is not reported.
        if (count && *count > 0) fire(watchRepDetected, *count);
        fire(watchEndSetEarly);
    } else if (event == "finishAndSave") {
        workoutOver();
        fire(finishAndSave);
    } else if (event == "finishAndDiscard") {
        workoutOver();
        fire(finishAndDiscard);
    } else if (event == "watchReady") {
        readyArrived();
        fire(watchReady);
    } else if (event == "workoutStarting") {
        // Applies the watch's own start: the records of the previous workout are cleared under the
        // lock, then the reset is posted ahead of the start. watchStartApplied_ stops later
        // liftings from being kept.
        std::optional<Json> overtaken;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            completedSet_ = 0;
            lastRestStamp_.reset();
            watchStartApplied_ = true;
            overtaken = std::exchange(liftingBeforeStart_, std::nullopt);
        }
        fire(workoutReset);
        fire(workoutStarting);
        if (overtaken) {
            OrvexLogger::debug("🔴 DEBUG PHONE: Watch was lifting before its start arrived — passing the lifting on");
            // Must run after the lock is released, since dispatch takes it again. The kept lifting
            // set lastLiftStamp_ itself when it first came, and its equal time passes the check
            // now; if a newer pause or lift has been recorded since, it is refused.
            dispatch("lifting", *overtaken);
        }
    } else if (event == "requestConfig") {
        const auto last = lastSentConfig();
        if (!last) {
            OrvexLogger::debug("🔴 DEBUG PHONE: Watch asked for a configuration before any was sent");
            return;
        }
        // The answer goes out twice, as context and as event, with the same version number in
        // both.
        sendVersionedConfigToWatch(last);
        sendVersionedConfigEvent(*last);
    } else if (event == "watchRepDetected" || event == "watchRepCountReset") {
        const auto count = link::readInt(payload, "count");
        if (!count) return missing();
        // Only a count can be too late for its set; a reset is passed on even when it names a
        // completed set.
        if (const auto set = link::readInt(payload, "set"); set && event == "watchRepDetected" && setIsCompleted(*set)) {
            OrvexLogger::debug("🔴 DEBUG PHONE: Watch count " + std::to_string(*count) + " of completed set " +
                               std::to_string(*set) + " — ignoring");
            return;
        }
        fire(event == "watchRepDetected" ? watchRepDetected : watchRepCountReset, *count);
    } else if (event == "reviewVerdict") {
        const auto setIndex = link::readInt(payload, "setIndex");
        const auto verdict = link::readString(payload, "verdict");
        if (!setIndex || !verdict) return missing();
        // The reps are optional: when the watch sends none, the handler gets an empty value and
        // the verdict still counts.
        fire(watchReviewVerdict, *setIndex, *verdict, link::readInt(payload, "reps"));
    } else if (event == "watchError") {
        OrvexLogger::error("⌚ Watch error: " + link::readString(payload, "message").value_or(link::describe(payload)));
    } else if (event == "watchLog") {
        OrvexLogger::debug("⌚ WATCH LOG [" + link::readString(payload, "tag").value_or("") +
                           "]: " + link::readString(payload, "msg").value_or(""));
    } else if (!dispatchHeadless(event, payload)) {
        OrvexLogger::warning("🔴 DEBUG PHONE: Unknown event from Watch: " + event);
    }
}

// Handles the events of workouts in headless form, telling the SDK's coordinator directly and the
// host through a posted event. The result says whether the name was recognised, not whether the
// event was applied: one with missing fields or a refused set also gives true, so that dispatch
// does not log it as unknown.
bool PhoneConnectivityManager::dispatchHeadless(const std::string& event, const Json& payload) {
    using W = OrvexHeadlessWire;
    auto missing = [&] {
        OrvexLogger::warning("🔴 DEBUG PHONE: Watch event " + event + " missing fields: " + link::describe(payload));
        return true;
    };
    // Counts, targets and set indexes are never negative: one that is counts as missing, for the
    // host's callback and the coordinator alike.
    auto count = [&](const char* key) {
        // A value of -1 becomes nullopt and the event is reported as missing fields; 0 is
        // accepted.
        const auto value = link::readInt(payload, key);
        return value && *value >= 0 ? value : std::nullopt;
    };
    const auto setIndex = count(W::keySetIndex);
    if (event == W::workoutStarted) {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            headlessSetsCounted_ = 0;
        }
        OrvexSDK::_headlessWorkoutStarted();
        fire(headlessEvent, OrvexHeadlessEvent::workoutStarted());
    } else if (event == W::setStarted) {
        const auto name = link::readString(payload, W::keyExercise);
        const auto exercise = name ? fromRawValue<WorkoutType>(*name) : std::nullopt;
        const auto target = count(W::keyTargetReps);
        if (!name || !target || !setIndex) return missing();
        // An exercise this build does not know is the coordinator's to refuse; the host's
        // callback only takes known ones.
        OrvexSDK::_headlessSetStarted(*name, *target, *setIndex);
        if (!exercise) return true;
        fire(headlessEvent, OrvexHeadlessEvent::setStarted(*exercise, *target, *setIndex));
    } else if (event == W::rep) {
        const auto reps = count(W::keyCount);
        if (!reps || !setIndex) return missing();
        // A single rep goes to the host's callback only; the coordinator gets its rep total with
        // the set's end.
        fire(headlessEvent, OrvexHeadlessEvent::rep(*reps, *setIndex));
    } else if (event == W::setEnded) {
        const auto name = link::readString(payload, W::keyExercise);
        const auto exercise = name ? fromRawValue<WorkoutType>(*name) : std::nullopt;
        const auto reps = count(W::keyReps);
        const auto target = count(W::keyTargetReps);
        const auto duration = link::readDouble(payload, W::keyDuration);
        const auto startedAt = link::readDouble(payload, W::keyStartedAt);
        if (!name || !reps || !target || !duration || !startedAt || !setIndex) return missing();
        // The coordinator's record decides: a set it refuses (an unknown exercise, an index it
        // holds already) is no set end for the host either.
        if (!OrvexSDK::_headlessSetEnded(*name, *reps, *target, Date(*startedAt), *duration, *setIndex) || !exercise) {
            return true;
        }
        {
            std::lock_guard<std::mutex> guard(mutex_);
            // Counts the set ends passed on to the host, so the total reported at the end of the
            // workout matches the setEnded events it was sent.
            ++headlessSetsCounted_;
        }
        // The message carries no goal: the result takes the one its target implies.
        fire(headlessEvent,
             OrvexHeadlessEvent::setEnded(OrvexSetResult(*exercise, *reps, *target, Date(*startedAt), *duration), *setIndex));
    } else if (event == W::setCancelled) {
        if (!setIndex) return missing();
        OrvexSDK::_headlessSetCancelled(*setIndex);
        fire(headlessEvent, OrvexHeadlessEvent::setCancelled(*setIndex));
    } else if (event == W::workoutEnded) {
        int64_t counted = 0;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            // Reading and zeroing in one step makes a repeated end report 0. After three accepted
            // set ends, the first "workoutEnded" event carries 3.
            counted = std::exchange(headlessSetsCounted_, 0);
        }
        OrvexSDK::_headlessWorkoutEnded();
        fire(headlessEvent, OrvexHeadlessEvent::workoutEnded(counted));
    } else {
        return false;
    }
    return true;
}

void PhoneConnectivityManager::sessionActivationDidCompleteWithError(WatchSession&, WatchSessionActivationState state,
                                                                     const std::optional<LinkError>& error) {
    if (error) {
        OrvexLogger::error("🔴 DEBUG PHONE: WCSession activation failed: " + error->localizedDescription());
    } else {
        OrvexLogger::connectivity("📱 Phone WCSession activated with state: " + std::to_string(static_cast<int>(state)));
    }
    // Runs after a failed activation too, so that the published status reflects the failure as
    // well.
    refreshWatchStatus();
}

void PhoneConnectivityManager::sessionReachabilityDidChange(WatchSession& session) {
    OrvexLogger::connectivity(std::string("📱 Watch reachability changed: ") + (session.isReachable() ? "true" : "false"));
    refreshWatchStatus();
}

void PhoneConnectivityManager::refreshWatchStatus() {
    // The engine's start gate reads the status manager's published reachability.
    MainQueue::post([] { WatchStatusManager::shared()->checkWatchAppAvailability(); });
}

void PhoneConnectivityManager::sessionDidReceiveMessage(WatchSession&, const Json& message) { receiveDictionary(message, "message"); }

void PhoneConnectivityManager::sessionDidReceiveMessageReplyHandler(WatchSession&, const Json& message,
                                                                    LinkReplyHandler reply) {
    receiveDictionary(message, "message");
    // Sent once the message has been taken in; handlers it fired were only posted and may not have
    // run yet.
    if (reply) reply(kReceivedReply);
}

void PhoneConnectivityManager::sessionDidReceiveMessageData(WatchSession&, const Bytes& data) {
    std::string error;
    if (auto dictionary = link::parseDictionary(data, &error)) {
        receive(*dictionary, "message data");
        return;
    }
    OrvexLogger::warning("🔴 DEBUG PHONE: Undecodable message data from Watch (" + std::to_string(data.size()) +
                         " bytes): " + error);
}

void PhoneConnectivityManager::sessionDidReceiveMessageDataReplyHandler(WatchSession& session, const Bytes& data,
                                                                        LinkDataReplyHandler reply) {
    sessionDidReceiveMessageData(session, data);
    if (reply) reply(bytesOf(json::dump(kReceivedReply)));
}

void PhoneConnectivityManager::sessionDidReceiveUserInfo(WatchSession&, const Json& userInfo) { receiveDictionary(userInfo, "user info"); }

// Takes in a recorded set as a file. Type, set index, verdict, extra reps and reps must all be in
// the metadata; if one is missing the file is logged and dropped without being read.
void PhoneConnectivityManager::sessionDidReceiveFile(WatchSession&, const SessionFile& file) {
    const Json& m = file.metadata;
    if (link::droppedAsTooDeep(m, "🔴 DEBUG PHONE: File metadata from Watch")) return;
    const auto type = link::readString(m, "type");
    const auto setIndex = link::readInt(m, "setIndex");
    const auto verdict = link::readString(m, "restVerdict");
    const auto extra = link::readInt(m, "restExtraReps");
    const auto reps = link::readInt(m, "reps");
    if (type != std::optional<std::string>("watchSetCSV") || !setIndex || !verdict || !extra || !reps) {
        std::error_code sizeError;
        // The overload with an error code is used because the file may be gone or unreadable, and
        // the throwing one would turn a log line into an exception.
        const auto size = std::filesystem::file_size(file.fileURL, sizeError);
        OrvexLogger::warning("🔴 DEBUG PHONE: File from Watch with unusable metadata: " +
                             file.fileURL.filename().string() + " (" +
                             (sizeError ? std::string("size unknown") : std::to_string(size) + " bytes") +
                             "): " + link::describe(m));
        return;
    }
    // The bytes are read here and passed to the handler, which runs later and so does not depend
    // on the file still being in place.
    auto contents = Files::readFile(file.fileURL);
    if (!contents) {
        OrvexLogger::error("🔴 DEBUG PHONE: Cannot read set file from Watch: " + contents.error().description());
        return;
    }
    // A copy of a file already delivered has the same metadata and the same bytes.
    const std::size_t key = std::hash<std::string>{}(json::dump(m) + '\n' +
                                                      std::string(contents.value().begin(), contents.value().end()));
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Only the hash is kept, not the contents. It is recorded after a successful read, so a
        // file that could not be read is not marked and a later copy can still be delivered. The
        // same set with other metadata or other bytes is delivered again.
        if (!deliveredFiles_.insert(key).second) {
            OrvexLogger::debug("🔴 DEBUG PHONE: Set file " + std::to_string(*setIndex) + " already delivered — ignoring the copy");
            return;
        }
    }
    auto exercise = link::readString(m, "workoutType");
    // "exercise" is consulted only when "workoutType" is absent; with neither, the handler gets an
    // empty value and the set is still delivered.
    if (!exercise) exercise = link::readString(m, "exercise");
    fire(watchSetCSV, *setIndex, contents.value(), *verdict, *extra, exercise, *reps);
}

void PhoneConnectivityManager::workoutSessionDidChangeToFromDate(HealthWorkoutSession& session,
                                                                 HealthWorkoutSessionState to,
                                                                 HealthWorkoutSessionState from, Date) {
    OrvexLogger::debug("🔴 DEBUG PHONE: Mirrored session state " + std::to_string(rawValue(from)) + " → " +
                       std::to_string(rawValue(to)));
    if (to != HealthWorkoutSessionState::ended) return;
    std::lock_guard<std::mutex> guard(mutex_);
    // Compared by address because a newer session may have replaced this one already: the late end
    // of the old session must not drop the new one. Once cleared, events go by the watch session
    // again.
    if (mirrored_.get() == &session) mirrored_.reset();
}

// Each item is parsed and applied on its own, in the order given, so one that cannot be decoded is
// logged without holding up those after it.
void PhoneConnectivityManager::workoutSessionDidReceiveDataFromRemoteWorkoutSession(HealthWorkoutSession&,
                                                                                   const std::vector<Bytes>& data) {
    for (const auto& item : data) {
        std::string error;
        if (auto dictionary = link::parseDictionary(item, &error)) {
            receive(*dictionary, "workout session data");
        } else {
            OrvexLogger::warning("🔴 DEBUG PHONE: Undecodable workout session data from Watch: " + error);
        }
    }
}

// WatchAppChecker -------------------------------------------------------------------------------------

std::shared_ptr<WatchAppChecker> WatchAppChecker::shared() {
    static SharedInstance<WatchAppChecker> instance(
        "WatchAppChecker", [] { return std::make_shared<WatchAppChecker>(WatchSession::defaultSession()); });
    return instance.get();
}

WatchAppChecker::WatchAppChecker(std::shared_ptr<WatchSession> session) : session_(std::move(session)) {}

// Asks the session now and stores the answer, which isWatchAppInstalled returns until the next
// check. The chain of conditions stops at a null session before it is used. The queries run before
// the lock is taken, so readers do not wait for them.
void WatchAppChecker::checkWatchAppAvailability() {
    const bool installed = session_ && WatchSession::isSupported() && session_->isPaired() && session_->isWatchAppInstalled();
    std::lock_guard<std::mutex> guard(mutex_);
    installed_ = installed;
}

bool WatchAppChecker::isWatchAppInstalled() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return installed_;
}

// Prefers the display name, then the bundle name, and gives an empty string when the bundle has
// neither.
std::string WatchAppChecker::clientAppName() const {
    auto main = Bundle::main();
    if (auto name = main->objectForInfoDictionaryKey("CFBundleDisplayName")) return *name;
    return main->objectForInfoDictionaryKey("CFBundleName").value_or("");
}

std::string WatchAppChecker::getMissingWatchAppMessage() const {
    return "The " + clientAppName() + " app is not installed on your Apple Watch. Install it from the Watch app on your iPhone.";
}

}  // namespace orvex
