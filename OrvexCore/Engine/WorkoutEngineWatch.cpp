// The phone side of a workout that the watch drives (the watch runs the countdown, reports
// lifting and counts), the end-of-workout prompt, the manual corrections and the next set.

#include <string>
#include <utility>

#include "OrvexCore/Model/OrvexLogger.hpp"
#include "OrvexCore/Engine/WorkoutEngine.hpp"
#include "Platform/Foundation/RawValue.hpp"
#include "Platform/Runtime/Clock.hpp"

namespace orvex {

// Drives the phone's half of a workout whose countdown, lifting signal and count come from the
// watch. A lifting event starts, resumes or continues the session according to its current state,
// and counts then arrive either as running totals, turned into single increments, or as absolute
// corrections. Manual changes share handleRepDetection() with those increments, and the
// end-of-workout prompt stops a set or a rest and restarts only what it stopped. All of it hangs
// on session_.state: each method checks it first or branches on it, and session updates are posted
// after the state has changed.
void WorkoutEngine::startWatchWorkoutProcessing() {
    if (!session_.state.is<WorkoutState::Ready>()) {
        OrvexLogger::warning("Attempted to start Watch workout processing in non-ready state: " +
                             session_.state.description());
        return;
    }
    if (!isWatchWorkout()) {
        OrvexLogger::warning("startWatchWorkoutProcessing called but device type is not Watch: " +
                             std::string(rawValue(session_.config.deviceType)));
        return;
    }
    OrvexLogger::info("🎯 Starting iPhone motion processing for Watch workout (no countdown)");
    installVerdictResolvedHandler();
    OrvexLogger::debug("🚀 About to call motionProcessor.startProcessing() for Watch workout");
    motionProcessor_->startProcessing();
    dataCollection_->startWorkout(std::string(rawValue(session_.config.workoutType)), "apple_watch");
    session_.state = WorkoutState::active();
    OrvexLogger::debug("🎯 iPhone session state set to active for Watch workout - ready for motion processing");
    postSessionUpdate();
}

// The same event means something different in each state, so a repeated one is harmless: once the
// set is active, it changes nothing.
void WorkoutEngine::handleWatchLiftingEvent() {
    OrvexLogger::info("🎯 Handling Watch 'lifting' event - zolt04 pattern");
    const auto& state = session_.state;
    if (state.is<WorkoutState::Resting>()) {
        OrvexLogger::info("Watch detected lifting during rest - transitioning to readyToLift");
        aboutToReLift();
    } else if (state.is<WorkoutState::Ready>()) {
        OrvexLogger::debug("Starting workout from ready state");
        startWatchWorkoutProcessing();
    } else if (state.is<WorkoutState::Active>()) {
        OrvexLogger::debug("Already in active state, ignoring duplicate lifting event");
    } else if (state.is<WorkoutState::Paused>()) {
        OrvexLogger::debug("Resuming from paused state");
        // The rep count is left alone here, because the paused set goes on. The data collection
        // begun by startWatchWorkoutProcessing() is not started a second time either.
        session_.state = WorkoutState::active();
        motionProcessor_->startProcessing();
        postSessionUpdate();
    } else if (state.is<WorkoutState::ReadyToLift>()) {
        OrvexLogger::debug("Watch completed countdown, starting next set without iPhone countdown (zolt04 pattern)");
        // Cleared before the set turns active. With 10 left over from the finished set,
        // handleWatchRepCount() would take the new totals 1 to 10 as old news and drop them.
        session_.currentSetRepsCompleted = 0;
        session_.state = WorkoutState::active();
        motionProcessor_->startProcessing();
        postSessionUpdate();
    } else {
        OrvexLogger::warning("Received lifting event in unexpected state: " + state.description());
    }
}

void WorkoutEngine::endWorkoutPrompt() {
    // Forget an earlier prompt first, so that a prompt opened on an already paused workout leaves
    // nothing for the cancel to resume.
    promptHold_ = PromptHold::nothing;
    if (session_.state.is<WorkoutState::Active>()) {
        pauseWorkout();
        promptHold_ = PromptHold::set;
    } else if (session_.state.is<WorkoutState::Resting>() && restTimerState_ && !restTimerState_->isPaused) {
        pauseRestTimer(Clock::now());
        promptHold_ = PromptHold::rest;
    }
}

void WorkoutEngine::endWorkoutPromptCancelled() {
    // Reading and clearing in one step makes a second cancel do nothing. The state is still
    // compared below, since the session may have moved on while the prompt was open, for example
    // from resting to another state.
    const PromptHold held = std::exchange(promptHold_, PromptHold::nothing);
    if (held == PromptHold::set && session_.state.is<WorkoutState::Paused>()) {
        resumeWorkout();
    } else if (held == PromptHold::rest && session_.state.is<WorkoutState::Resting>()) {
        resumeRestTimer(Clock::now());
    }
}

// Takes the watch's running total for the set, not a single rep, so a lost message is made up by
// the next one. A repeated or lower total is ignored; lowering the count goes through
// handleWatchRepCountReset().
void WorkoutEngine::handleWatchRepCount(int64_t count) {
    if (!session_.state.is<WorkoutState::Active>()) {
        OrvexLogger::warning("🎯 Watch rep count=" + std::to_string(count) + " ignored — session not active");
        return;
    }
    const int64_t current = session_.currentSetRepsCompleted;
    if (count <= current) return;
    // With 5 reps counted and a total of 7, two increments follow. Each goes through
    // handleRepDetection() like any other rep instead of being written into the session directly.
    const int64_t missing = count - current;
    OrvexLogger::info("🎯 Watch rep cumulative=" + std::to_string(count) + ", current=" + std::to_string(current) +
                      ", synthesizing " + std::to_string(missing) + " increments");
    for (int64_t i = 0; i < missing; ++i) {
        // The count stops at the set's target: what lies beyond it belongs to no set.
        if (!session_.state.is<WorkoutState::Active>()) break;
        handleRepDetection(false);
    }
}

// Sets the count outright, down as well as up, and so bypasses handleRepDetection(). That is why
// the test against the target has to be made here.
void WorkoutEngine::handleWatchRepCountReset(int64_t count) {
    if (!session_.state.is<WorkoutState::Active>()) {
        OrvexLogger::warning("🔄 Watch rep-count reset to " + std::to_string(count) + " ignored — session not active");
        return;
    }
    if (count < 0) {
        OrvexLogger::warning("🔄 Watch rep-count reset to " + std::to_string(count) + " ignored — negative count");
        return;
    }
    if (count == session_.currentSetRepsCompleted) {
        OrvexLogger::info("🔄 Watch rep-count reset to " + std::to_string(count) + " (same as current — no-op)");
        return;
    }
    OrvexLogger::info("🔄 Watch rep-count reset " + std::to_string(session_.currentSetRepsCompleted) + " → " +
                      std::to_string(count) + " (absolute)");
    session_.currentSetRepsCompleted = count;
    postSessionUpdate();
    // The new count is posted before the set is completed. With a target of 10, a correction from
    // 8 to 10 ends the set, while one from 8 to 6 only changes the count.
    if (count >= session_.config.reps) completeSet();
}

void WorkoutEngine::handleManualIncrement() {
    OrvexLogger::info("Manual increment request");
    if (session_.state.is<WorkoutState::Completed>()) {
        OrvexLogger::warning("Manual increment ignored - workout completed");
        return;
    }
    if (session_.state.is<WorkoutState::Countdown>()) {
        // A set completed now would start its rest or the completion, which the countdown's end
        // would then overwrite with an active set.
        OrvexLogger::debug("Manual increment ignored - countdown running");
        return;
    }
    // A full count means the set is over, so its rest is ended before the rep is added. In the
    // opposite order the rep would go to a set already at its target.
    if (session_.currentSetRepsCompleted >= session_.config.reps) {
        OrvexLogger::info("currently in rest. need to stop");
        skipRest(true);
    }
    OrvexLogger::info("Manual increment request: now incrementing");
    handleRepDetection(false);
}

void WorkoutEngine::handleManualDecrement() {
    OrvexLogger::info("Manual decrement request");
    const int64_t count = session_.currentSetRepsCompleted;
    OrvexLogger::debug("Current rep: " + std::to_string(count));
    OrvexLogger::debug("should be: " + std::to_string(count - 1));
    if (session_.state.is<WorkoutState::Completed>()) {
        OrvexLogger::warning("Manual decrement ignored - workout completed");
        return;
    }
    // The argument true takes a rep back, where the other callers here pass false to add one.
    handleRepDetection(true);
}

// Calls outside ReadyToLift are dropped silently, so a second request after the set has turned
// active cannot start it again.
void WorkoutEngine::startNextSet() {
    if (!session_.state.is<WorkoutState::ReadyToLift>()) return;
    if (session_.config.countdownDuration < 1) {
        // The watch waits for a word to lift; with no countdown of its own to run it gets "start".
        postWatchEvent(WorkoutEngineEvents::start());
        session_.state = WorkoutState::active();
        motionProcessor_->startProcessing();
        postSessionUpdate();
        return;
    }
    // The watch is told before the phone's countdown begins. Unlike the branch above, this path
    // does not start motion processing or set the active state itself.
    postWatchEvent(WorkoutEngineEvents::startCountdownAfterSkip());
    startCountdown(CountdownTick::start);
}

}  // namespace orvex
