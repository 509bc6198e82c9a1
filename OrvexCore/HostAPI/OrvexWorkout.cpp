// Creation, the status mirrors and the engine's reports.

#include "OrvexCore/HostAPI/OrvexWorkout.hpp"

#include <cmath>
#include <ctime>
#include <utility>

#include "OrvexCore/Status/HeadphoneMotionManager.hpp"
#include "OrvexCore/Model/OrvexLogger.hpp"
#include "OrvexCore/Status/WatchStatusManager.hpp"
#include "Platform/Foundation/RawValue.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/MainQueue.hpp"
#include "Platform/Runtime/Task.hpp"

namespace orvex {

namespace {

// "2024-03-01 09:30:05 +0000" (UTC, whole seconds).
std::string dateText(Date date) {
    // Floor rounds toward the past, so a fractional time before 1970 stays in its own second: -0.5
    // becomes -1, printed as 1969-12-31 23:59:59, where a bare cast would give 0.
    const double seconds = std::floor(date.timeIntervalSince1970());
    // Converting NaN or an infinity to an integer is undefined behaviour, so such a date leaves
    // here as its raw number.
    if (!std::isfinite(seconds)) return std::to_string(date.timeIntervalSince1970());
    const auto whole = static_cast<std::time_t>(seconds);
    std::tm tm{};
    // gmtime_r fills the local tm instead of shared static storage, and returns null when the year
    // does not fit; the raw seconds are printed then.
    if (!gmtime_r(&whole, &tm)) return std::to_string(date.timeIntervalSince1970());
    char buffer[40];
    const size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &tm);
    return std::string(buffer, n);
}

}  // namespace

// Setup is split in two because weak_from_this() yields nothing inside the constructor: the
// delegate link and the status bindings need the shared_ptr to exist first. The constructor is
// public for make_shared, but its Private tag can be named only within the class.
std::shared_ptr<OrvexWorkout> OrvexWorkout::create(WorkoutConfig config, std::shared_ptr<WorkoutEngine> engine) {
    auto workout = std::make_shared<OrvexWorkout>(Private{}, std::move(config), std::move(engine));
    workout->engine_->delegate = std::weak_ptr<WorkoutEngineDelegate>(workout);
    const WorkoutSession session = workout->engine_->session();
    // These three are set directly rather than through store(): the object has not been handed to
    // the caller yet, so nobody is subscribed to its notifier.
    workout->state_.set(session.state);
    workout->currentSetNumber_.set(session.currentSetNumber());
    workout->currentSetRepsCompleted_.set(session.currentSetRepsCompleted);
    // Subscribing delivers each source's current value, so the mirrors take over the present
    // status here instead of keeping their false defaults until the next change.
    workout->bindStatusMirrors();
    OrvexLogger::debug("OrvexWorkout initialized: " + std::string(rawValue(workout->config_.workoutType)));
    return workout;
}

// Members initialize in declaration order, not in the order of this list. deviceType_ is declared
// before config_, so config.deviceType is read before config is moved from; swapping the two
// declarations would break that.
OrvexWorkout::OrvexWorkout(Private, WorkoutConfig config, std::shared_ptr<WorkoutEngine> engine)
    : deviceType_(config.deviceType), config_(std::move(config)), engine_(std::move(engine)) {}

// Members are destroyed in reverse order of declaration, so statusBindings_, declared last, goes
// first and the subscriptions end before the mirrors they write to.
OrvexWorkout::~OrvexWorkout() = default;

// Each value is stored on the thread that publishes it, repeats included.
void OrvexWorkout::bindStatusMirrors() {
    // The mirror is passed as a pointer to member and applied to the object the weak callback
    // receives, so the subscription holds no address inside an object that may be gone. Each
    // returned token must be kept, as dropping it ends its subscription.
    auto bind = [this](const Published<bool>& source, Published<bool> OrvexWorkout::*mirror) {
        statusBindings_.push_back(source.subscribe(weakly(weak_from_this(), [mirror](OrvexWorkout& self, bool value) {
            self.store(self.*mirror, value);
        })));
    };
    const auto headphones = HeadphoneMotionManager::shared();
    bind(headphones->isHeadphoneConnected, &OrvexWorkout::isHeadphonesConnected_);
    bind(headphones->isHeadphoneInEar, &OrvexWorkout::isHeadphonesInEar_);
    const auto watch = WatchStatusManager::shared();
    bind(watch->isWatchPaired, &OrvexWorkout::isWatchPaired_);
    bind(watch->isWatchAppInstalled, &OrvexWorkout::isWatchAppInstalled_);
    bind(watch->isWatchReachable, &OrvexWorkout::isWatchReachable_);
}

// This writes at once on the caller's thread, unlike the review reports, which go through onMain;
// a report already queued is therefore applied after this write. An empty optional clears the
// review.
void OrvexWorkout::setPendingSetReview(std::optional<PendingSetReview> review) {
    store(pendingSetReview_, std::move(review));
}

void OrvexWorkout::setIsLaunchingWatch(bool launching) { store(isLaunchingWatch_, launching); }

void OrvexWorkout::setWatchLaunchError(std::optional<OrvexError> error) { store(watchLaunchError_, std::move(error)); }

void OrvexWorkout::onMain(std::function<void(OrvexWorkout&)> change) {
    MainQueue::post(weakly(weak_from_this(), std::move(change)));
}

// ---------------------------------------------------------------------------------------------
// Reports

void OrvexWorkout::workoutEngineDidUpdateSession(WorkoutEngine&, const WorkoutSession& session) {
    // The session is captured by value because the closure runs after the report has returned,
    // when the engine's reference may no longer show the same state.
    onMain([session](OrvexWorkout& self) {
        const int64_t setNumber = session.currentSetNumber();
        // Every store notifies separately, so one session report fires the notifier four to six
        // times: four stores here and up to two more in followRest.
        self.store(self.state_, session.state);
        self.store(self.currentSetNumber_, setNumber);
        self.store(self.currentSetRepsCompleted_, session.currentSetRepsCompleted);
        // The list is rebuilt whole on each report, with set numbers taken from positions starting
        // at 1: completed repetitions {10, 8} become set 1 with 10 and set 2 with 8.
        std::vector<WorkoutSet> sets;
        sets.reserve(session.completedReps.size());
        for (size_t i = 0; i < session.completedReps.size(); ++i) {
            sets.push_back(WorkoutSet{static_cast<int64_t>(i) + 1, session.completedReps[i]});
        }
        self.store(self.completedSets_, std::move(sets));
        self.followRest(session.state);
        OrvexLogger::debug("Session updated: Set " + std::to_string(setNumber) + ", Rep " +
                           std::to_string(session.currentSetRepsCompleted) + ", State: " + session.state.description());
    });
}

// A rest can end without a rest-end report (the watch lifts, the next set is started by hand,
// the workout is finished) and can change its total without a rest-start report (an
// extension): the session's phase is what the rest values follow.
void OrvexWorkout::followRest(const WorkoutState& state) {
    // Both values stay empty unless the phase is Resting, so the first session report after a rest
    // clears whatever the rest reports stored.
    std::optional<int64_t> remaining;
    std::optional<int64_t> total;
    if (const auto* resting = std::get_if<WorkoutState::Resting>(&state.value)) {
        remaining = resting->remaining;
        total = resting->total;
    }
    // Comparing first keeps a session report from notifying again for a value already there, such
    // as a remaining time that the rest tick has just stored.
    if (restTimeRemaining_.get() != remaining) store(restTimeRemaining_, remaining);
    if (restTimeTotal_.get() != total) store(restTimeTotal_, total);
}

// This report is only logged; the repetition count a screen sees is changed by the session report.
void OrvexWorkout::workoutEngineDidCompleteRepInSet(WorkoutEngine&, int64_t rep, int64_t set) {
    onMain([rep, set](OrvexWorkout&) {
        OrvexLogger::info("Rep completed: " + std::to_string(rep) + " in set " + std::to_string(set));
    });
}

void OrvexWorkout::workoutEngineDidCompleteSet(WorkoutEngine&, int64_t set) {
    onMain([set](OrvexWorkout&) { OrvexLogger::info("Set completed: " + std::to_string(set)); });
}

void OrvexWorkout::workoutEngineSetReadyForReviewLiveRepCountDeadline(WorkoutEngine&, int64_t setNumber,
                                                                      int64_t liveRepCount, Date deadline) {
    onMain([setNumber, liveRepCount, deadline](OrvexWorkout& self) {
        // The presentation time is read when this closure runs on the main queue, while the
        // deadline is the one the engine reported. A newer review replaces a pending one.
        self.store(self.pendingSetReview_,
                   std::optional<PendingSetReview>(PendingSetReview(setNumber, liveRepCount, Clock::now(), deadline)));
        OrvexLogger::info("Set " + std::to_string(setNumber) + " ready for review (live count = " +
                          std::to_string(liveRepCount) + ", deadline=" + dateText(deadline) + ")");
    });
}

void OrvexWorkout::workoutEngineSetReviewResolved(WorkoutEngine&, int64_t setNumber) {
    onMain([setNumber](OrvexWorkout& self) {
        const auto pending = self.pendingSetReview_.get();
        // The set number guards against a late report: if set 3 is already waiting, the resolution
        // of set 2 leaves it alone and notifies nobody.
        if (!pending || pending->setIndex() != setNumber) return;
        self.store(self.pendingSetReview_, std::optional<PendingSetReview>());
        OrvexLogger::info("Set " + std::to_string(setNumber) + " review resolved — sheet dismissed");
    });
}

// A rest of 90 starts as 90 remaining of 90 in total; ticks then lower the remaining time, while
// the total moves only with session reports or the end of the rest.
void OrvexWorkout::workoutEngineDidStartRest(WorkoutEngine&, int64_t duration) {
    onMain([duration](OrvexWorkout& self) {
        self.store(self.restTimeRemaining_, std::optional<int64_t>(duration));
        self.store(self.restTimeTotal_, std::optional<int64_t>(duration));
        OrvexLogger::info("Rest started: " + std::to_string(duration) + "s");
    });
}

void OrvexWorkout::workoutEngineDidUpdateRestTime(WorkoutEngine&, int64_t remaining) {
    onMain([remaining](OrvexWorkout& self) {
        self.store(self.restTimeRemaining_, std::optional<int64_t>(remaining));
        // Limits the log to multiples of ten and the final seconds: 20, 10, then 5, 4, 3, 2, 1, 0.
        if (remaining < 6 || remaining % 10 == 0) OrvexLogger::debug("Rest time: " + std::to_string(remaining) + "s");
    });
}

void OrvexWorkout::workoutEngineDidEndRest(WorkoutEngine&, bool automatically) {
    onMain([automatically](OrvexWorkout& self) {
        self.store(self.restTimeRemaining_, std::optional<int64_t>());
        self.store(self.restTimeTotal_, std::optional<int64_t>());
        OrvexLogger::info(std::string("Rest ended (automatic: ") + (automatically ? "true" : "false") + ")");
    });
}

void OrvexWorkout::workoutEngineDidCompleteWorkout(WorkoutEngine&, const WorkoutResult& result) {
    onMain([result](OrvexWorkout& self) {
        // finish() returns this value once it is stored; until this closure has run it builds a
        // placeholder instead.
        self.store(self.result_, std::optional<WorkoutResult>(result));
        OrvexLogger::info("Workout completed: " + std::to_string(result.totalRepsCompleted) + "/" +
                          std::to_string(result.totalTargetReps) + " reps");
    });
}

void OrvexWorkout::workoutEngineDidCancelWorkout(WorkoutEngine&, const std::optional<WorkoutResult>& result) {
    onMain([result](OrvexWorkout& self) {
        // Stored as it comes, so a cancellation without a result empties the published one.
        self.store(self.result_, result);
        OrvexLogger::info("Workout cancelled");
    });
}

void OrvexWorkout::workoutEngineDidEncounterMotionPermissionError(WorkoutEngine&, const OrvexError& error) {
    onMain([error](OrvexWorkout&) { OrvexLogger::error("Motion permission error: " + error.localizedDescription); });
}

void OrvexWorkout::workoutEngineDidUpdateDeviceStatus(WorkoutEngine&, const std::string& status) {
    onMain([status](OrvexWorkout&) { OrvexLogger::debug("Device status: " + status); });
}

// ---------------------------------------------------------------------------------------------
// Messages for the watch, handled at once

// A copy runs, so a handler may replace itself.
void OrvexWorkout::sendToWatch(const Json& message) const {
    // Without a handler the message is dropped without a log entry.
    if (auto handler = onSendWatchMessage) handler(message);
}

void OrvexWorkout::workoutEngineShouldSendWatchMessage(WorkoutEngine&, const Json& message) {
    // Keeps the handler's promise of a JSON object: arrays, strings and null stop here with a
    // warning.
    if (!message.is_object()) {
        OrvexLogger::warning("Invalid Watch message format: " + json::dump(message));
        return;
    }
    OrvexLogger::connectivity("Forwarding message to Watch: " + json::dump(message));
    sendToWatch(message);
}

// Without a result the "result" key is left out altogether, whereas the message built in finish()
// carries it as an explicit null.
Json OrvexWorkout::workoutEndedMessage(const std::optional<WorkoutResult>& result) {
    Json message = Json::object();
    message["event"] = "workoutEnded";
    if (result) {
        Json summary = Json::object();
        summary["completedSets"] = static_cast<int64_t>(result->sets.size());
        summary["totalReps"] = result->totalRepsCompleted;
        summary["duration"] = result->totalDuration;
        summary["startTime"] = result->startTime.timeIntervalSince1970();
        summary["endTime"] = result->endTime.timeIntervalSince1970();
        message["result"] = std::move(summary);
    }
    return message;
}

void OrvexWorkout::workoutEngineShouldEndWatchWorkout(WorkoutEngine&, const std::optional<WorkoutResult>& result) {
    OrvexLogger::info(std::string("📱 Sending workout end to Watch (save: ") + (result ? "true" : "false") + ")");
    sendToWatch(workoutEndedMessage(result));
}

}  // namespace orvex
