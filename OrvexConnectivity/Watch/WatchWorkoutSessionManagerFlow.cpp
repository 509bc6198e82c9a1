// The watch's workout flow: the start with its handshake, the countdowns with haptics, the
// lifting phase, pause, resume and finish; and the rests between sets.

#include <algorithm>
#include <cmath>
#include <limits>

#include "OrvexConnectivity/Watch/WatchConnectivityManager.hpp"
#include "OrvexConnectivity/Watch/WatchWire.hpp"
#include "OrvexConnectivity/Watch/WatchWorkoutSessionManager.hpp"

#include "OrvexConnectivity/Watch/HeadlessRepDetectionController.hpp"
#include "OrvexCore/Model/OrvexLogger.hpp"
#include "Platform/Devices/WatchDevice.hpp"
#include "Platform/Foundation/NumberFormat.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/MainQueue.hpp"
#include "Platform/Runtime/Task.hpp"

namespace orvex {

namespace {

// Whole seconds toward zero, held inside the integer range.
int64_t truncatedSeconds(double seconds) {
    // Casting a double outside the int64_t range is undefined behaviour, so the bound sits just
    // below 2^63 (about 9.223e18) and larger values are answered before the cast.
    constexpr double limit = 9.2e18;
    // The negated comparison also catches NaN, which compares false with everything and so comes
    // out as the minimum.
    if (!(seconds > -limit)) return std::numeric_limits<int64_t>::min();
    if (!(seconds < limit)) return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(seconds);
}

// std::to_string prints six decimals; trailing zeros are cut but one digit stays after the point,
// so 3 gives "3.0" and 2.5 gives "2.5".
std::string numberText(double value) {
    std::string text = std::to_string(value);
    while (text.size() > 1 && text.back() == '0' && text[text.size() - 2] != '.') text.pop_back();
    return text;
}

}  // namespace

// Start ----------------------------------------------------------------------------------------------

void WatchWorkoutSessionManager::startWorkout() {
    const WorkoutState state = workoutState.get();
    // A finished or cancelled workout is reset and the start goes on in the same call; any other
    // state but Ready refuses, so a second start can't disturb a running workout.
    if (state.is<WorkoutState::Completed>() || state.is<WorkoutState::Cancelled>()) {
        logToPhone("startWorkout", "self-recovering from terminal state " + state.description() + " — resetting to ready");
        resetToReady();
    } else if (!state.is<WorkoutState::Ready>()) {
        logToPhone("startWorkout", "REFUSED — state=" + state.description() + " (not .ready and not terminal)");
        return;
    }
    if (HeadlessRepDetectionController::shared()->isActive()) {
        logToPhone("startWorkout", "REFUSED — a headless rep detection is active");
        return;
    }
    if (!prepareRegularWorkoutStart()) return;
    // In this mode the workout leans on a session the host already runs. A missing callback and a
    // null session both count as not running.
    if (const auto* host = std::get_if<OrvexWatchSessionMode::HostProvided>(&sessionMode_.value)) {
        auto current = host->current ? host->current() : nullptr;
        if (current && current->state() == HealthWorkoutSessionState::running) {
            lastStartError = std::nullopt;
            logToPhone("startWorkout", "host session running — Orvex will NOT create its own; transport = WCSession");
        } else {
            // The error carries the state the host session was found in, or nothing when there was
            // no session at all.
            const auto error = OrvexWatchSessionError::hostSessionNotRunning(
                current ? std::optional<HealthWorkoutSessionState>(current->state()) : std::nullopt);
            lastStartError = error;
            logToPhone("startWorkout", "REFUSED — " + error.description());
            // The phone hears of the refusal here because the handshake further down is not
            // reached.
            WatchConnectivityManager::shared()->sendSimpleEvent(
                "watchError", Json{{"message", error.description()}, {"code", error.code()}});
            return;
        }
    }
    logToPhone("startWorkout", "proceeding from .ready (mode=" + sessionMode_.token() + "), sending workoutStarting");
    didShowFinalCompletedEarly_ = false;
    // Cleared so that the first lift goes through startMotionCapture; a flag left from an earlier
    // paused set would make it resume a capture instead.
    resumingPausedSet_ = false;
    WatchConnectivityManager::shared()->resetForNewWorkout();
    workoutState = WorkoutState::communicating();
    clearConfigConfirmation();
    scheduleConfigWait(5.0);
    // runCountdown gives up without a config, so one is requested before the handshake whose
    // outcome starts the countdown.
    if (!config.get()) WatchConnectivityManager::shared()->sendSimpleEvent("requestConfig", Json::object());
    startWorkoutSession();
    std::weak_ptr<WatchWorkoutSessionManager> weak = weak_from_this();
    // Shared by the reply and the failure handler. It hops to the main queue before touching the
    // manager, and the weak pointer keeps a pending handshake from holding the manager alive.
    auto startCountdown = [weak] {
        MainQueue::post([weak] {
            if (auto self = weak.lock()) self->startCountdownWithHaptics(true);
        });
    };
    Json handshake = wire::startingEnvelope(sessionMode_.token());
    // Stamped before the send, because the failure handler captures a copy of the envelope and
    // must queue it under the same id.
    wire::stampMessageId(handshake);
    std::weak_ptr<WatchSession> weakSession = session_;
    session_->sendMessage(
        handshake,
        [startCountdown](const Json&) {
            OrvexLogger::debug("🔴 DEBUG WATCH: Phone replied ready - starting countdown");
            startCountdown();
        },
        [startCountdown, weakSession, handshake](const LinkError& error) {
            OrvexLogger::debug("🔴 DEBUG WATCH: Phone handshake failed: " + error.localizedDescription() +
                               ", starting countdown anyway");
            // The phone creates its side of the workout from this event only: a lost handshake
            // would leave the watch lifting alone. The queued copy keeps the id, so a handshake
            // that arrived and only lost its reply is not applied twice.
            if (auto session = weakSession.lock()) session->transferUserInfo(handshake);
            startCountdown();
        });
}

// Countdowns -----------------------------------------------------------------------------------------

void WatchWorkoutSessionManager::startCountdownWithHaptics(bool isInitialStart) { runCountdown(false, isInitialStart); }

// Both flags passed to runCountdown affect log text alone. Whether motion capture resumes or
// starts anew is decided by resumingPausedSet_ when the countdown ends.
void WatchWorkoutSessionManager::startCountdownWithHapticsForResume() { runCountdown(true, false); }

// Leaves workoutState untouched, so the caller sets the state that follows. Calling it with no
// countdown running does nothing.
void WatchWorkoutSessionManager::stopCountdown() {
    if (countdownTimer_) countdownTimer_->invalidate();
    countdownTimer_ = nullptr;
}

void WatchWorkoutSessionManager::runCountdown(bool resume, bool isInitialStart) {
    const auto held = config.get();
    if (!held) {
        OrvexLogger::warning(resume ? "Cannot start resume countdown - no workout config received"
                                    : "Cannot start countdown - no workout config received");
        return;
    }
    // Ends any countdown still running; otherwise two timers would both play haptics and both try
    // to start the lift.
    stopCountdown();
    const double duration = static_cast<double>(held->countdownDuration);
    // The remaining time is worked out from this instant on each tick, not by counting ticks, so
    // late ticks don't stretch the countdown.
    const Date start = Clock::now();
    // Must be set to Countdown here, since the last tick lifts only if it still finds that state.
    workoutState = WorkoutState::countdown(held->countdownDuration);
    if (resume) {
        OrvexLogger::debug("🔴 DEBUG WATCH: Starting resume countdown with haptics, duration: " + numberText(duration) +
                           " seconds");
    } else {
        OrvexLogger::debug("🔴 DEBUG WATCH: Starting countdown with haptics, duration: " + numberText(duration) +
                           " seconds, isInitialStart: " + (isInitialStart ? "true" : "false"));
    }
    // Shared between ticks to give one haptic per second although the timer fires about ten times
    // as often. The initial -1 matches no second that can be signalled.
    auto lastSignalled = std::make_shared<int64_t>(-1);
    std::weak_ptr<WatchWorkoutSessionManager> weak = weak_from_this();
    countdownTimer_ = RepeatingTimer::schedule(0.1, [weak, duration, start, lastSignalled, resume,
                                                     isInitialStart](RepeatingTimer& timer) {
        const double remaining = std::max(duration - (Clock::now() - start), 0.0);
        // Rounding up makes each number last its full second: with a duration of 3, 2.9 left
        // signals 3 and 1.9 left signals 2. A duration of 0 ends on the first tick.
        const int64_t second = wholeSecondsRoundedUp(remaining);
        if (second >= 1 && second != *lastSignalled) {
            WatchDevice::current()->play(WatchHapticType::start);
            *lastSignalled = second;
            OrvexLogger::debug(std::string(resume ? "🔴 DEBUG WATCH: Resume countdown haptic for second: "
                                                  : "🔴 DEBUG WATCH: Countdown haptic for second: ") +
                               std::to_string(second));
        }
        if (remaining > 0) return;
        if (resume) OrvexLogger::debug("🔴 DEBUG WATCH: Resume countdown completed, starting motion and sending lifting event");
        // Stopped before the manager is looked up, so the timer ends even if the manager is gone.
        timer.invalidate();
        auto self = weak.lock();
        // A newer countdown may already be stored in the member; it is cleared only if it still
        // holds this timer.
        if (self && self->countdownTimer_.get() == &timer) self->countdownTimer_ = nullptr;
        WatchDevice::current()->play(WatchHapticType::success);
        if (!resume) {
            OrvexLogger::debug(isInitialStart
                                   ? "🔴 DEBUG WATCH: Initial countdown completed, starting lifting (HK already running)"
                                   : "🔴 DEBUG WATCH: Skip rest countdown completed, starting lifting after rest");
        }
        if (!self) return;
        // A finish, reset or end that came during the countdown has left its state: nothing lifts.
        if (!self->workoutState.get().is<WorkoutState::Countdown>()) {
            OrvexLogger::debug("🔴 DEBUG WATCH: countdown ended after the workout left it (state=" +
                               self->workoutState.get().description() + ") — not lifting");
            return;
        }
        self->startLiftingAfterRest();
    });
}

// Every countdown that runs out ends here: the first start, a resumed set, a skipped rest and the
// next set.
void WatchWorkoutSessionManager::startLiftingAfterRest() {
    OrvexLogger::debug("🔴 DEBUG WATCH: startLiftingAfterRest() called - zolt04 pattern");
    workoutState = WorkoutState::active();
    // Reads and clears the flag in one step, so a pause leads to one resumed capture and the set
    // after it starts a fresh one.
    if (std::exchange(resumingPausedSet_, false)) {
        WatchConnectivityManager::shared()->resumeMotionCapture();
    } else {
        WatchConnectivityManager::shared()->startMotionCapture();
    }
    const auto held = config.get();
    const std::string type = held ? std::string(rawValue(held->workoutType)) : std::string();
    // One clock reading serves both the local stamp and the event, so watch and phone hold the
    // same time for this decision.
    const double now = Clock::now().timeIntervalSince1970();
    noteLiftDecision(now);
    sendEventToPhone("lifting", Json{{"workoutType", type}, {wire::kDecidedAtKey, now}});
    OrvexLogger::debug("🔴 DEBUG WATCH: Motion started, lifting event sent (workoutType=" + type + ")");
}

// Pause, resume, finish ------------------------------------------------------------------------------

void WatchWorkoutSessionManager::noteLiftDecision(double decidedAt) {
    // Keeps the latest decision: with 100 held, a stamp of 95 changes nothing and 105 replaces it.
    lastLiftStamp_ = lastLiftStamp_ ? std::max(*lastLiftStamp_, decidedAt) : decidedAt;
}

void WatchWorkoutSessionManager::pauseWorkout() { pauseWorkout(Clock::now().timeIntervalSince1970()); }

// Takes effect only while lifting; in a countdown, a rest or an existing pause the call is
// ignored. The caller supplies the decision time, which is passed on to the phone unchanged.
void WatchWorkoutSessionManager::pauseWorkout(double decidedAt) {
    if (!workoutState.get().is<WorkoutState::Active>()) return;
    OrvexLogger::debug("🔴 DEBUG WATCH: pauseWorkout called - zolt04 pattern (stop motion, don't pause HealthKit)");
    WatchConnectivityManager::shared()->stopMotionCapture();
    // Remembered for startLiftingAfterRest, which will then continue this set's capture instead of
    // starting a new one.
    resumingPausedSet_ = true;
    workoutState = WorkoutState::paused();
    noteLiftDecision(decidedAt);
    sendEventToPhone("paused", Json{{wire::kDecidedAtKey, decidedAt}});
}

void WatchWorkoutSessionManager::resumeWorkout() {
    if (!workoutState.get().is<WorkoutState::Paused>()) return;
    OrvexLogger::debug("🔴 DEBUG WATCH: resumeWorkout called - zolt04 pattern (no HealthKit resume)");
    // Marks the moment resume was chosen. When a countdown follows, startLiftingAfterRest stamps
    // again once lifting begins.
    noteLiftDecision(Clock::now().timeIntervalSince1970());
    // With no rest held, the pause interrupted a set and the lifter gets a countdown. With a
    // paused rest, the restarted updater moves the state from Paused to Resting on its next tick.
    if (!restTimerState.get()) {
        OrvexLogger::debug("🔴 DEBUG WATCH: Resuming from paused lifting - starting countdown with haptics");
        startCountdownWithHapticsForResume();
    } else {
        OrvexLogger::debug("🔴 DEBUG WATCH: Resuming from paused rest - no countdown needed");
        resumeRestTimer();
    }
}

void WatchWorkoutSessionManager::finishWorkout(bool save) {
    WatchConnectivityManager::shared()->stopMotionCapture();
    // Stopped before the state changes, so a countdown in progress can't go on to start a lift
    // after the finish.
    stopCountdown();
    resumingPausedSet_ = false;
    std::string name;
    if (save) {
        workoutState = WorkoutState::completed();
        // Clearing the rest is enough to end its updater: restTick invalidates its timer when it
        // finds no rest.
        restTimerState = std::nullopt;
        name = "finishAndSave";
    } else {
        resetToReady();
        name = "finishAndDiscard";
    }
    // Built now and copied into the task, which sends it before ending the workout session.
    Json envelope = wire::eventEnvelope(name, Json::object());
    Task::run(weakly(weak_from_this(), [envelope](WatchWorkoutSessionManager& self) {
        WatchConnectivityManager::shared()->sendEnvelope(envelope);
        self.endWorkoutSession();
    }));
}

// Rests ----------------------------------------------------------------------------------------------

void WatchWorkoutSessionManager::stopRestTimer() {
    restTimerState = std::nullopt;
    if (restTimerUpdater_) restTimerUpdater_->invalidate();
    restTimerUpdater_ = nullptr;
}

void WatchWorkoutSessionManager::pauseRestTimer() {
    auto rest = restTimerState.get();
    // A second pause is ignored, so the remaining time frozen by the first is not overwritten.
    if (!rest || rest->isPaused) return;
    const Date now = Clock::now();
    // Measured while the rest still counts as running; this frozen value is what resumeRestTimer
    // continues from.
    const double remaining = rest->remainingTime(now);
    rest->isPaused = true;
    rest->pauseDate = now;
    rest->pausedRemainingTime = remaining;
    restTimerState = rest;
    // With the updater stopped, workoutState keeps the last Resting value it was given.
    if (restTimerUpdater_) restTimerUpdater_->invalidate();
    const double stamp = now.timeIntervalSince1970();
    OrvexLogger::debug("🔴 DEBUG WATCH: Sending pause request to iPhone with timestamp: " + numberText(stamp));
    sendEventToPhone("pauseRestTimer", Json{{"pauseTimeStamp", stamp}});
    OrvexLogger::debug("🔴 DEBUG WATCH: Pause request sent");
}

void WatchWorkoutSessionManager::resumeRestTimer() {
    const auto rest = restTimerState.get();
    if (!rest || !rest->isPaused || !rest->pausedRemainingTime) return;
    const Date now = Clock::now();
    // Resuming builds a new rest that starts now with the frozen time rounded up, so 42.3 seconds
    // left become 43. The original duration is carried over, which keeps the displayed total
    // unchanged.
    restTimerState = RestTimerState(now, static_cast<double>(wholeSecondsRoundedUp(*rest->pausedRemainingTime)),
                                    rest->originalDuration, false, std::nullopt, std::nullopt);
    startRestTimerUpdater();
    sendEventToPhone("resumeRestTimer", Json{{"resumeTimeStamp", now.timeIntervalSince1970()}});
}

// Goes straight to Active, without the countdown that skipRestWithCountdown runs.
void WatchWorkoutSessionManager::skipRest() {
    if (!restTimerState.get()) return;
    stopRestTimer();
    workoutState = WorkoutState::active();
    sendEventToPhone("skipRest", Json::object());
}

void WatchWorkoutSessionManager::skipRestWithCountdown() {
    if (!restTimerState.get()) return;
    // The timer must stop before the countdown begins, because a further restTick would overwrite
    // the Countdown state with Resting and the lift would be dropped.
    stopRestTimer();
    OrvexLogger::debug("🔴 DEBUG WATCH: skipRestWithCountdown - sending aboutToReLift event");
    sendEventToPhone("aboutToReLift", Json::object());
    OrvexLogger::debug("🔴 DEBUG WATCH: skipRestWithCountdown - starting countdown with haptics");
    startCountdownWithHaptics(false);
}

// Applies the same ending as restTick, but at a time given by the caller and without waiting for a
// tick. Nothing happens unless the state is Resting and a rest is held.
void WatchWorkoutSessionManager::checkForRestCompletion(Date at) {
    const auto rest = restTimerState.get();
    if (!workoutState.get().is<WorkoutState::Resting>() || !rest) return;
    if (!rest->isCompleted(at)) return;
    stopRestTimer();
    const auto held = config.get();
    // Without a config the rest ends in ReadyToLift, the same as with autoReLift off; from there
    // startNextSet begins the countdown.
    workoutState = held && held->autoReLift ? WorkoutState::active() : WorkoutState::readyToLift();
}

void WatchWorkoutSessionManager::startNextSet() {
    if (!workoutState.get().is<WorkoutState::ReadyToLift>()) return;
    OrvexLogger::debug("🔴 DEBUG WATCH: startNextSet called - starting countdown with haptics");
    startCountdownWithHaptics(false);
}

void WatchWorkoutSessionManager::startRestTimerUpdater() {
    // Replaces any earlier updater, so repeated starts, resumes and adjustments leave a single one
    // running.
    if (restTimerUpdater_) restTimerUpdater_->invalidate();
    std::weak_ptr<WatchWorkoutSessionManager> weak = weak_from_this();
    restTimerUpdater_ = RepeatingTimer::schedule(0.1, [weak](RepeatingTimer& timer) {
        auto self = weak.lock();
        if (!self) {
            timer.invalidate();
            return;
        }
        self->restTick(timer);
    });
}

void WatchWorkoutSessionManager::restTick(RepeatingTimer& timer) {
    const auto rest = restTimerState.get();
    // The rest was cleared elsewhere, as finishWorkout does when saving; the timer stops without
    // touching the state.
    if (!rest) {
        timer.invalidate();
        return;
    }
    const Date now = Clock::now();
    const int64_t total = truncatedSeconds(rest->originalDuration);
    if (rest->isCompleted(now)) {
        timer.invalidate();
        // Cleared only if the member still points to this timer, so a newer updater is not
        // dropped.
        if (restTimerUpdater_.get() == &timer) restTimerUpdater_ = nullptr;
        restTimerState = std::nullopt;
        const auto held = config.get();
        workoutState = held && held->autoReLift ? WorkoutState::active() : WorkoutState::readyToLift();
        return;
    }
    workoutState = WorkoutState::resting(rest->remainingSeconds(now), total);
}

// For a rest given without a start time: it counts from the watch's current time.
void WatchWorkoutSessionManager::startRestFromPhone(int64_t seconds) {
    startRestTimerFromPhone(Clock::now().timeIntervalSince1970(), static_cast<double>(seconds));
}

// Counting from the given start time means that delivery delay is already used up: a 90 second
// rest that arrives 2 seconds late shows 88 left.
void WatchWorkoutSessionManager::startRestTimerFromPhone(double startTimestamp, double duration) {
    const RestTimerState rest(Date(startTimestamp), duration, std::nullopt, false, std::nullopt, std::nullopt);
    restTimerState = rest;
    // Set without a comparison, since a new rest becomes the baseline that later pauses, resumes
    // and adjustments are checked against.
    lastRestStamp_ = startTimestamp;
    const Date now = Clock::now();
    workoutState = WorkoutState::resting(rest.remainingSeconds(now), truncatedSeconds(rest.originalDuration));
    startRestTimerUpdater();
}

// Passing also records the stamp, so call it once per change, just before applying it. Equal
// stamps pass: after 100, another 100 is applied and 99.5 is ignored.
bool WatchWorkoutSessionManager::restChangeIsCurrent(double stamp, const char* what) {
    // A change older than the last one applied arrived late (the link reorders): it is stale.
    if (lastRestStamp_ && stamp < *lastRestStamp_) {
        OrvexLogger::debug(std::string("🔴 DEBUG WATCH: ") + what + " older than the last rest change — ignoring");
        return false;
    }
    lastRestStamp_ = stamp;
    return true;
}

void WatchWorkoutSessionManager::pauseRestTimerFromPhone(double pauseTimestamp, double remainingTime) {
    auto rest = restTimerState.get();
    // Checked before the stamp, so a change that finds no rest doesn't move lastRestStamp_.
    if (!rest) return;
    if (!restChangeIsCurrent(pauseTimestamp, "restTimerPaused")) return;
    rest->isPaused = true;
    rest->pauseDate = Date(pauseTimestamp);
    // The phone's figure is stored as given rather than measured here, and no event goes back, so
    // a pause doesn't bounce between the devices.
    rest->pausedRemainingTime = remainingTime;
    restTimerState = rest;
    if (restTimerUpdater_) restTimerUpdater_->invalidate();
}

void WatchWorkoutSessionManager::resumeRestTimerFromPhone(double resumeTimestamp, double remainingTime) {
    const auto rest = restTimerState.get();
    if (!rest) return;
    if (!restChangeIsCurrent(resumeTimestamp, "restTimerResumed")) return;
    // The remaining time comes from the message, not from the stored pause, and counts from the
    // phone's resume time. It is rounded up just as in resumeRestTimer.
    restTimerState = RestTimerState(Date(resumeTimestamp), static_cast<double>(wholeSecondsRoundedUp(remainingTime)),
                                    rest->originalDuration, false, std::nullopt, std::nullopt);
    startRestTimerUpdater();
}

void WatchWorkoutSessionManager::adjustRestTimerFromPhone(double startTimestamp, double duration, double total) {
    if (!restTimerState.get()) return;
    if (!restChangeIsCurrent(startTimestamp, "rest change")) return;
    // Here duration is what runs from startTimestamp, while total is the full length shown beside
    // it. The rebuilt rest is not paused, so its updater is started again below.
    const RestTimerState rest(Date(startTimestamp), duration, total, false, std::nullopt, std::nullopt);
    restTimerState = rest;
    workoutState = WorkoutState::resting(rest.remainingSeconds(Clock::now()), truncatedSeconds(total));
    startRestTimerUpdater();
}

}  // namespace orvex
