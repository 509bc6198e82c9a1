#include "DemoHost.hpp"

#include <algorithm>
#include <string>

#include "OrvexCore/Status/HeadphoneMotionManager.hpp"
#include "OrvexKit/LaunchWatchAndStart.hpp"
#include "OrvexKit/Orvex.hpp"
#include "Platform/Devices/HeadphoneMotion.hpp"
#include "Platform/Devices/MotionActivity.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/MainQueue.hpp"
#include "Platform/Runtime/Task.hpp"

namespace demo {

using namespace orvex;

// Repetitions the stand-in motion source counts, handed to the workout object.
class DemoHost::CountedReps : public MotionProcessorDelegate {
public:
    explicit CountedReps(std::weak_ptr<OrvexWorkout> workout) : workout_(std::move(workout)) {}
    void motionProcessorDidDetectRep(MotionSource&, double) override {
        if (auto w = workout_.lock()) w->incrementRep();
    }
    int64_t getCurrentSetNumber() override {
        auto w = workout_.lock();
        return w ? w->currentSetNumber().get() : 0;
    }
    int64_t getCurrentSetRepsCompleted() override {
        auto w = workout_.lock();
        return w ? w->currentSetRepsCompleted().get() : 0;
    }

private:
    std::weak_ptr<OrvexWorkout> workout_;
};

std::shared_ptr<DemoHost> DemoHost::create(const WorkoutConfig& config, std::FILE* out, bool script,
                                           DemoMotion motion, DemoApi api,
                                           const std::optional<LinkFaultPlan>& linkFaults) {
    SimulatedMotionActivity::shared()->setAuthorizationStatus(MotionAuthorizationStatus::authorized);
    auto host = std::make_shared<DemoHost>();
    host->out_ = out;
    host->script_ = script;
    host->startedAt_ = Clock::now();
    std::weak_ptr<DemoHost> weak = host;
    if (config.deviceType == DeviceType::watch) {
        // The facade wires the workout to the phone end of the link; the watch end is the kit's
        // own, run by the simulated watch app, whose user plays the script on the watch.
        bringUpWatchLink(linkFaults);
        host->faulty_ = linkFaults.has_value();
        host->script_ = false;
        host->watchApp_ = SimulatedWatchApp::create(config, out, script, host->startedAt_);
        host->watchApp_->start();
        if (api == DemoApi::workout) {
            host->workout_ = Orvex::createWorkout(config);
            host->followWorkout();
        } else {
            host->engine_ = Orvex::createEngine(config, host);
        }
        return host;
    }
    HeadphoneMotionManager::shared();
    SimulatedHeadphones::shared()->connect("AirPods Pro");
    if (api == DemoApi::workout) {
        // The kit makes the workout and keeps its engine to itself; the head follows the
        // object, and counted repetitions reach it as the object's own command.
        host->workout_ = Orvex::createWorkout(config);
        if (motion == DemoMotion::generated) {
            GeneratedHeadMotion::Workout followed{[weak]() -> std::optional<WorkoutSession> {
                                                      auto self = weak.lock();
                                                      if (!self) return std::nullopt;
                                                      return self->session();
                                                  },
                                                  [weak] {
                                                      if (auto self = weak.lock()) self->workout_->endSetEarly();
                                                  }};
            host->headMotion_ = GeneratedHeadMotion::create(std::move(followed), config.workoutType, 1, out);
        } else {
            host->motion_ = MotionProcessor::create(config.workoutType, config.deviceType,
                                                    MotionProcessor::seededRandomSource(1));
            host->counted_ = std::make_shared<CountedReps>(host->workout_);
            host->motion_->delegate = std::weak_ptr<MotionProcessorDelegate>(host->counted_);
        }
        host->followWorkout();
        return host;
    }
    host->engine_ = Orvex::createEngine(config, host);
    // The motion sources reach the engine as the earbuds would: weakly.
    if (motion == DemoMotion::generated) {
        host->headMotion_ = GeneratedHeadMotion::create(host->engine_, config.workoutType, 1, out);
    } else {
        // Repetitions at the exercise's pace, reported to the engine as a motion processor would.
        host->motion_ = MotionProcessor::create(config.workoutType, config.deviceType,
                                                MotionProcessor::seededRandomSource(1));
        host->motion_->delegate = std::weak_ptr<MotionProcessorDelegate>(host->engine_);
    }
    return host;
}

// From the main queue, after the device status that connecting the device brings.
void DemoHost::start() {
    // The earbuds stream all the time; the engine listens while a set runs and after it.
    if (headMotion_) headMotion_->start();
    MainQueue::post([self = shared_from_this()] {
        if (self->engine_ && self->watchApp_) {
            // The facade's relay keeps the engine's launch request to itself: the host launches
            // the watch app and starts once it is up, as the workout object's launch does.
            Orvex::launchWatchApp(self->engine_->session().config,
                                  weakly(self->weak_from_this(), [](DemoHost& host, const std::optional<PhoneLinkFailure>& failure) {
                                      if (!failure) return host.engine_->startWorkout();
                                      host.launchFailed(*failure);
                                  }));
            return;
        }
        if (!self->workout_) {
            self->engine_->startWorkout();
            return;
        }
        if (!self->workout_->canStart()) {
            std::fprintf(self->out_, "cannot start: %s\n", self->workout_->startBlockedReason().value_or("").c_str());
            self->finished_ = true;
            return;
        }
        if (self->watchApp_) {
            launchWatchAndStart(self->workout_, weakly(self->weak_from_this(), [](DemoHost& host,
                                                                                   const std::optional<PhoneLinkFailure>& failure) {
                if (!failure) return;
                host.launchFailed(*failure);
            }));
            return;
        }
        self->workout_->start();
    });
}

// The launch's answer can be lost while the watch app did come up: the watch user may still
// start the workout there, so the host keeps following it (the time limit ends a run that never
// starts).
void DemoHost::launchFailed(const PhoneLinkFailure& failure) {
    std::fprintf(out_, "the watch did not confirm the launch: %s\n", failure.localizedDescription().c_str());
}

bool DemoHost::recordSetsTo(const std::filesystem::path& dir) {
    if (!headMotion_) return false;
    csv_ = std::make_shared<SetCsvExport>(dir, out_);
    headMotion_->recordSetsTo(csv_);
    return true;
}

void DemoHost::finishRecording() {
    if (csv_) csv_->finish();
}

void DemoHost::workoutEngineDidUpdateSession(WorkoutEngine&, const WorkoutSession& session) { showSession(session, ""); }

void DemoHost::showSession(const WorkoutSession& session, const std::string& extra) {
    const bool active = session.state.is<WorkoutState::Active>();
    if (motion_) {
        if (active && !motion_->isProcessing()) motion_->startProcessing();
        if (!active && motion_->isProcessing()) motion_->stopProcessing();
    }
    const int64_t sets = session.config.sets;
    const int64_t target = session.config.reps;
    const std::string current = progressLine(session.currentSetNumber(), sets, session.currentSetRepsCompleted,
                                             target, session.state.description());
    // A set's last repetition completes it: by the time the update arrives the session shows
    // the next set, so the finished set's count is printed from its record first.
    for (; shownSets_ < session.completedReps.size(); ++shownSets_) {
        const auto setNumber = static_cast<int64_t>(shownSets_) + 1;
        const int64_t reps = session.completedReps[shownSets_];
        if (setNumber == session.currentSetNumber() && reps == session.currentSetRepsCompleted) {
            continue;  // the session line below shows it
        }
        printLine(progressLine(setNumber, sets, reps, target, "set " + std::to_string(setNumber) + " done"));
    }
    printLine(current + extra);
    if (script_) runScript(session);
}

WorkoutSession DemoHost::session() const {
    if (engine_) return engine_->session();
    WorkoutSession view(workout_->config());
    for (const auto& set : workout_->completedSets().get()) view.completedReps.push_back(set.repsCompleted);
    view.currentSetRepsCompleted = workout_->currentSetRepsCompleted().get();
    view.state = workout_->state().get();
    return view;
}

// A report changes several values in one main-queue block; the host looks once, after it.
void DemoHost::followWorkout() {
    changes_ = workout_->objectWillChange().subscribe(weakly(weak_from_this(), [](DemoHost& self) {
        if (self.changePending_) return;
        self.changePending_ = true;
        MainQueue::post(weakly(self.weak_from_this(), [](DemoHost& host) {
            host.changePending_ = false;
            host.publishedChanged();
        }));
    }));
}

void DemoHost::publishedChanged() {
    const WorkoutSession view = session();
    std::string extra;
    const auto left = workout_->restTimeRemaining().get();
    const auto total = workout_->restTimeTotal().get();
    if (left) extra += "  rest " + std::to_string(*left) + "/" + std::to_string(total.value_or(*left)) + "s";
    if (const auto review = workout_->pendingSetReview().get()) {
        extra += "  review of set " + std::to_string(review->setIndex()) + " (" +
                 std::to_string(review->liveRepCount()) + " counted)";
        if (review->setIndex() > reviewedSets_) answerReview(review->setIndex(), review->liveRepCount(), review->deadline());
    }
    showSession(view, extra);
    // "Start Set" as with the engine's rest-end report.
    const bool resting = total.has_value();
    if (wasResting_ && !resting && !view.config.autoReLift) {
        act(2.0, "Start Set", Tap::startSet, [](const WorkoutSession& s) {
            return s.state.is<WorkoutState::ReadyToLift>() || s.state.is<WorkoutState::Resting>();
        });
    }
    wasResting_ = resting;
    if (!result_) {
        if (auto result = workout_->result().get()) {
            result_ = std::move(result);
            MainQueue::post([self = shared_from_this()] {
                // With the watch the user closes the workout on the phone once the summary is in:
                // the object tells the watch the workout ended, after the engine's own end message.
                // (With AirPods the engine's rest window after the last set still runs.)
                if (self->watchApp_) {
                    std::fprintf(self->out_, "  host: finish (save: true)\n");
                    self->workout_->finish(true);
                }
                self->finished_ = true;
            });
        }
    }
}

std::string DemoHost::progressLine(int64_t set, int64_t sets, int64_t reps, int64_t target, const std::string& state) {
    return "set " + std::to_string(set) + "/" + std::to_string(sets) + "  reps " + std::to_string(reps) + "/" +
           std::to_string(target) + "  " + state;
}

// One line per change: an update that changes nothing shown is not printed again.
void DemoHost::printLine(const std::string& line) {
    if (line == lastLine_) return;
    lastLine_ = line;
    std::fprintf(out_, "[%7.1fs] %s\n", Clock::now() - startedAt_, line.c_str());
}

void DemoHost::printSetSummary(const WorkoutResult& result) const {
    for (const auto& set : result.sets) {
        std::fprintf(out_, "set %lld: counted %lld of %lld", static_cast<long long>(set.setNumber),
                     static_cast<long long>(set.repsCompleted), static_cast<long long>(result.targetRepsPerSet));
        if (headMotion_) {
            if (const auto* track = headMotion_->track(set.setNumber)) {
                const long long spare = static_cast<long long>(track->generated - result.targetRepsPerSet);
                std::fprintf(out_, "; the head performed %lld of the %lld repetitions generated for it",
                             static_cast<long long>(track->performed), static_cast<long long>(track->generated));
                if (spare > 0) std::fprintf(out_, " (%lld spare beyond the target)", spare);
                if (track->endedEarly) std::fputs(", ran out and ended the set early", out_);
            }
        }
        std::fputc('\n', out_);
    }
}

void DemoHost::act(double delay, const char* what, Tap tap, bool (*stillMeant)(const WorkoutSession&)) {
    Task::after(delay, [self = shared_from_this(), what, tap, stillMeant] {
        if (!stillMeant(self->session())) return;
        std::fprintf(self->out_, "  host: %s\n", what);
        self->perform(tap);
    });
}

void DemoHost::perform(Tap tap) {
    if (workout_) {
        switch (tap) {
            case Tap::pause: return workout_->pause();
            case Tap::resume: return workout_->resume();
            case Tap::oneMore: return workout_->incrementRep();
            case Tap::restLonger: return workout_->extendRest(15);
            case Tap::startSet: return workout_->skipRestWithCountdown();
        }
        return;
    }
    switch (tap) {
        case Tap::pause: return engine_->pauseWorkout();
        case Tap::resume: return engine_->resumeWorkout();
        case Tap::oneMore: return engine_->handleManualIncrement();
        case Tap::restLonger: return engine_->extendRestDuration(15);
        case Tap::startSet: return engine_->startNextSet();
    }
}

// The user's taps during the workout, each once and only while they still make sense: a
// short set or rest may be over before the tap comes.
void DemoHost::runScript(const WorkoutSession& session) {
    const auto inFirstSet = [](const WorkoutSession& s) { return s.completedReps.empty(); };
    const bool firstSet = inFirstSet(session);
    if (session.state.is<WorkoutState::Active>() && firstSet) {
        if (session.currentSetRepsCompleted == 3 && !pausedOnce_) {
            pausedOnce_ = true;
            act(1.0, "pause", Tap::pause, [](const WorkoutSession& s) {
                return s.completedReps.empty() && s.state.is<WorkoutState::Active>();
            });
            act(6.0, "resume", Tap::resume,
                [](const WorkoutSession& s) { return s.state.is<WorkoutState::Paused>(); });
        }
        if (session.currentSetRepsCompleted == 6 && !correctedOnce_) {
            correctedOnce_ = true;
            act(0.5, "one repetition more (manual correction)", Tap::oneMore,
                [](const WorkoutSession& s) { return s.completedReps.empty() && s.state.is<WorkoutState::Active>(); });
        }
    }
    if (session.state.is<WorkoutState::Resting>() && !extendedOnce_ && session.completedReps.size() == 1) {
        extendedOnce_ = true;
        const double rest = static_cast<double>(session.config.restTime);
        Task::after(std::min(5.0, rest / 2.0), [self = shared_from_this()] {
            const WorkoutSession now = self->session();
            if (now.completedReps.size() != 1 || !now.state.is<WorkoutState::Resting>()) return;
            std::fprintf(self->out_, "  host: rest 15 s longer\n");
            self->perform(Tap::restLonger);
        });
    }
}

// The run ends after the notices already queued, so the last session line still shows.
void DemoHost::workoutEngineDidCompleteWorkout(WorkoutEngine&, const WorkoutResult& result) {
    result_ = result;
    MainQueue::post([self = shared_from_this()] { self->finished_ = true; });
}

// "Start Set": without automatic re-lift the user starts the next set a moment after the rest.
void DemoHost::workoutEngineDidEndRest(WorkoutEngine& engine, bool) {
    if (engine.session().config.autoReLift) return;
    act(2.0, "Start Set", Tap::startSet, [](const WorkoutSession& s) {
        return s.state.is<WorkoutState::ReadyToLift>() || s.state.is<WorkoutState::Resting>();
    });
}

void DemoHost::workoutEngineSetReadyForReviewLiveRepCountDeadline(WorkoutEngine&, int64_t setNumber,
                                                                  int64_t liveRepCount, Date deadline) {
    answerReview(setNumber, liveRepCount, deadline);
}

// The sets take turns: confirmed, corrected to one repetition more than counted, dismissed.
void DemoHost::answerReview(int64_t setNumber, int64_t liveRepCount, std::optional<Date> deadline) {
    reviewedSets_ = std::max(reviewedSets_, setNumber);
    if (setNumber >= session().config.sets) {
        std::fprintf(out_, "  host: review of set %lld left to time out\n", static_cast<long long>(setNumber));
        return;
    }
    const double left = deadline ? *deadline - Clock::now() : 4.0;
    Task::after(std::clamp(left / 2.0, 0.0, 2.0), [self = shared_from_this(), setNumber, liveRepCount] {
        SetReviewVerdict verdict = SetReviewVerdict::dismissed();
        std::string said = "dismissed";
        if (setNumber % 3 == 1) {
            verdict = SetReviewVerdict::accurate();
            said = "accurate";
        } else if (setNumber % 3 == 2) {
            verdict = SetReviewVerdict::actual(liveRepCount + 1);
            said = "actually " + std::to_string(liveRepCount + 1);
        }
        std::fprintf(self->out_, "  host: review of set %lld: %s\n", static_cast<long long>(setNumber), said.c_str());
        Orvex::recordSetReview(setNumber, verdict);
    });
}

void DemoHost::printLinkSummary() const {
    if (faulty_) printLinkFaults(out_);
}

void DemoHost::workoutEngineDidCancelWorkout(WorkoutEngine&, const std::optional<WorkoutResult>&) {
    finished_ = true;
}

void DemoHost::workoutEngineDidEncounterMotionPermissionError(WorkoutEngine&, const OrvexError& error) {
    std::fprintf(out_, "cannot start: %s (%s %lld)\n", error.localizedDescription.c_str(), error.domain.c_str(),
                 static_cast<long long>(error.code));
    finished_ = true;
}

}  // namespace demo
