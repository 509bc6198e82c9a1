/*
 * Connects the watch's events to a phone workout and the workout's messages to the watch, in one
 * form for a bare engine and one for a workout object. Each form fills a WatchActions with its own
 * calls for pause, resume, skip, repetition corrections and finish, and registerHandlers installs
 * these beside the handlers that go straight to the engine in both forms. Outgoing messages leave
 * through a relay delegate for an engine and through onSendWatchMessage for a workout. The
 * handlers hold their targets weakly, so the wiring keeps no workout or engine alive.
 */
#include <algorithm>
#include <string>

#include "OrvexConnectivity/Phone/PhoneConnectivityManager.hpp"
#include "OrvexConnectivity/Phone/WatchSetEventHandlers.hpp"
#include "OrvexCore/Model/OrvexLogger.hpp"
#include "OrvexKit/OrvexFacadeState.hpp"
#include "Platform/Foundation/NumberFormat.hpp"

namespace orvex {

namespace {

// The handlers both forms share, with the engine form's or the workout form's actions where
// they differ. Each writes its line first; an event for an engine or workout that is gone is
// dropped after it.
struct WatchActions {
    // Needed in the workout form as well, because motion samples, rest timer sync and set events
    // go to the engine directly.
    std::weak_ptr<WorkoutEngine> engine;
    // Ends some of the log lines to show which form is wired; the rest skip and repetition lines
    // go without it.
    std::string suffix;
    std::function<void()> pause, resume, skipRest, increment, decrement, finishAndSave, finishAndDiscard;
};

// The action is a plain function pointer, so only lambdas without captures fit. That keeps a
// caller from slipping a strong engine reference into a handler that the connectivity manager
// stores.
std::function<void()> onEngine(std::weak_ptr<WorkoutEngine> engine, std::string line,
                               void (*action)(WorkoutEngine&)) {
    return [engine = std::move(engine), line = std::move(line), action] {
        OrvexLogger::info(line);
        if (auto e = engine.lock()) action(*e);
    };
}

// The same pattern as onEngine for another owner type. Callers must name Owner explicitly, since
// it cannot be deduced from a lambda passed where a function pointer is expected.
template <class Owner>
std::function<void()> logged(std::string line, std::weak_ptr<Owner> owner, void (*action)(Owner&)) {
    return [owner = std::move(owner), line = std::move(line), action] {
        OrvexLogger::info(line);
        if (auto o = owner.lock()) action(*o);
    };
}

// Installs the full set of handlers on the phone's connection. The seven actions in `a` are taken
// as they are, so both forms must fill each of them before calling this.
void registerHandlers(PhoneConnectivityManager& phone, const WatchActions& a) {
    const auto engine = a.engine;
    // Motion samples are passed on without a log line, unlike the events below.
    phone.setMotionDataHandler([engine](const MotionPayload& sample) {
        if (auto e = engine.lock()) e->motionProcessor()->processMotionData(sample);
    });
    // A start on the watch and the about-to-relift countdown further down both end in
    // handleWatchLiftingEvent; only their log lines differ.
    phone.setWorkoutStartHandler(onEngine(engine, "🎯 iPhone received workout start from Watch" + a.suffix,
                                          [](WorkoutEngine& e) { e.handleWatchLiftingEvent(); }));
    phone.setWorkoutPauseHandler(a.pause);
    phone.setWorkoutResumeHandler(a.resume);
    phone.setRestTimerStartHandler([engine](double start, double duration) {
        OrvexLogger::info("⏱️ iPhone received rest timer start from Watch: " + formatDouble(duration) + "s");
        // The watch's own start value is handed over with the duration, so the engine can align
        // its rest timer with the watch's instead of starting from the moment the message arrived.
        if (auto e = engine.lock()) e->syncRestTimerFromWatch(start, duration);
    });
    phone.setRestTimerPauseHandler([engine](double time) {
        OrvexLogger::info("⏸️ iPhone received rest timer pause from Watch");
        // The watch sends the moment as seconds since 1970; passing it on lets the pause count
        // from then and not from its arrival. Resume does the same.
        if (auto e = engine.lock()) e->pauseRestTimer(Date::fromTimeIntervalSince1970(time));
    });
    phone.setRestTimerResumeHandler([engine](double time) {
        OrvexLogger::info("▶️ iPhone received rest timer resume from Watch");
        if (auto e = engine.lock()) e->resumeRestTimer(Date::fromTimeIntervalSince1970(time));
    });
    phone.setRestTimerSkipHandler(a.skipRest);
    phone.setAboutToReLiftHandler(onEngine(engine, "🔔 iPhone received about-to-relift countdown from Watch",
                                           [](WorkoutEngine& e) { e.handleWatchLiftingEvent(); }));
    phone.setManualIncrementHandler(a.increment);
    phone.setManualDecrementHandler(a.decrement);
    // Counts, early set ends, reviews, the exercise report and set recordings.
    WatchSetEventHandlers::registerFor(phone, engine);
    phone.setFinishAndSaveHandler(a.finishAndSave);
    phone.setFinishAndDiscardHandler(a.finishAndDiscard);
}

}  // namespace

// Safe to repeat for the same engine: the relay is found again and the handlers are registered
// anew. The host's delegate must already be set, because with none the relay step is skipped and
// only the incoming events are wired.
void Orvex::setupWatchHandlers(const std::shared_ptr<WorkoutEngine>& engine) {
    if (!engine) return;
    OrvexLogger::connectivity("Auto-configuring Watch connectivity handlers for WorkoutEngine (UIKit)");

    auto s = state();
    // Relays are owned by this list alone, so dropping the entries of released engines is what
    // frees them.
    std::erase_if(s->relays, [](const auto& entry) { return entry.first.expired(); });
    // Two references belong to the same engine when neither orders before the other. This compares
    // ownership without locking the weak reference.
    auto entry = std::find_if(s->relays.begin(), s->relays.end(), [&](const auto& e) {
        return !e.first.owner_before(engine) && !engine.owner_before(e.first);
    });
    // This is either the host's delegate, a relay from an earlier wiring, or null when none is set
    // or it has been released.
    const auto current = engine->delegate.lock();
    // An engine has one relay: wiring again keeps it, or points it at a delegate the host set
    // since; a relay is never wrapped in another.
    if (current && !dynamic_cast<WatchEngineDelegate*>(current.get())) {
        if (entry == s->relays.end()) {
            // The list must own the relay, as the engine holds its delegate weakly and a relay
            // stored nowhere else would vanish at once. Appending may invalidate iterators, so
            // `entry` is taken again afterwards.
            s->relays.emplace_back(engine, std::make_shared<WatchEngineDelegate>(current));
            entry = std::prev(s->relays.end());
        } else {
            // Happens when the host replaced the relay with delegate B after A was wrapped: the
            // existing relay now forwards to B and goes back in front of the engine below.
            entry->second->userDelegate = current;
        }
        engine->delegate = entry->second;
        OrvexLogger::debug("Wrapped user delegate for Watch message handling");
    }

    const std::weak_ptr<WorkoutEngine> weak = engine;
    const std::string suffix = " (UIKit)";
    WatchActions actions;
    actions.engine = weak;
    actions.suffix = suffix;
    actions.pause = onEngine(weak, "⏸️ iPhone received pause from Watch" + suffix,
                             [](WorkoutEngine& e) { e.pauseWorkout(); });
    actions.resume = onEngine(weak, "▶️ iPhone received resume from Watch" + suffix,
                              [](WorkoutEngine& e) { e.resumeWorkout(); });
    // The argument is false here, while the workout form calls skipRest without one.
    actions.skipRest = onEngine(weak, "⏭️ iPhone received rest timer skip from Watch",
                                [](WorkoutEngine& e) { e.skipRest(false); });
    actions.increment = onEngine(weak, "➕ iPhone received manual rep increment from Watch",
                                 [](WorkoutEngine& e) { e.handleManualIncrement(); });
    actions.decrement = onEngine(weak, "➖ iPhone received manual rep decrement from Watch",
                                 [](WorkoutEngine& e) { e.handleManualDecrement(); });
    // The flag separates the two endings: true for finish and save, false for finish and discard.
    actions.finishAndSave = onEngine(weak, "✅ iPhone received finish+save from Watch" + suffix,
                                     [](WorkoutEngine& e) { e.finishWorkout(true); });
    actions.finishAndDiscard = onEngine(weak, "🗑️ iPhone received finish+discard from Watch" + suffix,
                                        [](WorkoutEngine& e) { e.finishWorkout(false); });
    registerHandlers(*PhoneConnectivityManager::shared(), actions);
    OrvexLogger::debug("Watch connectivity handlers configured successfully for WorkoutEngine");
}

// The user's actions go through the workout object here, not directly to the engine. No relay is
// installed, so the engine's delegate is left as it is.
void Orvex::setupWatchHandlers(const std::shared_ptr<OrvexWorkout>& workout,
                               const std::shared_ptr<WorkoutEngine>& engine) {
    if (!workout || !engine) return;
    OrvexLogger::connectivity("Auto-configuring Watch connectivity handlers for Custom UI");

    const std::weak_ptr<OrvexWorkout> w = workout;
    const std::string suffix = " (Custom UI)";
    WatchActions actions;
    actions.engine = engine;
    actions.suffix = suffix;
    actions.pause = logged<OrvexWorkout>("⏸️ iPhone received pause from Watch" + suffix, w,
                                         [](OrvexWorkout& o) { o.pause(); });
    actions.resume = logged<OrvexWorkout>("▶️ iPhone received resume from Watch" + suffix, w,
                                          [](OrvexWorkout& o) { o.resume(); });
    actions.skipRest = logged<OrvexWorkout>("⏭️ iPhone received rest timer skip from Watch", w,
                                            [](OrvexWorkout& o) { o.skipRest(); });
    actions.increment = logged<OrvexWorkout>("➕ iPhone received manual rep increment from Watch", w,
                                             [](OrvexWorkout& o) { o.incrementRep(); });
    actions.decrement = logged<OrvexWorkout>("➖ iPhone received manual rep decrement from Watch", w,
                                             [](OrvexWorkout& o) { o.decrementRep(); });
    actions.finishAndSave = logged<OrvexWorkout>("✅ iPhone received finish+save from Watch" + suffix, w,
                                                 [](OrvexWorkout& o) { o.finish(true); });
    actions.finishAndDiscard = logged<OrvexWorkout>("🗑️ iPhone received finish+discard from Watch" + suffix, w,
                                                    [](OrvexWorkout& o) { o.finish(false); });
    registerHandlers(*PhoneConnectivityManager::shared(), actions);

    // Assigned at each wiring, replacing whatever callback was there. It captures nothing, so it
    // cannot keep the workout alive.
    workout->onSendWatchMessage = [](const Json& message) {
        OrvexLogger::connectivity("Sending message to Watch: " + message.dump());
        PhoneConnectivityManager::shared()->sendRawMessage(message);
    };
    OrvexLogger::debug("Watch connectivity handlers configured successfully");
}

// The relay passes the engine's reports on to the host's delegate while it exists.
#define ORVEX_RELAY(call)                                     \
    do {                                                      \
        if (auto user = userDelegate.lock()) user->call;      \
    } while (false)

// Like the reports after it, this one is dropped when the host's delegate is gone. While it
// exists, the locked pointer keeps it alive until the call returns.
void Orvex::WatchEngineDelegate::workoutEngineDidUpdateSession(WorkoutEngine& e, const WorkoutSession& s) {
    ORVEX_RELAY(workoutEngineDidUpdateSession(e, s));
}
void Orvex::WatchEngineDelegate::workoutEngineDidCompleteRepInSet(WorkoutEngine& e, int64_t rep, int64_t set) {
    ORVEX_RELAY(workoutEngineDidCompleteRepInSet(e, rep, set));
}
void Orvex::WatchEngineDelegate::workoutEngineDidCompleteSet(WorkoutEngine& e, int64_t set) {
    ORVEX_RELAY(workoutEngineDidCompleteSet(e, set));
}
void Orvex::WatchEngineDelegate::workoutEngineDidStartRest(WorkoutEngine& e, int64_t duration) {
    ORVEX_RELAY(workoutEngineDidStartRest(e, duration));
}
void Orvex::WatchEngineDelegate::workoutEngineDidUpdateRestTime(WorkoutEngine& e, int64_t remaining) {
    ORVEX_RELAY(workoutEngineDidUpdateRestTime(e, remaining));
}
void Orvex::WatchEngineDelegate::workoutEngineDidEndRest(WorkoutEngine& e, bool automatically) {
    ORVEX_RELAY(workoutEngineDidEndRest(e, automatically));
}
void Orvex::WatchEngineDelegate::workoutEngineDidCompleteWorkout(WorkoutEngine& e, const WorkoutResult& result) {
    ORVEX_RELAY(workoutEngineDidCompleteWorkout(e, result));
}
void Orvex::WatchEngineDelegate::workoutEngineDidCancelWorkout(WorkoutEngine& e,
                                                               const std::optional<WorkoutResult>& result) {
    ORVEX_RELAY(workoutEngineDidCancelWorkout(e, result));
}
void Orvex::WatchEngineDelegate::workoutEngineDidEncounterMotionPermissionError(WorkoutEngine& e,
                                                                                const OrvexError& error) {
    ORVEX_RELAY(workoutEngineDidEncounterMotionPermissionError(e, error));
}
void Orvex::WatchEngineDelegate::workoutEngineDidUpdateDeviceStatus(WorkoutEngine& e, const std::string& status) {
    ORVEX_RELAY(workoutEngineDidUpdateDeviceStatus(e, status));
}
void Orvex::WatchEngineDelegate::workoutEngineSetReadyForReviewLiveRepCountDeadline(WorkoutEngine& e,
                                                                                    int64_t setNumber,
                                                                                    int64_t liveRepCount,
                                                                                    Date deadline) {
    ORVEX_RELAY(workoutEngineSetReadyForReviewLiveRepCountDeadline(e, setNumber, liveRepCount, deadline));
}
void Orvex::WatchEngineDelegate::workoutEngineSetReviewResolved(WorkoutEngine& e, int64_t setNumber) {
    ORVEX_RELAY(workoutEngineSetReviewResolved(e, setNumber));
}
// The watch is told first and without regard to the host's delegate, so its workout ends even if
// that delegate has been released. The result may be empty.
void Orvex::WatchEngineDelegate::workoutEngineShouldEndWatchWorkout(WorkoutEngine& e,
                                                                    const std::optional<WorkoutResult>& result) {
    PhoneConnectivityManager::shared()->endWorkoutOnWatch(result);
    ORVEX_RELAY(workoutEngineShouldEndWatchWorkout(e, result));
}
void Orvex::WatchEngineDelegate::workoutEngineShouldSendWatchMessage(WorkoutEngine& e, const Json& message) {
    // A message that is not a JSON object stops here: it reaches neither the watch nor the host's
    // delegate.
    if (!message.is_object()) {
        OrvexLogger::warning("Invalid Watch message format: " + message.dump());
        return;
    }
    OrvexLogger::connectivity("Auto-sending Watch message: " + message.dump());
    PhoneConnectivityManager::shared()->sendRawMessage(message);
    // The host's delegate sees the message after it was handed to the watch link, so it need not
    // send it again.
    ORVEX_RELAY(workoutEngineShouldSendWatchMessage(e, message));
}

#undef ORVEX_RELAY

}  // namespace orvex
