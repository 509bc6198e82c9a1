/*
 * Plays the watch for a phone-side engine by counting repetitions on a timer instead of detecting
 * them from motion. launch() runs a countdown, then reports lifting and starts the count;
 * receive() handles the phone's events, which correct the count, stop or restart it and have a
 * finished set recorded. Outgoing events take the toPhone_ callback if there is one and otherwise
 * call the engine directly. There is one slot for the next planned step and one counting timer, so
 * planning a new step or starting a new count replaces the old.
 */
#include "WatchStandIn.hpp"

#include <algorithm>
#include <string>

#include "OrvexCore/Core/MotionProcessor.hpp"
#include "OrvexCore/DataCollection/DataCollectionManager.hpp"
#include "OrvexCore/HostAPI/OrvexSDK.hpp"
#include "Platform/Foundation/RawValue.hpp"
#include "Platform/Runtime/Task.hpp"
#include "WatchSetRecording.hpp"

namespace demo {

using namespace orvex;

std::shared_ptr<WatchStandIn> WatchStandIn::create(std::weak_ptr<WorkoutEngine> engine,
                                                             const WorkoutConfig& config, std::FILE* out,
                                                             bool liftDuringRest, ToPhone toPhone) {
    auto app = std::make_shared<WatchStandIn>();
    app->engine_ = std::move(engine);
    app->toPhone_ = std::move(toPhone);
    app->workoutType_ = std::string(rawValue(config.workoutType));
    app->out_ = out;
    app->type_ = config.workoutType;
    app->countdown_ = static_cast<double>(std::max<int64_t>(config.countdownDuration, 0));
    app->interval_ = MotionProcessor::repetitionInterval(config.workoutType);
    app->liftDuringRest_ = liftDuringRest;
    return app;
}

// Cancelling first keeps two planned steps from both firing, for example a resume and a countdown
// that would each report lifting.
void WatchStandIn::after(double seconds, void (WatchStandIn::*step)()) {
    pending_.cancel();
    pending_ = Task::after(seconds, weakly(weak_from_this(), [step](WatchStandIn& app) { (app.*step)(); }));
}

void WatchStandIn::launch() { countdownThenLift(0.0); }

// The watch counts down on its own; a little later than the phone's countdown of the same
// length, so the phone has gone active when the lifting event comes.
void WatchStandIn::countdownThenLift(double extraDelay) {
    stopCounting();
    after(countdown_ + extraDelay, &WatchStandIn::sendLifting);
}

// Kept apart from sendLifting() because a lift during the rest reports the event before any
// counting may begin. The engine is held weakly; once it is gone the event is dropped.
void WatchStandIn::reportLifting() {
    if (toPhone_) {
        toPhone_("lifting", Json{{"workoutType", workoutType_}});
    } else if (auto engine = engine_.lock()) {
        engine->handleWatchLiftingEvent();
    }
}

void WatchStandIn::sendLifting() {
    std::fprintf(out_, "  watch -> lifting\n");
    reportLifting();
    startCounting();
}

// Leaves count_ alone, so a set paused at 3 goes on with 4 after the resume. Where a new set
// begins, count_ has to be zeroed beforehand.
void WatchStandIn::startCounting() {
    stopCounting();
    counter_ = RepeatingTimer::schedule(
        interval_, weakly(weak_from_this(), [](WatchStandIn& app, RepeatingTimer&) { app.countRepetition(); }));
}

void WatchStandIn::stopCounting() {
    if (counter_) counter_->invalidate();
    counter_.reset();
}

void WatchStandIn::countRepetition() {
    count_ += 1;
    setReps_ = std::max(setReps_, count_);
    if (toPhone_) {
        toPhone_("watchRepDetected", Json{{"count", count_}});
    } else if (auto engine = engine_.lock()) {
        engine->handleWatchRepCount(count_);
    }
}

void WatchStandIn::receive(const Json& message) {
    const std::string event = message.value("event", std::string());
    // The repetitions show in the phone's session lines; the rest is printed as it arrives.
    if (event != "repCompleted") std::fprintf(out_, "  watch <- %s\n", json::dump(message).c_str());
    if (event == "repCompleted") {
        // The phone's count replaces the watch's own, and the timer goes on from there: if the
        // phone says 5 while the watch has 4, the next repetition is 6. Without the field the
        // count stays as it is.
        count_ = message.value("rep", count_);  // the phone's count, also after a correction
        setReps_ = std::max(setReps_, count_);
    } else if (event == "repSet") {
        count_ = message["repSet"].value("rep", count_);
        setReps_ = std::max(setReps_, count_);
    } else if (event == "setCompleted") {
        // The set's last count may come after the phone has moved on, so its highest count stands.
        recordSet(message.value("set", int64_t{0}), setReps_);
        // Cleared only now, as recordSet() needed the set's highest count.
        setReps_ = 0;
        stopCounting();
        count_ = 0;
    } else if (event == "finished") {
        stopCounting();
        count_ = 0;
    } else if (event == "restTimerStarted") {
        rests_ += 1;
        const double duration = message.value("duration", 0.0);
        // Only the second rest is cut short, and only if it lasts at least 2 s. A rest of 90 s
        // gives min(10, 45) = 10 s until the lift, one of 6 s gives 3 s. Lifting is reported at
        // that moment and again after the countdown, when counting starts.
        if (liftDuringRest_ && rests_ == 2 && duration >= 2.0) {
            // The user picks the weight up before the rest is over (halfway through a short one).
            pending_.cancel();
            pending_ = Task::after(std::min(10.0, duration / 2.0), weakly(weak_from_this(), [](WatchStandIn& app) {
                std::fprintf(app.out_, "  watch: the user lifts during the rest\n");
                app.reportLifting();
                app.countdownThenLift(0.0);
            }));
        }
    } else if (event == "restTimerCompleted" || event == "restTimerSkipped") {
        pending_.cancel();  // a lift planned for the rest comes too late now
    } else if (event == "start") {
        count_ = 0;
        startCounting();
    } else if (event == "startCountdownAfterSkip") {
        count_ = 0;
        // With a 3 s countdown the lifting event leaves after 3.5 s, half a second behind the
        // phone's own countdown.
        countdownThenLift(0.5);
    } else if (event == "pauseLift") {
        // A pause can fall into the countdown or into the lift itself, so both the planned step
        // and the counting timer are stopped.
        pending_.cancel();
        stopCounting();
    } else if (event == "resumeLift") {
        after(1.0, &WatchStandIn::sendLifting);
    }
}

void WatchStandIn::recordSet(int64_t setNumber, int64_t reps) {
    // A message without a set number arrives here as 0 and records nothing.
    if (setNumber < 1 || !DataCollectionManager::shared()->isCollectionEnabled()) return;
    // Set 2 gets two further repetitions in its rest, which gives the rest analysis something to
    // find; the other sets rest without any. The set number as seed makes the motion repeatable.
    const WatchSetMotion motion = generateWatchSet(type_, reps, setNumber == 2 ? 2 : 0, interval_,
                                                   static_cast<uint64_t>(setNumber));
    const RecordedWatchSet recorded = recordWatchSet(motion, reps);
    const std::string csv = recorded.csv;
    const RestVerdict verdict = recorded.restVerdict;
    std::fprintf(out_, "  watch: recorded set %lld (%zu samples), rest %s\n", static_cast<long long>(setNumber),
                 motion.samples.size(), verdict.token().c_str());
    // The watch sends the set once its rest window is over.
    Task::after(DataCollectionManager::restWindowSeconds,
                [this_ = weak_from_this(), setNumber, reps, csv, verdict, exercise = std::string(rawValue(type_))] {
                    // This delivery is not kept in pending_, so steps planned for the next set
                    // cannot cancel it. It works on captured copies, as recordSet() has long
                    // returned, and does nothing if the app is gone.
                    auto app = this_.lock();
                    if (!app) return;
                    std::fprintf(app->out_, "  watch -> set %lld CSV (%zu bytes, rest %s)\n",
                                 static_cast<long long>(setNumber), csv.size(), verdict.token().c_str());
                    OrvexSDK::_deliverWatchSetCSV(setNumber, Bytes(csv.begin(), csv.end()), verdict.token(),
                                                  verdict.extraReps(), exercise, reps);
                });
}

}  // namespace demo
