/*
 * Runs the watch's half of a workout together with its simulated user, driven by the values the
 * shared watch session manager publishes. start() subscribes to them; each change is posted to the
 * main queue, and its handler prints a line, schedules a tap or switches the timer that feeds
 * wrist samples to the sensors. The counts the watch derives from that motion come back through
 * countChanged(), which plays the scripted pause and early end. Simulated taps come after a delay
 * or on a later turn, so several of them read the watch's state again before acting.
 */
#include "SimulatedWatchApp.hpp"

#include <algorithm>
#include <map>

#include "OrvexConnectivity/Phone/PhoneConnectivityManager.hpp"
#include "OrvexConnectivity/Watch/WatchConnectivityManager.hpp"
#include "OrvexConnectivity/Watch/WatchWorkoutSessionManager.hpp"
#include "OrvexCore/Engine/MotionProcessor.hpp"
#include "Platform/Link/LinkPair.hpp"
#include "Platform/Link/WatchSession.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/MainQueue.hpp"
#include "Platform/Runtime/Task.hpp"
#include "WatchSetRecording.hpp"

namespace demo {

using namespace orvex;

void bringUpWatchLink(const std::optional<LinkFaultPlan>& faults) {
    WatchSession::defaultSession()->simulateReadyWatch();
    // Set before the managers below are brought up here, so the plan already covers what they send
    // while starting.
    if (faults) LinkPair::shared()->setFaultPlan(*faults);
    // The phone app accepts the watch's mirrored session at launch: of the facade only the
    // watch-start observation sets that up, and every other watch path needs it too.
    PhoneConnectivityManager::shared()->setupHealthKitMirroring();
    // The returned managers are not needed; the calls are made to bring the shared instances up.
    WatchConnectivityManager::shared();
    WatchWorkoutSessionManager::shared();
}

double watchWorkoutTimeLimit(const WorkoutConfig& config) {
    // Each repetition is allowed 4 s and each set 30 s on top of its rest, plus 120 s for the
    // whole run. Three sets of 10 with 60 s rest get 120 + 3 * (40 + 60 + 30) = 510 s. A negative
    // rest counts as 0, so it cannot shorten the limit.
    return 120.0 + static_cast<double>(config.sets) * (static_cast<double>(config.reps) * 4.0 +
                                                       static_cast<double>(std::max<int64_t>(config.restTime, 0)) + 30.0);
}

void printLinkFaults(std::FILE* out) {
    // The ordered map sorts the entries by name, so the line does not depend on the order in which
    // the faults struck.
    std::map<std::string, int64_t> struck;
    for (const auto& f : LinkPair::shared()->faultHistory()) {
        struck[std::string(linkCarrierName(f.carrier)) + " " + std::string(linkFaultName(f.fault))] += 1;
    }
    std::fprintf(out, "link faults:");
    if (struck.empty()) std::fprintf(out, " none struck");
    for (const auto& [what, n] : struck) std::fprintf(out, " %s x%lld;", what.c_str(), static_cast<long long>(n));
    std::fprintf(out, "\n");
}

namespace {

constexpr double sampleInterval = 1.0 / 50.0;

std::string stateName(const WorkoutState& state) {
    // Drops whatever the description holds from its first parenthesis on. Without one, find()
    // returns npos and substr() keeps the whole text.
    std::string text = state.description();
    return text.substr(0, text.find('('));
}

}  // namespace

std::shared_ptr<SimulatedWatchApp> SimulatedWatchApp::create(const WorkoutConfig& config, std::FILE* out, bool script,
                                                             std::optional<Date> startedAt) {
    auto app = std::make_shared<SimulatedWatchApp>();
    app->out_ = out;
    app->script_ = script;
    app->type_ = config.workoutType;
    app->reps_ = config.reps;
    app->sets_ = config.sets;
    app->interval_ = MotionProcessor::repetitionInterval(config.workoutType);
    app->startedAt_ = startedAt.value_or(Clock::now());
    return app;
}

void SimulatedWatchApp::start() {
    auto watch = WatchWorkoutSessionManager::shared();
    // The handlers hold the app weakly, because a strong pointer would let its own subscriptions
    // keep it alive. weak_from_this() needs an app owned by a shared_ptr, which create() provides.
    std::weak_ptr<SimulatedWatchApp> weak = weak_from_this();
    // The watch's values change inside its own operations: the app reacts on a later turn.
    stateToken_ = watch->workoutState.subscribe([weak](const WorkoutState& state) {
        MainQueue::post(weakly(weak, [state](SimulatedWatchApp& self) { self.stateChanged(state); }));
    });
    countToken_ = watch->currentSetRepsCompleted.subscribeToChanges([weak](const int64_t& count) {
        MainQueue::post(weakly(weak, [count](SimulatedWatchApp& self) { self.countChanged(count); }));
    });
    reviewToken_ = watch->pendingSetReview.subscribe([weak](const std::optional<PendingSetReview>& review) {
        MainQueue::post(weakly(weak, [review](SimulatedWatchApp& self) { self.reviewShown(review); }));
    });
    configToken_ = watch->config.subscribe([weak](const std::optional<WorkoutConfig>& config) {
        if (config) MainQueue::post(weakly(weak, [](SimulatedWatchApp& self) { self.tapStartWhenReady(); }));
    });
}

// The user looks at the watch a moment after the phone's configuration showed up there.
void SimulatedWatchApp::tapStartWhenReady() {
    // The configuration may be published more than once; only its first arrival schedules a tap.
    if (tappedStart_) return;
    tappedStart_ = true;
    Task::after(1.0, weakly(weak_from_this(), [](SimulatedWatchApp& self) {
        auto watch = WatchWorkoutSessionManager::shared();
        if (!watch->workoutState.get().is<WorkoutState::Ready>()) return;
        self.print("user taps Start");
        watch->startWorkout();
    }));
}

void SimulatedWatchApp::stateChanged(const WorkoutState& state) {
    auto watch = WatchWorkoutSessionManager::shared();
    // The variant's index identifies the kind of state, so a change in a state's values alone does
    // not count as entering it and prints no second line.
    const size_t kind = state.value.index();
    const bool entered = lastStateKind_ != kind;
    lastStateKind_ = kind;
    // The number is capped at the planned sets, so a counter that has moved past the last set, say
    // to 4 of 3, still prints 3.
    if (entered) print(stateName(state) + "  set " + std::to_string(std::min(watch->currentSetNumber.get(), sets_)));

    if (!state.is<WorkoutState::Active>()) {
        // Ends the 50 Hz feed. The empty pointer is also what lets the next Active state schedule
        // a new timer.
        if (wrist_) wrist_->invalidate();
        wrist_.reset();
        // A paused set goes on where the wrist stopped; any other end starts the next set afresh.
        if (!state.is<WorkoutState::Paused>()) motion_.clear();
        if (entered && state.is<WorkoutState::ReadyToLift>()) {
            // One tap is planned per entry into ReadyToLift. The workout may leave that state
            // within the two seconds, hence the second look before tapping.
            Task::after(2.0, weakly(weak_from_this(), [](SimulatedWatchApp& self) {
                auto w = WatchWorkoutSessionManager::shared();
                if (!w->workoutState.get().is<WorkoutState::ReadyToLift>()) return;
                self.print("user taps Start Next Set");
                w->startNextSet();
            }));
        }
        return;
    }
    // Active can be reported again while the set runs; a second timer would feed the samples at
    // twice the pace.
    if (wrist_) return;
    const int64_t set = watch->currentSetNumber.get();
    // Motion left over from the same set means a resume: position_ carries on and the set is not
    // counted again in setsLifted_. Otherwise new motion is generated with the set number as seed,
    // so each set has its own noise and a repeated run gets the same.
    if (motion_.empty() || motionSet_ != set) {
        // A couple of repetitions more than the target, in case the detector misses one.
        motion_ = generateWatchSet(type_, reps_ + 2, 0, interval_, static_cast<uint64_t>(set)).samples;
        position_ = 0;
        motionSet_ = set;
        setsLifted_ += 1;
    }
    wrist_ = RepeatingTimer::schedule(sampleInterval, weakly(weak_from_this(), [](SimulatedWatchApp& self, RepeatingTimer&) {
        self.moveWrist();
    }));
}

void SimulatedWatchApp::moveWrist() {
    // Without motion, size() - 1 below would wrap round to a huge index.
    if (motion_.empty()) return;
    // Past the generated motion the wrist holds still.
    const WristSample& sample = motion_[std::min(position_, motion_.size() - 1)];
    position_ += 1;
    SimulatedWatchMotion::shared()->feed(watchDeviceMotion(sample, sensorTime_));
    // Sensor time advances only with fed samples and is not reset between sets, so timestamps keep
    // rising in steps of 0.02 s, with no gap for a pause.
    sensorTime_ += sampleInterval;
    // Done lifting, and five seconds later the set still runs (the watch missed repetitions,
    // e.g. lifted before a late start reached it): the user ends the set.
    if (position_ == motion_.size() + static_cast<size_t>(5.0 / sampleInterval)) {
        // Reached 5.0 / 0.02 = 250 ticks after the last generated sample. position_ grows by one
        // per tick, so the equality holds once per generated motion. The tap is posted because
        // ending the set stops the timer whose callback is running here.
        MainQueue::post(weakly(weak_from_this(), [](SimulatedWatchApp& self) {
            auto w = WatchWorkoutSessionManager::shared();
            if (!w->workoutState.get().is<WorkoutState::Active>()) return;
            self.print("user is done lifting: taps End Set at " + std::to_string(w->currentSetRepsCompleted.get()));
            w->endSetEarly();
        }));
    }
}

void SimulatedWatchApp::countChanged(int64_t count) {
    auto watch = WatchWorkoutSessionManager::shared();
    if (!script_ || !watch->workoutState.get().is<WorkoutState::Active>()) return;
    const int64_t set = watch->currentSetNumber.get();
    // With a target of 8 the user pauses set 1 at 3 and ends set 2 at 6. A target of 3 is too
    // short for the pause, and set 2 then ends at 1. The flags keep each action to once per run,
    // even if the same count is reported again.
    if (set == 1 && count == 3 && reps_ > 3 && !pausedOnce_) {
        pausedOnce_ = true;
        print("user taps Pause at " + std::to_string(count));
        watch->pauseWorkout();
        Task::after(4.0, weakly(weak_from_this(), [](SimulatedWatchApp& self) {
            self.print("user taps Resume");
            WatchWorkoutSessionManager::shared()->resumeWorkout();
        }));
    } else if (set == 2 && count == std::max<int64_t>(reps_ - 2, 1) && reps_ > 2 && !endedEarlyOnce_) {
        endedEarlyOnce_ = true;
        print("user taps End Set at " + std::to_string(count));
        watch->endSetEarly();
    }
}

// The user confirms the count the review shows, a couple of seconds after it appears.
void SimulatedWatchApp::reviewShown(const std::optional<PendingSetReview>& review) {
    // Set numbers start at 1 and answeredReview_ at 0, so a review counts as new only if its set
    // is later than the last one answered. This keeps a review that is published again from being
    // confirmed twice.
    if (!review || review->setIndex() <= answeredReview_) return;
    answeredReview_ = review->setIndex();
    const int64_t setIndex = review->setIndex();
    const int64_t reps = review->liveRepCount();
    print("review of set " + std::to_string(setIndex) + " shows " + std::to_string(reps) + " reps");
    Task::after(2.0, weakly(weak_from_this(), [setIndex, reps](SimulatedWatchApp& self) {
        auto w = WatchWorkoutSessionManager::shared();
        const auto pending = w->pendingSetReview.get();
        // The review may have been closed or replaced by another set's during the two seconds; the
        // count noted earlier belongs to this set alone.
        if (!pending || pending->setIndex() != setIndex) return;
        self.print("user confirms set " + std::to_string(setIndex) + ": " + std::to_string(reps) + " reps");
        w->recordSetReview(setIndex, WatchWorkoutSessionManager::WatchReviewVerdict::actual(reps));
    }));
}

void SimulatedWatchApp::print(const std::string& line) {
    std::fprintf(out_, "[%7.1fs] watch  %s\n", Clock::now() - startedAt_, line.c_str());
}

}  // namespace demo
