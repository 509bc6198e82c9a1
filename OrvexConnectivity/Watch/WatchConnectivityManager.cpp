/*
 * Runs the watch end of the phone link: it takes in application contexts, messages and user info,
 * and sends events and typed messages back. Inbound data is checked or decoded first, then either
 * handled here on the main queue or passed to WatchWorkoutSessionManager. Outbound events pass one
 * at a time through an outbox, trying the running workout session first and WatchConnectivity
 * second; typed messages use the same two carriers but skip the outbox. One mutex guards the
 * context stamp, the recorder check and the outbox state, and it is released before an envelope is
 * handed to a carrier.
 */
#include "OrvexConnectivity/Watch/WatchConnectivityManager.hpp"

#include <utility>

#include "OrvexConnectivity/Watch/LinkValues.hpp"
#include "OrvexConnectivity/Watch/WatchWire.hpp"
#include "OrvexConnectivity/Watch/WatchWorkoutSessionManager.hpp"
#include "OrvexCore/Model/OrvexLogger.hpp"
#include "Platform/Runtime/MainQueue.hpp"
#include "Platform/Runtime/NotificationCenter.hpp"
#include "Platform/Runtime/SharedInstances.hpp"
#include "Platform/Runtime/Task.hpp"

namespace orvex {

namespace {

std::string text(bool value) { return value ? "true" : "false"; }

// A failure reported without an error object still gives readable log text.
std::string errorText(const std::optional<HealthError>& error) {
    return error ? error->localizedDescription() : std::string("Unknown");
}

}  // namespace

std::shared_ptr<WatchConnectivityManager> WatchConnectivityManager::shared() {
    static SharedInstance<WatchConnectivityManager> instance(
        "WatchConnectivityManager", [] { return create(WatchSession::watchDefaultSession()); });
    return instance.get();
}

// Wiring happens here and not in the constructor, because the delegate is passed as a shared_ptr,
// which exists only once make_shared has returned. The delegate is set before activate so that the
// activation callback has a receiver.
std::shared_ptr<WatchConnectivityManager> WatchConnectivityManager::create(std::shared_ptr<WatchSession> session) {
    auto manager = std::make_shared<WatchConnectivityManager>(Private{}, std::move(session));
    manager->session_->setDelegate(manager, "WatchConnectivityManager");
    manager->session_->activate();
    // A context may already be waiting from an earlier delivery. The activation callback looks
    // again, and the timestamp test keeps the same context from being applied twice.
    manager->checkApplicationContext();
    return manager;
}

// Sending has a serial queue of its own, apart from the motion queue, so work on one does not wait
// behind work on the other.
WatchConnectivityManager::WatchConnectivityManager(Private, std::shared_ptr<WatchSession> session)
    : session_(std::move(session)),
      motionManager_(WatchMotionManager::make()),
      motionQueue_(std::make_shared<SerialQueue>("com.orvex.WatchMotionQueue")),
      sendQueue_(std::make_shared<SerialQueue>("com.orvex.WatchEventSend")) {}

double WatchConnectivityManager::lastHandledTimestamp() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return lastHandledTimestamp_;
}

int64_t WatchConnectivityManager::setIndex() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return setIndex_;
}

// Application context -------------------------------------------------------------------------

void WatchConnectivityManager::checkApplicationContext() {
    // An empty object means no context has been received, so it is passed over without a log line.
    // The depth test comes before describe and before any key is read.
    const Json context = session_->receivedApplicationContext();
    if (!context.is_object() || context.empty()) return;
    if (link::droppedAsTooDeep(context, "📱 Application context on startup")) return;
    OrvexLogger::info("📱 Found application context on startup: " + link::describe(context));
    handleApplicationContext(context);
}

void WatchConnectivityManager::handleApplicationContext(const Json& context) {
    OrvexLogger::info("📱 Processing application context: " + link::describe(context));
    // A stamp that is no finite number counts as missing: taken, it would outrank every later one.
    const auto stamp = link::readDouble(context, "timestamp");
    if (!stamp) {
        OrvexLogger::info("📱 Application context missing timestamp — ignoring.");
        return;
    }
    {
        // The test and the store are one step: creation, activation and deliveries may race.
        std::lock_guard<std::mutex> guard(mutex_);
        // Only a strictly newer stamp passes: after 100 has been handled, another 100 and a late
        // 99 are both ignored, and 101 is taken.
        if (!(lastHandledTimestamp_ < *stamp)) {
            OrvexLogger::info("📱 Duplicate or stale application context — ignoring.");
            return;
        }
        // The stamp is stored before the content is decoded, so a context whose config fails to
        // decode is not tried again under the same stamp. The phone has to send a higher one.
        lastHandledTimestamp_ = *stamp;
    }
    // Called after the lock is released, so the session manager is free to call back into methods
    // that take mutex_.
    processContextMessage(context);
}

// The config travels as a binary value that itself holds JSON text, so it is read as data and then
// parsed a second time. Both the parse and the decode report trouble as DecodingError, and either
// failure leaves the current config untouched.
void WatchConnectivityManager::processContextMessage(const Json& context) {
    if (auto data = link::readData(context, "versionedConfig")) {
        std::optional<VersionedConfig> versioned;
        try {
            versioned = VersionedConfig::decode(
                json::parse(std::string_view(reinterpret_cast<const char*>(data->data()), data->size())));
        } catch (const DecodingError& error) {
            OrvexLogger::error("Error decoding versionedConfig from application context: " + error.description());
            return;
        }
        OrvexLogger::debug("🔴 DEBUG WATCH: Decoded versioned config from app context: v" +
                           std::to_string(versioned->version) + " " + displayName(versioned->config.workoutType) + " " +
                           std::to_string(versioned->config.sets) + "×" + std::to_string(versioned->config.reps));
        // The version goes along with the config, leaving it to the session manager to judge the
        // config against what it already has.
        WatchWorkoutSessionManager::shared()->applyVersionedConfig(versioned->version, versioned->config);
        return;
    }
    OrvexLogger::debug("Application context without versionedConfig — ignoring keys: " + link::describeKeys(context));
}

// A context goes to two receivers: first the stamped path here, then the session manager. The
// second call is made even when the first ignored the context as stale or unstamped; only a
// context nested too deep reaches neither.
void WatchConnectivityManager::sessionDidReceiveApplicationContext(WatchSession&, const Json& applicationContext) {
    if (link::droppedAsTooDeep(applicationContext, "Application context from iPhone")) return;
    OrvexLogger::debug("🔴 DEBUG WATCH: Received application context from iPhone: " + link::describe(applicationContext));
    OrvexLogger::info("📱 Received application context update: " + link::describe(applicationContext));
    handleApplicationContext(applicationContext);
    WatchWorkoutSessionManager::shared()->handleApplicationContextFromWatchConnectivity(applicationContext);
}

// Activation and reachability ------------------------------------------------------------------

void WatchConnectivityManager::sessionActivationDidCompleteWithError(WatchSession&, WatchSessionActivationState state,
                                                                     const std::optional<LinkError>& error) {
    // The work moves to the main queue, where the published state is changed, and the task holds
    // only a weak reference so that a waiting callback does not keep the manager alive.
    MainQueue::post(weakly(weak_from_this(), [state, error](WatchConnectivityManager& self) {
        // A failed activation ends here: the link is marked as disconnected, and neither the
        // context nor a pending workout is looked at.
        if (error) {
            OrvexLogger::error("WCSession activation failed: " + error->localizedDescription());
            self.isConnected = false;
            return;
        }
        OrvexLogger::connectivity("WCSession activated with state: " + std::to_string(static_cast<int>(state)));
        self.isConnected = self.session_->isReachable();
        OrvexLogger::info("📱 Checking application context after session activation");
        self.checkApplicationContext();
        // The ready signal needs both a reachable phone and a workout that is waiting. If the
        // phone is still out of reach, the reachability callback can send the signal later.
        if (self.session_->isReachable() && self.hasPendingWorkout.get()) {
            OrvexLogger::info("📱 WCSession activated and reachable with pending workout - sending ready signal");
            self.sendSimpleEvent("watchReady", Json::object());
        }
    }));
}

void WatchConnectivityManager::sessionReachabilityDidChange(WatchSession&) {
    MainQueue::post(weakly(weak_from_this(), [](WatchConnectivityManager& self) {
        // The old value has to be read before isConnected is overwritten, since only the change
        // from unreachable to reachable sends the signal. A repeated callback that goes from true
        // to true sends nothing.
        const bool was = self.isConnected.get();
        const bool now = self.session_->isReachable();
        self.isConnected = now;
        OrvexLogger::connectivity("Watch reachability changed: " + text(now));
        if (!was && now && self.hasPendingWorkout.get()) {
            OrvexLogger::info("📱 Watch became reachable with pending workout - sending ready signal");
            self.sendSimpleEvent("watchReady", Json::object());
        }
    }));
}

// Inbound messages ------------------------------------------------------------------------------

void WatchConnectivityManager::sessionDidReceiveMessage(WatchSession&, const Json& message) {
    // This test has to stay ahead of describe and the session manager, so that neither works on a
    // value nested too deep.
    if (link::droppedAsTooDeep(message, "Message from iPhone")) return;
    OrvexLogger::debug("🔴 DEBUG WATCH: Received direct message from iPhone: " + link::describe(message));
    WatchWorkoutSessionManager::shared()->handleMessageFromWatchConnectivity(message);
}

void WatchConnectivityManager::sessionDidReceiveUserInfo(WatchSession&, const Json& userInfo) {
    if (link::droppedAsTooDeep(userInfo, "User info from iPhone")) return;
    OrvexLogger::debug("🔴 DEBUG WATCH: Received user info from iPhone: " + link::describe(userInfo));
    // A typed message the phone queued, else a phone event.
    try {
        // Decoding doubles as the format test. A dictionary that is no typed message throws
        // DecodingError, which is swallowed on purpose, and the call below then treats it as a
        // phone event.
        WatchMessage message = WatchMessage::decode(userInfo);
        MainQueue::post(weakly(weak_from_this(), [message](WatchConnectivityManager& self) {
            self.handleIncomingMessage(message);
        }));
        return;
    } catch (const DecodingError&) {
    }
    WatchWorkoutSessionManager::shared()->handleMessageFromWatchConnectivity(userInfo);
}

// The bytes may hold either of two formats. The typed message is tried first; if that fails, the
// same bytes are parsed as a plain JSON dictionary. A typed message is handled on the main queue,
// while a dictionary goes to the session manager on the calling thread.
void WatchConnectivityManager::sessionDidReceiveMessageData(WatchSession&, const Bytes& messageData) {
    OrvexLogger::debug("🔴 DEBUG WATCH: Received message data from iPhone, size: " + std::to_string(messageData.size()) +
                       " bytes");
    try {
        WatchMessage message = WatchMessage::decode(messageData);
        OrvexLogger::debug("🔴 DEBUG WATCH: Successfully decoded WatchMessage: " + message.description());
        MainQueue::post(weakly(weak_from_this(), [message](WatchConnectivityManager& self) {
            self.handleIncomingMessage(message);
        }));
        return;
    } catch (const DecodingError& error) {
        OrvexLogger::debug("WatchMessage decode failed, trying dict fallback: " + error.description());
    }
    Json parsed;
    try {
        parsed = json::parse(std::string_view(reinterpret_cast<const char*>(messageData.data()), messageData.size()));
    } catch (const DecodingError& error) {
        OrvexLogger::error("Dict fallback decode also failed: " + error.description());
        return;
    }
    // Text such as "[1, 2]" or "5" parses as JSON but has no keys to route by, so it is refused
    // here.
    if (!parsed.is_object()) {
        OrvexLogger::error("Could not decode incoming message data in either format (" +
                           std::to_string(messageData.size()) + " bytes)");
        return;
    }
    OrvexLogger::debug(
        "🔴 DEBUG WATCH: Decoded raw dict from message data, routing to handleMessageFromWatchConnectivity");
    WatchWorkoutSessionManager::shared()->handleMessageFromWatchConnectivity(parsed);
}

// Acts on one typed message by its kind. The callers above post it to the main queue, so the state
// it changes is written there. Kinds that the phone is not expected to send end in the last branch
// and are only logged.
void WatchConnectivityManager::handleIncomingMessage(const WatchMessage& message) {
    std::visit(
        [&](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, WatchMessage::WorkoutStarted>) {
                OrvexLogger::debug("🔴 DEBUG WATCH: Processing .workoutStarted message with config: " +
                                   displayName(c.config.workoutType) + " - " + std::to_string(c.config.sets) + "×" +
                                   std::to_string(c.config.reps));
                // The pending flag is raised first, then the config is handed over, and only then
                // are observers notified and the phone told. Notifying earlier would announce a
                // workout whose config has not been passed on yet.
                hasPendingWorkout = true;
                WatchWorkoutSessionManager::shared()->updateConfig(c.config);
                NotificationCenter::defaultCenter()->post(workoutRequestedNotification);
                sendSimpleEvent("watchReady", Json::object());
                OrvexLogger::info("✅ Watch workout setup complete");
            } else if constexpr (std::is_same_v<T, WatchMessage::LaunchWatchUI>) {
                OrvexLogger::debug("🔴 DEBUG WATCH: Processing .launchWatchUI message - showing UI in ready state");
                OrvexLogger::info("🎯 Received launch UI request from iPhone");
                // A recorder that still exists means the previous set has not been cleared away.
                // The request is then dropped whole: no pending flag, no notification and no ready
                // event, so the phone gets no answer to this launch. The lock covers only the
                // pointer test.
                bool recording = false;
                {
                    std::lock_guard<std::mutex> guard(mutex_);
                    recording = recorder_ != nullptr;
                }
                if (recording) {
                    OrvexLogger::info("🎯 launchWatchUI ignored — recorder still flushing, deferring ready UI");
                    return;
                }
                hasPendingWorkout = true;
                NotificationCenter::defaultCenter()->post(workoutRequestedNotification);
                sendSimpleEvent("watchReady", Json::object());
                OrvexLogger::info("✅ Watch UI launched in ready state");
            } else if constexpr (std::is_same_v<T, WatchMessage::RepCompleted>) {
                OrvexLogger::debug("Rep " + std::to_string(c.rep) + " completed in set " + std::to_string(c.inSet));
            } else if constexpr (std::is_same_v<T, WatchMessage::RestTimerUpdate>) {
                restTimeRemaining = c.remaining;
                restTimeTotal = c.total;
            } else if constexpr (std::is_same_v<T, WatchMessage::WorkoutEnded>) {
                OrvexLogger::info("Workout ended");
                // The set is ended while motion updates are still on, and the sensor is stopped
                // afterwards. The workout session ends last; once it is no longer running, later
                // events go by WatchConnectivity.
                endSetAndTransferCSV(false);
                motionManager_->stopDeviceMotionUpdates();
                currentWorkoutState = std::nullopt;
                hasPendingWorkout = false;
                if (auto session = WatchWorkoutSessionManager::shared()->currentWorkoutSession()) session->end();
            } else {
                OrvexLogger::debug("Unexpected message from iPhone: " + message.description());
            }
        },
        message.value);
}

// Sending ---------------------------------------------------------------------------------------

void WatchConnectivityManager::sendSimpleEvent(const std::string& eventType, const Json& inputPayload) {
    // The envelope is built on the calling thread and not on the send queue. A payload that is no
    // object is replaced by an empty one, so the envelope always gets a dictionary.
    Json envelope = wire::eventEnvelope(eventType, inputPayload.is_object() ? inputPayload : Json::object());
    OrvexLogger::debug("🔴 DEBUG WATCH: sendSimpleEvent called with eventType: " + eventType);
    sendEnvelopeLater(std::move(envelope));
}

void WatchConnectivityManager::sendEnvelopeLater(Json envelope) {
    sendQueue_->async(weakly(weak_from_this(), [envelope = std::move(envelope)](WatchConnectivityManager& self) {
        self.sendEnvelope(envelope);
    }));
}

void WatchConnectivityManager::sendEnvelope(Json envelope) {
    // One id for every carrier this envelope may end up on.
    wire::stampMessageId(envelope);
    {
        // Envelopes leave one at a time, in order: the next waits until this one's carrier
        // has taken it, so a fallback never overtakes a newer event.
        std::lock_guard<std::mutex> guard(mutex_);
        // With A in flight, B and C wait in the outbox in arrival order. The flag stays set from A
        // until the outbox is found empty, so a new D joins the end of the line instead of passing
        // B.
        if (envelopeInFlight_) {
            outbox_.push_back(std::move(envelope));
            return;
        }
        envelopeInFlight_ = true;
    }
    // Called outside the lock, because the WatchConnectivity path reaches envelopeLeft on this
    // same thread, and that takes mutex_ again; a std::mutex locked twice by one thread would
    // deadlock.
    runEventLadder(envelope);
}

// Has to be called once for each envelope given to runEventLadder. Without the call the flag stays
// set and later envelopes pile up in the outbox; a second call would let two envelopes run at
// once.
void WatchConnectivityManager::envelopeLeft() {
    Json next;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (outbox_.empty()) {
            envelopeInFlight_ = false;
            return;
        }
        next = std::move(outbox_.front());
        outbox_.pop_front();
    }
    // Handing the next envelope to the queue instead of calling runEventLadder directly keeps the
    // stack flat: otherwise a long outbox sent over WatchConnectivity would nest one pair of calls
    // per envelope.
    sendQueue_->async(weakly(weak_from_this(), [next = std::move(next)](WatchConnectivityManager& self) {
        self.runEventLadder(next);
    }));
}

// Picks the carrier for one envelope. The workout session is used only while it is running and
// only if the envelope serializes to text; in any other case the envelope goes straight to
// WatchConnectivity.
void WatchConnectivityManager::runEventLadder(const Json& envelope) {
    auto workoutSession = WatchWorkoutSessionManager::shared()->currentWorkoutSession();
    if (workoutSession && workoutSession->state() == HealthWorkoutSessionState::running) {
        if (auto text = wire::serialize(envelope)) {
            std::weak_ptr<WatchConnectivityManager> weak = weak_from_this();
            workoutSession->sendDataToRemoteWorkoutSession(
                Bytes(text->begin(), text->end()),
                [weak, envelope](bool success, const std::optional<HealthError>& error) {
                    auto self = weak.lock();
                    // With the manager gone there is no outbox left to advance and no fallback to
                    // run.
                    if (!self) return;
                    if (success) {
                        OrvexLogger::debug("🔴 DEBUG WATCH: Successfully sent event via HealthKit");
                    } else {
                        OrvexLogger::debug("🔴 DEBUG WATCH: HealthKit event send failed, falling back to WC: " +
                                           errorText(error));
                        self->sendEventViaWatchConnectivity(envelope);
                    }
                    // Comes after the fallback call, so that a failed envelope has been handed to
                    // WatchConnectivity before the next one starts.
                    self->envelopeLeft();
                });
            // From here the completion above owns the envelope. Going on would send it a second
            // time and release the outbox twice.
            return;
        }
    }
    sendEventViaWatchConnectivity(envelope);
    // Handing the envelope to WatchConnectivity counts as taken; the reply is not waited for.
    envelopeLeft();
}

// An event is queued rather than lost when the phone cannot take it now: transferUserInfo is used
// at once if the phone is unreachable, and from the error handler if a direct send fails. Both
// carry the envelope with the same message id.
void WatchConnectivityManager::sendEventViaWatchConnectivity(const Json& envelope) {
    OrvexLogger::debug("🔴 DEBUG WATCH: Sending event via WatchConnectivity");
    if (session_->isReachable()) {
        std::weak_ptr<WatchSession> weakSession = session_;
        session_->sendMessage(
            envelope,
            [](const Json& reply) {
                OrvexLogger::debug("🔴 DEBUG WATCH: Event sent successfully, received reply: " + link::describe(reply));
            },
            [weakSession, envelope](const LinkError& error) {
                OrvexLogger::info("WATCH: sendMessage failed (" + error.localizedDescription() +
                                  ") — queueing via transferUserInfo");
                // The handler holds the session weakly, so a send still waiting for its answer
                // does not keep the session alive.
                if (auto session = weakSession.lock()) session->transferUserInfo(envelope);
            });
        return;
    }
    OrvexLogger::info("WATCH: iPhone not reachable — queueing event via transferUserInfo");
    session_->transferUserInfo(envelope);
}

// Typed messages bypass the outbox and the message id, so they keep no order relative to queued
// events. The carrier is chosen at the time of the call, not when the queued task runs.
void WatchConnectivityManager::sendMessage(const WatchMessage& message) {
    OrvexLogger::debug("🔴 DEBUG WATCH: sendMessage called with: " + message.description());
    auto workoutSession = WatchWorkoutSessionManager::shared()->currentWorkoutSession();
    if (workoutSession && workoutSession->state() == HealthWorkoutSessionState::running) {
        OrvexLogger::debug("🔴 DEBUG WATCH: Sending via HealthKit WorkoutSession");
        // Encoded before queueing, while the message itself is captured too, because the fallback
        // encodes it again for WatchConnectivity.
        Bytes data = message.encoded();
        sendQueue_->async(weakly(weak_from_this(), [workoutSession, data, message](WatchConnectivityManager& self) {
            std::weak_ptr<WatchConnectivityManager> weak = self.weak_from_this();
            workoutSession->sendDataToRemoteWorkoutSession(
                data, [weak, message](bool success, const std::optional<HealthError>& error) {
                    auto strong = weak.lock();
                    if (!strong) return;
                    if (success) {
                        OrvexLogger::debug("🔴 DEBUG WATCH: Successfully sent message via HealthKit");
                        return;
                    }
                    // The workout session may stop accepting data after the state test above, so a
                    // failure here still gets one try over WatchConnectivity.
                    OrvexLogger::debug("🔴 DEBUG WATCH: HealthKit send failed, falling back to WC: " + errorText(error));
                    strong->sendViaWatchConnectivity(message);
                });
        }));
        return;
    }
    OrvexLogger::debug("🔴 DEBUG WATCH: No active HealthKit session, using WatchConnectivity");
    sendQueue_->async(
        weakly(weak_from_this(), [message](WatchConnectivityManager& self) { self.sendViaWatchConnectivity(message); }));
}

// Unlike an event, a typed message is not queued for later: with the phone unreachable it is
// logged and dropped, and a failed send is only logged.
void WatchConnectivityManager::sendViaWatchConnectivity(const WatchMessage& message) {
    if (!session_->isReachable()) {
        OrvexLogger::debug("🔴 DEBUG WATCH: WC session not reachable");
        OrvexLogger::connectivity("Cannot send message - iPhone not reachable");
        return;
    }
    // No reply handler is passed, since nothing here uses an answer; a failure arrives later
    // through the error handler.
    session_->sendMessageData(message.encoded(), nullptr, [](const LinkError& error) {
        OrvexLogger::debug("🔴 DEBUG WATCH: WC send failed: " + error.localizedDescription());
        OrvexLogger::connectivity("Error sending message to iPhone: " + error.localizedDescription());
    });
    OrvexLogger::debug("🔴 DEBUG WATCH: WC send successful");
}

}  // namespace orvex
