// What the phone's events do on the watch, the set's early end and review, and the kit's
// workout session reporting its life.

#include <algorithm>
#include <cmath>
#include <limits>

#include "OrvexConnectivity/Watch/LinkValues.hpp"
#include "OrvexConnectivity/Watch/WatchConnectivityManager.hpp"
#include "OrvexConnectivity/Watch/WatchWire.hpp"
#include "OrvexConnectivity/Watch/WatchWorkoutSessionManager.hpp"
#include "OrvexCore/Model/OrvexLogger.hpp"
#include "Platform/Devices/WatchDevice.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/MainQueue.hpp"
#include "Platform/Runtime/Task.hpp"

namespace orvex {

namespace {

// Bounds the memory of applied message ids. Once 512 newer ids have come in, an old id is
// forgotten and a repeat of it would count as new.
constexpr std::size_t kRememberedPhoneIds = 512;

// Whole seconds toward zero, held inside the integer range; none for a value that is no number.
std::optional<int64_t> wholeSeconds(double seconds) {
    // NaN and infinities have to go first: NaN fails both comparisons below and would reach the
    // cast, which is undefined for it.
    if (!std::isfinite(seconds)) return std::nullopt;
    // A little under 2^63 (about 9.22e18), so whatever passes both checks fits the cast. 90.7
    // gives 90, -1.5 gives -1 and 1e19 gives the largest integer.
    constexpr double limit = 9.2e18;
    if (seconds >= limit) return std::numeric_limits<int64_t>::max();
    if (seconds <= -limit) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(seconds);
}

// A number the reader found but refused (not finite) is a warning; an absent key is not.
bool nonFinite(const Json& event, const char* key) {
    // Integers cannot be non-finite, so just floating-point values are tested. A missing key or a
    // value of another type answers false and is left to the caller's own checks.
    const Json* value = json::findKey(event, key);
    return value && value->is_number_float() && !std::isfinite(value->get<double>());
}

std::string dateText(const std::optional<Date>& date) {
    return date ? std::to_string(date->timeIntervalSince1970()) : std::string("nil");
}

}  // namespace

// The set answers whether an id was seen, the deque remembers in which order ids came. Both hold
// the same ids and change only together under the mutex, so neither may be updated alone. A
// message without an id cannot be recognised again and counts as new each time.
bool WatchWorkoutSessionManager::firstPhoneMessage(const Json& message) {
    const auto id = link::readString(message, wire::kMessageIdKey);
    if (!id) return true;
    std::lock_guard<std::mutex> guard(phoneIdsMutex_);
    // A repeat returns before the deque is touched, so it neither adds a second entry nor renews
    // the id's place in the order.
    if (!appliedPhoneIds_.insert(*id).second) return false;
    appliedPhoneOrder_.push_back(*id);
    // One id goes in per call, so removing one is enough to hold the limit: the 513th id pushes
    // out the first.
    if (appliedPhoneOrder_.size() > kRememberedPhoneIds) {
        appliedPhoneIds_.erase(appliedPhoneOrder_.front());
        appliedPhoneOrder_.pop_front();
    }
    return true;
}

// Only the name is read on the caller's thread. The work is posted to the main queue, which owns
// the state, with a copy of the event because the caller's reference may be gone by then.
void WatchWorkoutSessionManager::handleEventMessage(const Json& event) {
    const auto name = link::readString(event, "event");
    if (!name) return;
    OrvexLogger::debug("🔴 DEBUG WATCH: handleEventMessage processing: " + *name);
    // A queued event must not keep the manager alive, so the closure holds a weak reference. Once
    // locked, the manager stays alive until the event is done.
    std::weak_ptr<WatchWorkoutSessionManager> weak = weak_from_this();
    MainQueue::post([weak, event, name = *name] {
        auto self = weak.lock();
        if (self) {
            self->runPhoneEvent(name, event);
            return;
        }
        // Without the manager only its capture and haptic steps remain.
        if (name == "start") WatchConnectivityManager::shared()->startMotionCapture();
        if (name == "finished" || name == "workoutEnded") WatchConnectivityManager::shared()->endSetAndTransferCSV(false);
        if (name == "setCompleted" && link::readInt(event, "set")) WatchDevice::current()->play(WatchHapticType::success);
    });
}

// Must run on the main queue, since it changes published state directly. Branches with required
// fields read them all first and return before changing anything when one is missing, so a partial
// event leaves no half-applied state.
void WatchWorkoutSessionManager::runPhoneEvent(const std::string& name, const Json& event) {
    auto capture = WatchConnectivityManager::shared();
    // Ends a rest that ran out. A held configuration with autoReLift goes straight back to active;
    // with autoReLift off, or with no configuration, the watch waits in readyToLift.
    auto restOver = [this] {
        stopRestTimer();
        const auto held = config.get();
        workoutState = held && held->autoReLift ? WorkoutState::active() : WorkoutState::readyToLift();
    };
    // True means the event has been logged and must be dropped. It stops at the first non-finite
    // key; absent keys pass here and are caught by the presence checks that follow.
    auto ignoredNonFinite = [&](std::initializer_list<const char*> keys) {
        for (const char* key : keys) {
            if (nonFinite(event, key)) {
                OrvexLogger::warning("WATCH " + name + " with a non-finite " + key + " — ignoring: " +
                                     link::describe(event));
                return true;
            }
        }
        return false;
    };
    if (name == "config") {
        const auto v = link::readInt(event, "v");
        const auto typeName = link::readString(event, "workoutType");
        const auto type = typeName ? fromRawValue<WorkoutType>(*typeName) : std::nullopt;
        const auto sets = link::readInt(event, "sets");
        const auto reps = link::readInt(event, "reps");
        // Version, type, sets and reps have no fallback. A type name that matches no WorkoutType
        // counts as missing too.
        if (!v || !type || !sets || !reps) {
            OrvexLogger::warning("WATCH config event missing fields: " + link::describe(event));
            return;
        }
        const auto held = config.get();
        // Optional fields fall back to the held configuration first and to a fixed default second.
        // Without restTime in the event, a held rest of 90 stays 90; with nothing held it becomes
        // 60.
        const int64_t rest = link::readInt(event, "restTime").value_or(held ? held->restTime : 60);
        const int64_t countdown = link::readInt(event, "countdownDuration").value_or(held ? held->countdownDuration : 3);
        const bool autoReLift = link::readBool(event, "autoReLift").value_or(held ? held->autoReLift : true);
        applyVersionedConfig(*v, WorkoutConfig(*type, *sets, *reps, rest, countdown, autoReLift, DeviceType::watch));
    } else if (name == "start") {
        OrvexLogger::debug("🔴 DEBUG WATCH: Received start command - restarting motion capture after rest");
        capture->startMotionCapture();
    } else if (name == "repCompleted") {
        const auto rep = link::readInt(event, "rep");
        if (!rep) return;
        // A count the phone sent before a set change arrives after it: it is not this set's.
        if (const auto inSet = link::readInt(event, "inSet"); inSet && *inSet != currentSetNumber.get()) {
            OrvexLogger::debug("🔴 DEBUG WATCH: repCompleted " + std::to_string(*rep) + " for set " +
                               std::to_string(*inSet) + " while in set " + std::to_string(currentSetNumber.get()) +
                               " — ignoring");
            return;
        }
        // An event without inSet gets here as well, since there is no set to compare. The callee
        // still drops a count that is not above the current one.
        applyRepCountFromPhone(*rep);
    } else if (name == "setCompleted") {
        const auto set = link::readInt(event, "set");
        if (!set) return;
        completedSets = *set;
        // The reset is needed because applyRepCountFromPhone only ever raises the count: after a
        // set of 10, the next set's counts 1 to 10 would otherwise be ignored. For set 2 the watch
        // then shows 2 completed sets, 0 reps and set 3 as current.
        currentSetRepsCompleted = 0;
        // The integer limit has no next set.
        currentSetNumber = *set == std::numeric_limits<int64_t>::max() ? *set : *set + 1;
        WatchDevice::current()->play(WatchHapticType::success);
    } else if (name == "startRest" || name == "startRestTimer") {
        std::optional<int64_t> seconds;
        // A numeric timerSeconds wins over duration and loses its fraction, so 90.9 becomes 90. A
        // non-finite one drops the event instead of falling back to duration; one that is no
        // number at all does fall back.
        if (const Json* timer = json::findKey(event, "timerSeconds"); timer && timer->is_number()) {
            if (ignoredNonFinite({"timerSeconds"})) return;
            seconds = wholeSeconds(timer->get<double>());
        } else {
            seconds = link::readInt(event, "duration");
        }
        if (!seconds) return;
        workoutState = WorkoutState::resting(*seconds, *seconds);
        startRestFromPhone(*seconds);
    } else if (name == "restTimerStarted") {
        if (ignoredNonFinite({"startTimestamp", "duration"})) return;
        const auto start = link::readDouble(event, "startTimestamp");
        const auto duration = link::readDouble(event, "duration");
        if (!start || !duration || !link::readBool(event, "autoStartLift")) return;
        startRestTimerFromPhone(*start, *duration);
    } else if (name == "restTimerPaused" || name == "restTimerResumed") {
        // Pause and resume share one path and differ in the key of their timestamp and in the
        // method called. Both need the timestamp and the remaining time.
        const bool pause = name == "restTimerPaused";
        const char* stampKey = pause ? "pauseTimestamp" : "resumeTimestamp";
        if (ignoredNonFinite({stampKey, "remainingTime"})) return;
        const auto stamp = link::readDouble(event, stampKey);
        const auto remaining = link::readDouble(event, "remainingTime");
        if (!stamp || !remaining) return;
        if (pause) {
            pauseRestTimerFromPhone(*stamp, *remaining);
        } else {
            resumeRestTimerFromPhone(*stamp, *remaining);
        }
    } else if (name == "restDurationUpdated" || name == "restExtended") {
        // The phone's rest changed length: the watch's rest ends with it, not at the old time.
        if (ignoredNonFinite({"timestamp"})) return;
        const auto stamp = link::readDouble(event, "timestamp");
        const bool extended = name == "restExtended";
        const auto seconds = link::readInt(event, extended ? "newRemaining" : "newDuration");
        // Only an extension has to carry an amount. The fixed 0 lets a plain length change pass
        // the shared check below.
        const auto amount = extended ? link::readInt(event, "extensionAmount") : std::optional<int64_t>(0);
        if (!stamp || !seconds || !amount) return;
        if (*seconds <= 0) {
            OrvexLogger::warning("WATCH " + name + " without time left — ignoring: " + link::describe(event));
            return;
        }
        const auto rest = restTimerState.get();
        // With no rest under way there is nothing to adjust, and no original duration to add an
        // extension to.
        if (!rest) return;
        const double duration = static_cast<double>(*seconds);
        // An extension keeps the time already rested in the total: for a 60 second rest,
        // newRemaining 50 with extensionAmount 30 runs 50 of 90. A new duration of 45 replaces
        // both values and runs 45 of 45.
        adjustRestTimerFromPhone(*stamp, duration,
                                 extended ? rest->originalDuration + static_cast<double>(*amount) : duration);
    } else if (name == "restTimerSkipped") {
        stopRestTimer();
        // Unlike a rest that ran out, a skipped one becomes active whatever autoReLift says.
        workoutState = WorkoutState::active();
    } else if (name == "startCountdownAfterSkip") {
        OrvexLogger::debug("🔴 DEBUG WATCH: Received startCountdownAfterSkip - starting haptic countdown after phone skip");
        // The rest and the countdown run on separate timers, so the rest is stopped before the
        // countdown takes over.
        stopRestTimer();
        startCountdownWithHaptics(false);
    } else if (name == "restTimerCompleted") {
        restOver();
    } else if (name == "repSet") {
        const Json* nested = json::findKey(event, "repSet");
        if (!nested || !nested->is_object()) return;
        const auto rep = link::readInt(*nested, "rep");
        const auto set = link::readInt(*nested, "set");
        const auto maxRep = link::readInt(*nested, "maxRep");
        const auto maxSet = link::readInt(*nested, "maxSet");
        // All four numbers are needed, because the limits go into the configuration and the other
        // two into the live counters.
        if (!rep || !set || !maxRep || !maxSet) return;
        OrvexLogger::debug("🔴 DEBUG WATCH: Updating rep/set data - rep: " + std::to_string(*rep) + ", set: " +
                           std::to_string(*set) + ", maxRep: " + std::to_string(*maxRep) + ", maxSet: " +
                           std::to_string(*maxSet));
        // Only the limits, and autoStartLift when present, replace held values; type, rest and
        // countdown are carried over. Without a held configuration there is nothing to carry over,
        // so it stays empty while the counters below are still updated. configVersion_ is not
        // changed here.
        if (const auto held = config.get()) {
            config = WorkoutConfig(held->workoutType, *maxSet, *maxRep, held->restTime, held->countdownDuration,
                                   link::readBool(*nested, "autoStartLift").value_or(held->autoReLift),
                                   DeviceType::watch);
        }
        currentSetNumber = *set;
        applyRepCountFromPhone(*rep);
    } else if (name == "finished") {
        OrvexLogger::debug("🔴 DEBUG WATCH: Received finished command - end-of-set, opening 12s rest window");
        // This ends the set alone. Timers, a pending review and the workout session stay as they
        // are, in contrast to workoutEnded.
        capture->endSetAndTransferCSV(false);
    } else if (name == "workoutEnded") {
        OrvexLogger::debug("🔴 DEBUG WATCH: Received workout ended command");
        capture->endSetAndTransferCSV(false);
        const Json* result = json::findKey(event, "result");
        // The presence of a non-null result is what tells a saved workout from a discarded one;
        // its content is not looked at.
        const bool saved = result && !result->is_null();
        // Timers, the paused-set flag and the review are cleared before the final state is chosen,
        // so that nothing left from the workout can act on the state set below.
        stopRestTimer();
        stopCountdown();
        resumingPausedSet_ = false;
        pendingSetReview = std::nullopt;
        pendingReviewTimeoutTask_.cancel();
        pendingReviewTimeoutTask_ = DelayedTask();
        // A final reviewResolved has already moved the state to completed and set this flag, so
        // the state is not published a second time.
        if (saved && didShowFinalCompletedEarly_) {
            logToPhone("workoutEnded", "saved → completion already shown by review; session-end only");
        } else if (saved) {
            workoutState = WorkoutState::completed();
            logToPhone("workoutEnded", "saved → state=.completed (auto-recovers on next Start)");
        } else {
            OrvexLogger::debug("🔴 DEBUG WATCH: Workout discarded (result nil) - resetting to ready");
            resetToReady();
            logToPhone("workoutEnded", "discarded → state=.ready");
        }
        // Reached in all three outcomes: saved, saved with completion already shown, and
        // discarded. The session ends only after the state is settled.
        if (auto session = currentWorkoutSession()) session->end();
    } else if (name == "reviewRequested") {
        const auto setIndex = link::readInt(event, "setIndex");
        const auto live = link::readInt(event, "liveRepCount");
        if (!setIndex || !live) return;
        // A bad deadline does not cost the user the review, unlike bad timestamps in the rest
        // events: the event goes on after the warning.
        if (nonFinite(event, "deadlineEpoch")) {
            OrvexLogger::warning("WATCH reviewRequested with a non-finite deadlineEpoch — no deadline");
        }
        const auto epoch = link::readDouble(event, "deadlineEpoch");
        const std::optional<Date> deadline = epoch ? std::optional<Date>(Date(*epoch)) : std::nullopt;
        OrvexLogger::debug("🔴 DEBUG WATCH: review requested for set=" + std::to_string(*setIndex) +
                           ", live=" + std::to_string(*live) + ", deadline=" + dateText(deadline));
        const PendingSetReview review(*setIndex, *live, Clock::now(), deadline);
        // Must come before arming. With a deadline already past, arming clears pendingSetReview at
        // once; in the reverse order the expired review would be put back and stay.
        pendingSetReview = review;
        armPendingReviewTimeout(review);
    } else if (name == "reviewResolved") {
        // The index serves the log line only, hence the -1 when it is absent. Whatever review is
        // pending gets dismissed, even one for another set.
        const int64_t setIndex = link::readInt(event, "setIndex").value_or(-1);
        OrvexLogger::debug("🔴 DEBUG WATCH: review resolved for set=" + std::to_string(setIndex) + " — dismissing sheet");
        pendingSetReview = std::nullopt;
        pendingReviewTimeoutTask_.cancel();
        pendingReviewTimeoutTask_ = DelayedTask();
        if (link::readBool(event, "isFinal").value_or(false)) {
            // Remembered for the workoutEnded that may follow, which then leaves the completed
            // state alone and just ends the session.
            didShowFinalCompletedEarly_ = true;
            stopCountdown();
            workoutState = WorkoutState::completed();
        }
    } else if (name == "pauseLift") {
        OrvexLogger::debug("🔴 DEBUG WATCH: Received pauseLift command - pausing workout");
        if (!liftCommandIsCurrent(name, event)) return;
        // The pause is dated by when the phone decided it, not by when it arrived, so a delivery
        // delay does not make it look newer. The current time stands in when the event has no such
        // field.
        pauseWorkout(link::readDouble(event, wire::kDecidedAtKey).value_or(Clock::now().timeIntervalSince1970()));
    } else if (name == "resumeLift") {
        OrvexLogger::debug("🔴 DEBUG WATCH: Received resumeLift command - resuming lift");
        if (!liftCommandIsCurrent(name, event)) return;
        resumeWorkout();
    } else if (name == "resetState") {
        OrvexLogger::debug("🔴 DEBUG WATCH: Received resetState command - resetting workout state");
        resetToReady();
    } else if (name == "confirmWorkoutType" || name == "correctWorkoutType") {
        const auto typeName = link::readString(event, "workoutType");
        const auto type = typeName ? fromRawValue<WorkoutType>(*typeName) : std::nullopt;
        if (!type) return;
        // Confirming and correcting are handled alike; the event's name goes along merely as the
        // source for the log.
        applyWorkoutTypeFromPhone(*type, name);
    } else {
        OrvexLogger::debug("🔴 DEBUG WATCH: Unknown event: " + name);
        OrvexLogger::warning("Unknown event from iPhone: " + name);
    }
}

// Compares decision times, so commands that arrive late or out of order cannot undo a newer one.
// With the last decision at 100.0, one from 99.5 is refused and one from exactly 100.0 passes. If
// either time is unknown the command passes. Nothing is recorded here.
bool WatchWorkoutSessionManager::liftCommandIsCurrent(const std::string& name, const Json& event) {
    const auto decidedAt = link::readDouble(event, wire::kDecidedAtKey);
    if (!decidedAt || !lastLiftStamp_ || *decidedAt >= *lastLiftStamp_) return true;
    OrvexLogger::debug("🔴 DEBUG WATCH: " + name + " decided before the watch's last pause, resume or lift — ignoring");
    return false;
}

// The count can only go up, which makes repeated and late counts harmless. At 5 reps, a 4 or a 5
// does nothing, not even a haptic, while a 7 jumps straight to 7 with a single haptic.
void WatchWorkoutSessionManager::applyRepCountFromPhone(int64_t count) {
    if (count <= currentSetRepsCompleted.get()) return;
    currentSetRepsCompleted = count;
    WatchDevice::current()->play(WatchHapticType::start);
}

// Set end and reviews -------------------------------------------------------------------------------

void WatchWorkoutSessionManager::endSetEarly() {
    const WorkoutState state = workoutState.get();
    // Also stops a second tap: the first one moves the state out of active further down, so the
    // end is not sent to the phone twice.
    if (!state.is<WorkoutState::Active>()) {
        OrvexLogger::warning("endSetEarly tapped while not active (state=" + state.description() + ") — ignoring");
        return;
    }
    OrvexLogger::info("🛑 WATCH: user ended set early");
    WatchDevice::current()->play(WatchHapticType::success);
    const auto held = config.get();
    // Set 3 of 3 is the last one. Without a configuration no set counts as last.
    const bool last = held && currentSetNumber.get() >= held->sets;
    if (held) {
        // The review stays open as long as the rest but within 1 to 30 seconds: a rest of 90 gives
        // 30, 20 gives 20 and 0 gives 1. No rest follows the last set, so it gets the full 30.
        const double seconds = last ? 30.0 : static_cast<double>(std::clamp<int64_t>(held->restTime, 1, 30));
        const Date now = Clock::now();
        const PendingSetReview review(currentSetNumber.get(), currentSetRepsCompleted.get(), now, now + seconds);
        pendingSetReview = review;
        armPendingReviewTimeout(review);
    }
    // Without a configuration the set still ends, with a rest of 60 seconds and no review.
    const int64_t rest = held ? held->restTime : 60;
    workoutState = last ? WorkoutState::completed() : WorkoutState::resting(rest, rest);
    // The count the user ended at travels with the end: the phone may not have heard of the last
    // repetitions yet, and counts of a set it has completed come too late.
    sendEventToPhone("endSetEarly", Json{{"count", currentSetRepsCompleted.get()}, {"set", currentSetNumber.get()}});
    WatchConnectivityManager::shared()->endSetAndTransferCSV(true);
}

// Keeps at most one timeout for the one pending review. The previous timeout is cancelled first,
// even when the new review has no deadline, so that it cannot fire during the new review. Callers
// set pendingSetReview before calling.
void WatchWorkoutSessionManager::armPendingReviewTimeout(const PendingSetReview& review) {
    pendingReviewTimeoutTask_.cancel();
    pendingReviewTimeoutTask_ = DelayedTask();
    const auto deadline = review.deadline();
    // A review without a deadline gets no local timeout and stays until something else clears it.
    if (!deadline) return;
    const double remaining = *deadline - Clock::now();
    // Written as a negation so that a NaN, which compares false with everything, also counts as
    // expired and never becomes a delay.
    if (!(remaining > 0)) {
        pendingSetReview = std::nullopt;
        return;
    }
    const int64_t setIndex = review.setIndex();
    pendingReviewTimeoutTask_ = Task::after(remaining, weakly(weak_from_this(), [setIndex](WatchWorkoutSessionManager& self) {
        const auto pending = self.pendingSetReview.get();
        // The review may have been answered or replaced while the task waited. Only one for the
        // same set is dismissed.
        if (!pending || pending->setIndex() != setIndex) return;
        OrvexLogger::info("WATCH: local review timeout for set " + std::to_string(setIndex) + " — dismissing sheet");
        self.pendingSetReview = std::nullopt;
    }));
}

void WatchWorkoutSessionManager::recordSetReview(int64_t setIndex, const WatchReviewVerdict& verdict) {
    Json payload{{"setIndex", setIndex}, {"verdict", verdict.token()}};
    // A dismissal has no count, so the key is left out. An answer of 8 reps for set 2 sends
    // setIndex 2, verdict actual and reps 8.
    if (verdict.reps) payload["reps"] = *verdict.reps;
    OrvexLogger::info("WATCH: recordSetReview set=" + std::to_string(setIndex) + " verdict=" + verdict.token());
    sendEventToPhone("reviewVerdict", payload);
    // The verdict has been sent by now whether or not the review is still pending. An answer for
    // an earlier set does not close the review of a later one.
    if (const auto pending = pendingSetReview.get(); pending && pending->setIndex() == setIndex) {
        pendingSetReview = std::nullopt;
    }
    pendingReviewTimeoutTask_.cancel();
    pendingReviewTimeoutTask_ = DelayedTask();
}

// The watch's own count is not touched here; the correction goes to the phone as an event with an
// empty payload.
void WatchWorkoutSessionManager::incrementRep() { sendEventToPhone("incrementRep", Json::object()); }

void WatchWorkoutSessionManager::decrementRep() { sendEventToPhone("decrementRep", Json::object()); }

void WatchWorkoutSessionManager::applyWorkoutTypeFromPhone(WorkoutType type, const std::string& source) {
    const auto held = config.get();
    if (!held) {
        OrvexLogger::warning("applyWorkoutTypeFromPhone(" + displayName(type) + ") — no local config yet, ignoring (" +
                             source + ")");
        return;
    }
    // Confirming the type already in use ends here, so the detector is not swapped for nothing.
    if (held->workoutType == type) {
        OrvexLogger::info("workoutType already " + displayName(type) + " (" + source + ") — no action");
        return;
    }
    OrvexLogger::info("🔄 WATCH: workoutType correction " + displayName(held->workoutType) + " → " + displayName(type) +
                      " (" + source + ")");
    // Only the type changes; the other values are carried over and configVersion_ stays as it is.
    // The configuration is updated before the detector is told to switch.
    config = WorkoutConfig(type, held->sets, held->reps, held->restTime, held->countdownDuration, held->autoReLift,
                           DeviceType::watch);
    WatchConnectivityManager::shared()->swapDetectorWorkoutType(std::string(rawValue(type)));
}

// The kit's workout session ---------------------------------------------------------------------------

void WatchWorkoutSessionManager::workoutSessionDidChangeToFromDate(HealthWorkoutSession& session,
                                                                   HealthWorkoutSessionState toState,
                                                                   HealthWorkoutSessionState fromState, Date) {
    OrvexLogger::debug("🔴 DEBUG WATCH: HealthKit session state changed from " + std::to_string(rawValue(fromState)) +
                       " to " + std::to_string(rawValue(toState)));
    // A session serving headless detection is no workout: no lifting, capture or finish.
    if (handleHeadlessOwnedSessionChange(toState, &session)) return;
    switch (toState) {
        case HealthWorkoutSessionState::running: {
            OrvexLogger::debug("🔴 DEBUG WATCH: HealthKit session is .running");
            OrvexLogger::connectivity("Workout session running");
            // Sent before the state is looked at, so the phone gets the watch's info even when
            // lifting has to wait.
            sendWatchInfoToPhone();
            const WorkoutState state = workoutState.get();
            // The session can be running before the countdown is over. Returning here holds back
            // the lifting event, the capture and the active state, which would otherwise cut the
            // countdown short.
            if (state.is<WorkoutState::Countdown>() || state.is<WorkoutState::Communicating>()) {
                OrvexLogger::debug("🔴 DEBUG WATCH: HK .running fired during pre-lift state " + state.description() +
                                   " — deferring motion until countdown completes");
                return;
            }
            const auto held = config.get();
            // Taken once and used both in the event and in the local note, so phone and watch date
            // this lift identically.
            const double now = Clock::now().timeIntervalSince1970();
            sendEventToPhone("lifting", Json{{"workoutType", held ? std::string(rawValue(held->workoutType)) : ""},
                                             {wire::kDecidedAtKey, now}});
            WatchConnectivityManager::shared()->startMotionCapture();
            // The state change is posted because published state belongs to the main queue, and
            // this callback does not rely on being called there.
            MainQueue::post(weakly(weak_from_this(), [now](WatchWorkoutSessionManager& self) {
                // From here on, a pauseLift or resumeLift that the phone decided before this
                // moment is refused by liftCommandIsCurrent.
                self.noteLiftDecision(now);
                self.workoutState = WorkoutState::active();
            }));
            return;
        }
        case HealthWorkoutSessionState::paused:
            handleSessionPaused();
            return;
        case HealthWorkoutSessionState::ended:
            handleSessionEnded();
            return;
        // The remaining session states change nothing in the workout.
        default:
            return;
    }
}

void WatchWorkoutSessionManager::workoutSessionDidFailWithError(HealthWorkoutSession&, const HealthError& error) {
    OrvexLogger::error("Workout session error: " + error.localizedDescription());
    OrvexLogger::debug("🔴 DEBUG WATCH: HealthKit session failed with error - clearing UserDefaults flag");
    // Only the stored flag is removed. workoutState and workoutSession_ are left as they are by
    // this callback.
    defaults_->removeObject(activeWorkoutKey);
}

}  // namespace orvex
