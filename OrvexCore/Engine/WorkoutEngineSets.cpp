// Repetitions, the completion of a set, ending a set early and the answers to the motion processor.

#include <algorithm>
#include <string>

#include "OrvexCore/Model/OrvexLogger.hpp"
#include "OrvexCore/Engine/WorkoutEngine.hpp"
#include "Platform/Foundation/NumberFormat.hpp"
#include "Platform/Runtime/Clock.hpp"

namespace orvex {

// Adds a repetition or, with decrement set, takes one back. Which count changes depends on whether
// a set is under way and on whether the current count is 0, at the target or elsewhere.
void WorkoutEngine::handleRepDetection(bool decrement) {
    const auto& config = session_.config;
    // The counts are read when this is called, not when it is defined, so the calls below come
    // after the change they report.
    auto repSet = [this] {
        return WorkoutEngineEvents::repSet(session_.currentSetRepsCompleted, session_.currentSetNumber(),
                                           session_.config.reps, session_.config.sets);
    };
    // Between two sets no set is under way: a correction goes to the set just finished.
    const bool betweenSets =
        session_.state.is<WorkoutState::Resting>() || session_.state.is<WorkoutState::ReadyToLift>();
    // With no finished set to correct, the repetition falls through and counts towards the current
    // set.
    if (!decrement && betweenSets && !session_.completedReps.empty()) {
        // Counted into the coming set it would complete that set before it has started.
        int64_t& finished = session_.completedReps.back();
        // The count may pass the target: a finished set of 10 becomes 11. No set is completed a
        // second time.
        finished += 1;
        OrvexLogger::info("Rep added to finished set " + std::to_string(session_.completedReps.size()) + ": " +
                          std::to_string(finished) + " reps");
        postWatchEvent(repSet());
        postSessionUpdate();
        return;
    }
    if (!decrement) {
        session_.currentSetRepsCompleted += 1;
        // A copy is needed because the posted call runs later and completing the set may zero the
        // live count.
        const int64_t rep = session_.currentSetRepsCompleted;
        const int64_t set = session_.currentSetNumber();
        OrvexLogger::info("Rep " + std::to_string(rep) + "/" + std::to_string(config.reps) + " completed in set " +
                          std::to_string(set));
        post([rep, set](WorkoutEngineDelegate& d, WorkoutEngine& e) { d.workoutEngineDidCompleteRepInSet(e, rep, set); });
        postWatchEvent(WorkoutEngineEvents::repCompleted(rep, set));
        // Reported before the set completes, so the host sees each set's final count; the rest
        // or the completion that follows reports the session after it.
        postSessionUpdate();
        // With a target of 10, the ninth repetition is just reported, while the tenth is reported
        // and then closes the set.
        if (rep >= config.reps) completeSet();
        return;
    }

    const int64_t count = session_.currentSetRepsCompleted;
    if (count == 0) {
        if (session_.completedReps.empty()) return;
        if (betweenSets) {
            // There is no set to reopen: the end of the rest or the next lift starts from 0 and
            // would drop the reopened set.
            int64_t& finished = session_.completedReps.back();
            // A finished set of 8 becomes 7, and one of 0 stays at 0.
            finished = std::max<int64_t>(finished - 1, 0);
        } else {
            // With no repetition yet in the third set and 10 in the second, the second is taken
            // off the finished list and continues at 9.
            const int64_t reopened = session_.completedReps.back();
            session_.completedReps.pop_back();
            // A reopened set that had no repetitions stays at 0 rather than going negative.
            session_.currentSetRepsCompleted = std::max<int64_t>(reopened - 1, 0);
        }
        postWatchEvent(repSet());
    } else if (count == config.reps) {
        session_.currentSetRepsCompleted = count - 1;
        restTimerState_.reset();
        if (isWatchWorkout()) {
            session_.state = WorkoutState::active();
            // With a countdown of at least one second the watch is asked to count down before the
            // set goes on; otherwise it is told that the rest was skipped.
            postWatchEvent(config.countdownDuration >= 1 ? WorkoutEngineEvents::startCountdownAfterSkip()
                                                         : WorkoutEngineEvents::restTimerSkipped());
        }
    } else {
        session_.currentSetRepsCompleted = count - 1;
        postWatchEvent(repSet());
    }
    postSessionUpdate();
}

// Stores the count, tells the data collection, the delegate and the watch, then starts either the
// rest or the end of the workout. The storing comes first because startRest zeroes the current
// count.
void WorkoutEngine::completeSet() {
    // Stopping the motion input flushes the detector; what it still reports belongs to no set.
    ++closingDepth_;
    const auto& config = session_.config;
    const int64_t reps = session_.currentSetRepsCompleted;
    session_.completedReps.push_back(reps);
    // Taken after the count is stored, so it counts from 1: the third set to finish is number 3.
    const int64_t setNumber = static_cast<int64_t>(session_.completedReps.size());
    // Read and cleared together, so the next set does not inherit the mark.
    const bool endedEarly = currentSetEndedEarly_;
    currentSetEndedEarly_ = false;
    OrvexLogger::info("Set " + std::to_string(setNumber) + "/" + std::to_string(config.sets) + " completed with " +
                      std::to_string(reps) + " reps" + (endedEarly ? " [ended early]" : ""));

    const bool lastSet = static_cast<int64_t>(session_.completedReps.size()) >= config.sets;
    // Between sets the time for a verdict follows the rest, held between 1 and 30 seconds: a rest
    // of 90 gives 30, 20 gives 20 and 0 gives 1. After the last set no rest limits it, so it is
    // 30.
    const double verdictTimeout = lastSet ? 30.0 : std::min(std::max(static_cast<double>(config.restTime), 1.0), 30.0);
    dataCollection_->setEnded(reps, endedEarly, verdictTimeout, std::nullopt);
    post([setNumber](WorkoutEngineDelegate& d, WorkoutEngine& e) { d.workoutEngineDidCompleteSet(e, setNumber); });

    const bool review = reviewDue();
    if (review) {
        // An absolute time is sent, so a message that arrives late does not lengthen the review.
        const Date deadline = Clock::now() + verdictTimeout;
        // Read here because startRest, further down, sets it to 0.
        const int64_t live = session_.currentSetRepsCompleted;
        post([setNumber, live, deadline](WorkoutEngineDelegate& d, WorkoutEngine& e) {
            d.workoutEngineSetReadyForReviewLiveRepCountDeadline(e, setNumber, live, deadline);
        });
        postWatchEvent(WorkoutEngineEvents::reviewRequested(setNumber, live, deadline));
    }
    // Both events go out before startRest posts its own, so the end of the set is posted ahead of
    // the rest.
    postWatchEvent(WorkoutEngineEvents::setCompleted(setNumber));
    postWatchEvent(WorkoutEngineEvents::finished());

    if (static_cast<int64_t>(session_.completedReps.size()) < config.sets) {
        startRest();
    } else {
        completeWorkout(review, setNumber, endedEarly);
    }
    // Each increment needs its decrement. An early return added above would leave the depth
    // raised, and later repetitions would be ignored.
    --closingDepth_;
}

void WorkoutEngine::endSetEarly() {
    if (!session_.state.is<WorkoutState::Active>()) {
        OrvexLogger::warning("endSetEarly called while session not active (state=" + session_.state.description() +
                             ") — ignoring");
        return;
    }
    OrvexLogger::info("🛑 User ended set early (rep " + std::to_string(session_.currentSetRepsCompleted) + " of " +
                      std::to_string(session_.config.reps) + ")");
    // Set before the flush, because a repetition confirmed by the flush may complete the set from
    // within the next call, and completeSet reads the mark there.
    currentSetEndedEarly_ = true;
    // Repetitions the flush still confirms belong to this set, and may complete it.
    if (session_.config.deviceType == DeviceType::airpods) motionProcessor_->endSetKeepStreamAlive();
    // The state is checked again so the set is not stored twice. At 9 of 10, one flushed
    // repetition completes the set and a following rest leaves the active state; at 7 with nothing
    // flushed, the set is closed here with 7.
    if (session_.state.is<WorkoutState::Active>()) completeSet();
}

// ---------------------------------------------------------------------------------------------
// MotionProcessorDelegate

void WorkoutEngine::motionProcessorDidDetectRep(MotionSource&, double confidence) {
    OrvexLogger::debug("🎯 motionProcessor didDetectRep called - confidence: " + formatDouble(confidence) +
                       ", session state: " + session_.state.description());
    // The state alone is not enough: while completeSet stops the motion input, the session is
    // still active.
    if (closingDepth_ > 0) {
        OrvexLogger::warning("🎯 Rep detected while the set is being closed - ignoring");
        return;
    }
    if (session_.state.is<WorkoutState::Active>()) {
        // A repetition shows that the start worked, so a later permission error pauses the workout
        // instead of sending it back to ready.
        isInitialWorkoutStart_ = false;
        OrvexLogger::debug("🎯 Processing rep detection - calling handleRepDetection()");
        handleRepDetection(false);
    } else {
        OrvexLogger::warning("🎯 Rep detected but session not in active state: " + session_.state.description());
    }
}

void WorkoutEngine::motionProcessorDidUpdateDeviceStatus(MotionSource&, const std::string& status) {
    // The text is copied into the posted call, since the reference may no longer be valid when
    // that runs.
    post([status](WorkoutEngineDelegate& d, WorkoutEngine& e) { d.workoutEngineDidUpdateDeviceStatus(e, status); });
}

void WorkoutEngine::motionProcessorDidEncounterPermissionError(MotionSource&, const OrvexError& error) {
    OrvexLogger::error("Motion permission error - " + error.localizedDescription);
    const auto& state = session_.state;
    if (state.is<WorkoutState::Countdown>()) {
        isInitialWorkoutStart_ = false;
        // The timer is stopped along with the state change; left running, it would reach zero and
        // start the set despite the error.
        stopCountdownTimer();
        countdownState_.reset();
        session_.state = WorkoutState::ready();
        postSessionUpdate();
        OrvexLogger::debug("Countdown stopped, returning to ready state for retry");
    } else if (state.is<WorkoutState::Ready>()) {
        isInitialWorkoutStart_ = false;
    } else if (state.is<WorkoutState::Active>()) {
        // The mark is set by startWorkout and cleared by the first detected repetition. An error
        // before that repetition returns to ready for another try; one after it pauses, keeping
        // the counts.
        if (isInitialWorkoutStart_) {
            isInitialWorkoutStart_ = false;
            session_.state = WorkoutState::ready();
            OrvexLogger::debug("Initial workout start failed, returning to ready state for retry");
        } else {
            session_.state = WorkoutState::paused();
            OrvexLogger::debug("Active workout paused due to permission error");
        }
        postSessionUpdate();
    }
    // The delegate hears of the error in whatever state it came, including those that leave the
    // session unchanged.
    post([error](WorkoutEngineDelegate& d, WorkoutEngine& e) {
        d.workoutEngineDidEncounterMotionPermissionError(e, error);
    });
}

}  // namespace orvex
