// The end of a workout: the completion after the last set (deferred while its review is open),
// the 12-second rest window of an AirPods workout, the user's exit, the teardown and the
// review-resolved notices.

#include <mutex>
#include <utility>
#include <string>

#include "OrvexCore/Model/OrvexLogger.hpp"
#include "OrvexCore/Engine/WorkoutEngine.hpp"
#include "Platform/Foundation/NumberFormat.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/MainQueue.hpp"
#include "Platform/Runtime/Task.hpp"

namespace orvex {

// Work that runs once: when its delay runs out, or earlier when the engine hurries it.
struct WorkoutEngine::OnceAction {
    // Emptied by the first run, so a second call does nothing.
    std::function<void()> action;
    void run() {
        if (auto fn = std::exchange(action, nullptr)) fn();
    }
};

// The engine's closure in the data-collection slot for user verdicts, recognisable there so the
// engine removes only its own.
struct WorkoutEngine::DeferredCompletionSlot {
    // Weak, so a slot left in the data collection does not keep the engine alive.
    std::weak_ptr<WorkoutEngine> engine;
    // Used only to compare identity when the slot is removed; calls go through the weak pointer.
    const WorkoutEngine* owner = nullptr;
    // Ties the slot to one deferral. A slot made for generation 4 is ignored once generation 5 is
    // waiting.
    uint64_t generation = 0;
    void operator()(int64_t setIndex) const {
        if (auto e = engine.lock()) e->deferredVerdictResolved(generation, setIndex);
    }
};

// Processing stops first because its flush may still report a repetition, and a rest or countdown
// that follows from it is then cleared by the steps below. The paused-rest deadlines must be
// rearmed before restTimerState_ is reset, since that state is what tells whether the rest was
// paused.
void WorkoutEngine::stopAllTimers() {
    motionProcessor_->stopProcessing();
    stopCountdownTimer();
    countdownState_.reset();
    stopRestUpdateTimer();
    rearmPausedRestDeadlines();
    restTimerState_.reset();
}

// Tears the workout down, or leaves that to the final rest window, then builds the result once and
// hands the same copy to analytics and the delegate. With a review open, the completion callback
// waits in deferredCompletion_ until the verdict for setNumber arrives or another path takes it
// over.
void WorkoutEngine::completeWorkout(bool review, int64_t setNumber, bool endedEarly) {
    const auto device = session_.config.deviceType;
    if (device == DeviceType::airpods && collectionEnabled() && !endedEarly) {
        OrvexLogger::info("Final-set: keeping motion stream alive 12s for rest analysis window");
        motionProcessor_->endSetKeepStreamAlive();
        endFinalRestWindow();
        finalRestWindowOpen_ = true;
        // Until this fires, or endFinalRestWindow is called sooner, neither stopAllTimers nor
        // endWorkout has run for this workout. The weak reference lets the engine go away in the
        // meantime.
        finalRestWindow_ = Task::after(finalRestWindowSeconds,
                                       weakly(weak_from_this(), [](WorkoutEngine& e) { e.endFinalRestWindow(); }));
    } else {
        stopAllTimers();
        dataCollection_->endWorkout();
    }

    session_.state = WorkoutState::completed();
    const WorkoutResult result = WorkoutResult::from(session_, Clock::now(), WorkoutStatus::completed());
    // completionPercentage is a fraction here, so 0.875 is logged as 87.5%.
    OrvexLogger::info("Workout completed! Total reps: " + std::to_string(result.totalRepsCompleted) + "/" +
                      std::to_string(result.totalTargetReps) + " (" +
                      formatFixed(result.completionPercentage * 100.0, 1) + "%)");
    analytics_->trackWorkoutCompletion(result);

    auto endWatch = [result](WorkoutEngineDelegate& d, WorkoutEngine& e) {
        d.workoutEngineShouldEndWatchWorkout(e, result);
    };
    if (!review) {
        post(endWatch);
        post([result](WorkoutEngineDelegate& d, WorkoutEngine& e) { d.workoutEngineDidCompleteWorkout(e, result); });
    } else {
        // Only a watch workout has its end held back with the completion; for other devices the
        // end goes out now and just the completion waits.
        const bool watch = device == DeviceType::watch;
        if (watch) {
            OrvexLogger::info("Final-set with feedback sheet on watch: deferring shouldEndWatchWorkout until verdict resolves");
        } else {
            post(endWatch);
        }
        OrvexLogger::info("Deferring host workoutCompleted until set " + std::to_string(setNumber) +
                          " verdict resolves");
        dropDeferredCompletion();
        // A new number for each deferral lets deferredVerdictResolved reject a call from an older
        // slot.
        const uint64_t generation = ++deferralGeneration_;
        deferredCompletion_ = DeferredCompletion{generation, setNumber, result, watch};
        std::lock_guard<RecursiveLock> guard(dataCollection_->lock);
        dataCollection_->onUserVerdictResolved = DeferredCompletionSlot{weak_from_this(), this, generation};
    }
    postSessionUpdate();
}

// Both the generation and the set must match. While set 3 is awaited, a verdict for set 2 returns
// early and leaves the deferral and its slot in place.
void WorkoutEngine::deferredVerdictResolved(uint64_t generation, int64_t setIndex) {
    if (!deferredCompletion_ || deferredCompletion_->generation != generation) return;
    if (setIndex != deferredCompletion_->setNumber) return;
    const WorkoutResult result = deferredCompletion_->result;
    // Cleared before the task is queued, so takeDeferredCompletion and finishWorkout can no longer
    // deliver the same result again.
    deferredCompletion_.reset();
    {
        std::lock_guard<RecursiveLock> guard(dataCollection_->lock);
        dataCollection_->onUserVerdictResolved = nullptr;
    }
    Task::run([self = shared_from_this(), result] {
        // The delegate that hears the completion also hears the end of the watch workout.
        auto kept = self->delegate.lock();
        if (self->isWatchWorkout()) {
            // Registered before the call-out: a run started from inside it hurries this end
            // rather than hearing it 3 s into the new run.
            self->hurryDeferredWatchEnd();
            auto action = std::make_shared<OnceAction>();
            action->action = [self, kept, result] {
                if (kept) kept->workoutEngineShouldEndWatchWorkout(*self, result);
            };
            self->deferredWatchEnd_ = action;
            // The timer and deferredWatchEnd_ share one action, so whichever reaches it first ends
            // the watch workout and the other finds it empty. The completion below does not wait
            // for this delay.
            self->deferredWatchEndTask_ = Task::after(deferredWatchEndDelaySeconds, [action] { action->run(); });
        }
        if (kept) kept->workoutEngineDidCompleteWorkout(*self, result);
    });
}

// Delivers the watch end directly instead of posting it, so the delegate has heard it before the
// caller receives the result. The completion callback itself is not sent here; that is left to the
// caller. Returns nullopt when nothing is waiting.
std::optional<WorkoutResult> WorkoutEngine::takeDeferredCompletion() {
    if (!deferredCompletion_) return std::nullopt;
    // Copied first, because dropping the deferral destroys the stored value.
    const DeferredCompletion deferred = *deferredCompletion_;
    dropDeferredCompletion();
    OrvexLogger::info("Handing over the workout completion before set " + std::to_string(deferred.setNumber) +
                      " verdict resolves");
    if (deferred.endsWatchWorkout) {
        if (auto kept = delegate.lock()) kept->workoutEngineShouldEndWatchWorkout(*this, deferred.result);
    }
    return deferred.result;
}

void WorkoutEngine::dropDeferredCompletion() {
    if (!deferredCompletion_) return;
    deferredCompletion_.reset();
    std::lock_guard<RecursiveLock> guard(dataCollection_->lock);
    // target returns null when the slot is empty or holds another kind of callable, and the owner
    // check spares the slot of a different engine.
    auto* slot = dataCollection_->onUserVerdictResolved.target<DeferredCompletionSlot>();
    if (slot && slot->owner == this) dataCollection_->onUserVerdictResolved = nullptr;
}

void WorkoutEngine::hurryDeferredWatchEnd() {
    // Cut the 3-second wait short: the old watch workout is ended now, before anything new.
    auto action = std::exchange(deferredWatchEnd_, nullptr);
    deferredWatchEndTask_.cancel();
    // After the timer has fired the pointer is still set, but its action is empty, so this posted
    // run has no effect.
    if (action) MainQueue::post([action] { action->run(); });
}

void WorkoutEngine::endFinalRestWindow() {
    if (!finalRestWindowOpen_) return;
    // Lowered before the teardown, so a repeated call, from the timer or from elsewhere, returns
    // at once.
    finalRestWindowOpen_ = false;
    finalRestWindow_.cancel();
    stopAllTimers();
    dataCollection_->endWorkout();
}

// Three outcomes follow the common teardown: a discarded workout is reset and reported as
// cancelled, a completed one sends only what was still waiting, and a running one is saved as
// stopped early.
void WorkoutEngine::finishWorkout(bool save) {
    // Read before the teardown and the branches below can change the state.
    const bool wasCompleted = session_.state.is<WorkoutState::Completed>();
    // An exit awaits no review: a completion still waiting for one is taken over here.
    std::optional<DeferredCompletion> waiting = std::exchange(deferredCompletion_, std::nullopt);
    if (waiting) {
        // The deferral has already been moved out, so dropDeferredCompletion would return early;
        // the slot is removed here instead.
        std::lock_guard<RecursiveLock> guard(dataCollection_->lock);
        auto* slot = dataCollection_->onUserVerdictResolved.target<DeferredCompletionSlot>();
        if (slot && slot->owner == this) dataCollection_->onUserVerdictResolved = nullptr;
    }
    hurryDeferredWatchEnd();
    // Closed by hand rather than through endFinalRestWindow, because the same teardown follows
    // below and would otherwise run twice.
    finalRestWindowOpen_ = false;
    finalRestWindow_.cancel();

    ++closingDepth_;
    stopAllTimers();
    --closingDepth_;
    dataCollection_->endWorkout();

    if (!save) {
        session_.currentSetRepsCompleted = 0;
        session_.completedReps.clear();
        session_.state = WorkoutState::ready();
        post([](WorkoutEngineDelegate& d, WorkoutEngine& e) { d.workoutEngineShouldEndWatchWorkout(e, std::nullopt); });
        post([](WorkoutEngineDelegate& d, WorkoutEngine& e) { d.workoutEngineDidCancelWorkout(e, std::nullopt); });
    } else if (wasCompleted) {
        // Completed already: no second result. Only what the completion still owed goes out.
        if (waiting) {
            const WorkoutResult result = waiting->result;
            if (waiting->endsWatchWorkout) {
                post([result](WorkoutEngineDelegate& d, WorkoutEngine& e) { d.workoutEngineShouldEndWatchWorkout(e, result); });
            }
            post([result](WorkoutEngineDelegate& d, WorkoutEngine& e) { d.workoutEngineDidCompleteWorkout(e, result); });
        }
    } else {
        const auto& config = session_.config;
        // A partly done set counts as one more entry, but never beyond the configured number. With
        // 3 sets, recorded counts 10 and 10 and 4 repetitions in progress, the list becomes 10,
        // 10, 4.
        if (session_.currentSetRepsCompleted > 0 && static_cast<int64_t>(session_.completedReps.size()) < config.sets) {
            session_.completedReps.push_back(session_.currentSetRepsCompleted);
        }
        const WorkoutResult result = WorkoutResult::from(session_, Clock::now(), WorkoutStatus::stoppedEarly());
        session_.state = WorkoutState::completed();
        post([result](WorkoutEngineDelegate& d, WorkoutEngine& e) { d.workoutEngineShouldEndWatchWorkout(e, result); });
        post([result](WorkoutEngineDelegate& d, WorkoutEngine& e) { d.workoutEngineDidCompleteWorkout(e, result); });
        analytics_->trackWorkoutCompletion(result);
    }
    postSessionUpdate();
}

void WorkoutEngine::verdictResolved(int64_t setIndex) {
    post([setIndex](WorkoutEngineDelegate& d, WorkoutEngine& e) { d.workoutEngineSetReviewResolved(e, setIndex); });
    // Taken from the session state, so it is true once the workout has completed, whatever
    // setIndex is.
    const bool isFinal = session_.state.is<WorkoutState::Completed>();
    postWatchEvent(WorkoutEngineEvents::reviewResolved(setIndex, isFinal));
}

}  // namespace orvex
