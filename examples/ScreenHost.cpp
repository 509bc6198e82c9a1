#include "ScreenHost.hpp"

#include <utility>

#include "OrvexConnectivity/Phone/PhoneConnectivityManager.hpp"
#include "OrvexConnectivity/Watch/WatchConnectivityManager.hpp"
#include "OrvexConnectivity/Watch/WatchWorkoutSessionManager.hpp"
#include "OrvexCore/Core/MotionProcessor.hpp"
#include "OrvexCore/Core/WatchStatusManager.hpp"
#include "OrvexCore/DataCollection/DataCollectionManager.hpp"
#include "OrvexCore/HostAPI/OrvexSDK.hpp"
#include "OrvexUI/RepBox.hpp"
#include "OrvexUI/SetBox.hpp"
#include "OrvexUI/TimelineTimerBox.hpp"
#include "Platform/Foundation/Files.hpp"
#include "Platform/Foundation/RawValue.hpp"
#include "Platform/Link/LinkPair.hpp"
#include "Platform/Link/WatchSession.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/Task.hpp"
#include "WatchSetRecording.hpp"

namespace demo {

using namespace orvex;

namespace {

// The screen's cards: repetitions and sets, and the rest while one runs.
struct DemoCards {
    std::shared_ptr<WorkoutViewModel> model;

    ui::View body(ui::ViewContext& context) const {
        context.observe(*model);
        const WorkoutSession session = model->session().get();
        const bool resting = session.state.is<WorkoutState::Resting>();
        const bool active = session.state.is<WorkoutState::Active>();
        return ui::VStack(ui::Alignment::center, 16,
                          {ui::HStack(ui::Alignment::center, 16,
                                      {RepBox{session.currentSetRepsCompleted, session.config.reps, active},
                                       SetBox{session.currentSetNumber(), session.config.sets, !resting}}),
                           TimelineTimerBox{model, resting}});
    }
};

}  // namespace

std::shared_ptr<ScreenHost> ScreenHost::create(const WorkoutConfig& config, std::FILE* out, bool script, bool dump) {
    auto phoneSession = WatchSession::defaultSession();
    phoneSession->setPaired(true);
    phoneSession->setWatchAppInstalled(true);
    phoneSession->setReachable(true);
    PhoneConnectivityManager::shared()->setupHealthKitMirroring();
    WatchConnectivityManager::shared();
    WatchWorkoutSessionManager::shared();
    WatchStatusManager::shared()->checkWatchAppAvailability();

    auto host = std::make_shared<ScreenHost>();
    host->out_ = out;
    host->script_ = script;
    host->dump_ = dump;
    host->startedAt_ = Clock::now();
    host->repInterval_ = MotionProcessor::repetitionInterval(config.workoutType);
    std::weak_ptr<ScreenHost> weak = host;
    host->model_ = WorkoutViewModel::create(
        config,
        [weak](const std::optional<WorkoutResult>& result) {
            auto self = weak.lock();
            if (!self) return;
            self->result_ = result;
            if (!result) self->finished_ = true;
        },
        [weak](const OrvexError& error) {
            if (auto self = weak.lock()) std::fprintf(self->out_, "  screen: %s\n", error.localizedDescription.c_str());
        },
        [weak] {
            if (auto self = weak.lock()) self->finished_ = true;
        });
    host->screen_.install(DemoCards{host->model_});
    host->sessionToken_ = host->model_->session().subscribe(
        weakly(weak, [](ScreenHost& self, const WorkoutSession& session) { self.sessionChanged(session); }));
    return host;
}

// The watch app answers the launch of the first display within a second.
void ScreenHost::start() {
    Task::after(1.5, weakly(weak_from_this(), [](ScreenHost& self) { self.tap("Start Workout on Watch"); }));
}

// Taps the primary button when it reads `title`.
void ScreenHost::tap(const std::string& title) {
    if (model_->primaryButtonTitle() != title) return;
    std::fprintf(out_, "  host: taps \"%s\"\n", title.c_str());
    if (title == "Start Workout on Watch") {
        model_->startWorkout();
    } else if (title == "Start Next Set on Watch") {
        model_->startNextSet();
    } else if (title == "Close") {
        model_->closeWorkout();
    }
}

void ScreenHost::sessionChanged(const WorkoutSession& session) {
    const std::string line = "set " + std::to_string(session.currentSetNumber()) + "/" +
                             std::to_string(session.config.sets) + "  reps " +
                             std::to_string(session.currentSetRepsCompleted) + "/" +
                             std::to_string(session.config.reps) + "  " + model_->statusText() + "  [" +
                             model_->primaryButtonTitle() + "]";
    // A set's last repetition completes it: the update shows the next set, so the finished
    // set's count is printed from its record first.
    for (; shownSets_ < session.completedReps.size(); ++shownSets_) {
        const int64_t reps = session.completedReps[shownSets_];
        const auto setNumber = static_cast<int64_t>(shownSets_) + 1;
        watchFinishedSet(setNumber, reps);
        if (setNumber == session.currentSetNumber() && reps == session.currentSetRepsCompleted) continue;
        printLine("set " + std::to_string(shownSets_ + 1) + "/" + std::to_string(session.config.sets) + "  reps " +
                  std::to_string(reps) + "/" + std::to_string(session.config.reps) + "  set done");
    }
    printLine(line);
    const size_t kind = session.state.value.index();
    const bool entered = lastStateKind_ != kind;
    lastStateKind_ = kind;
    if (dump_ && entered) std::fputs(screen_.dump().c_str(), out_);

    watchCounts(session.state.is<WorkoutState::Active>());
    if (entered && session.state.is<WorkoutState::ReadyToLift>()) {
        Task::after(2.0, weakly(weak_from_this(), [](ScreenHost& self) { self.tap("Start Next Set on Watch"); }));
    } else if (entered && session.state.is<WorkoutState::Completed>()) {
        Task::after(1.0, weakly(weak_from_this(), [](ScreenHost& self) { self.tap("Close"); }));
    }
    if (script_) runScript(session);
}

void ScreenHost::watchCounts(bool counting) {
    if (!counting) {
        if (counter_) counter_->invalidate();
        counter_.reset();
        return;
    }
    if (counter_) return;
    counter_ = RepeatingTimer::schedule(repInterval_, weakly(weak_from_this(), [](ScreenHost& self, RepeatingTimer&) {
        // The watch's running count of the set, corrections on the phone included.
        const int64_t count = self.model_->session().get().currentSetRepsCompleted + 1;
        self.watchSends("watchRepDetected", Json{{"count", count}});
    }));
}

// While the phone collects sets the watch answers each set's review with its count and, once
// the rest window is over, sends the set's recording as a file.
void ScreenHost::watchFinishedSet(int64_t setNumber, int64_t reps) {
    if (!DataCollectionManager::shared()->isCollectionEnabled()) return;
    if (OrvexSDK::isFeedbackSheetEnabled()) {
        Task::after(2.0, weakly(weak_from_this(), [setNumber, reps](ScreenHost& self) {
            self.watchSends("reviewVerdict", Json{{"setIndex", setNumber}, {"verdict", "actual"}, {"reps", reps}});
        }));
    }
    const WorkoutType type = model_->session().get().config.workoutType;
    const RecordedWatchSet recorded =
        recordWatchSet(generateWatchSet(type, reps, 0, repInterval_, static_cast<uint64_t>(setNumber)), reps);
    Task::after(DataCollectionManager::restWindowSeconds, weakly(weak_from_this(), [setNumber, reps, recorded,
                                                                                     type](ScreenHost& self) {
        const auto file = temporaryDirectory(LinkSide::watch) / ("set-" + std::to_string(setNumber) + ".csv");
        if (auto failure = Files::writeAtomically(file, std::string_view(recorded.csv))) {
            std::fprintf(self.out_, "  watch: cannot write set %lld: %s\n", static_cast<long long>(setNumber),
                         failure->description().c_str());
            return;
        }
        std::fprintf(self.out_, "  watch -> set %lld CSV (%zu bytes, rest %s)\n", static_cast<long long>(setNumber),
                     recorded.csv.size(), recorded.restVerdict.token().c_str());
        LinkPair::shared()->session(LinkSide::watch)
            ->transferFile(file, Json{{"type", "watchSetCSV"},
                                      {"setIndex", setNumber},
                                      {"restVerdict", recorded.restVerdict.token()},
                                      {"restExtraReps", recorded.restVerdict.extraReps()},
                                      {"workoutType", std::string(rawValue(type))},
                                      {"reps", reps}});
    }));
}

void ScreenHost::watchSends(const std::string& event, const Json& payload) {
    if (event != "watchRepDetected") std::fprintf(out_, "  watch -> %s\n", event.c_str());
    WatchConnectivityManager::shared()->sendSimpleEvent(event, payload);
}

// The watch's user pauses in the first set and lifts again, and adds a repetition by hand.
void ScreenHost::runScript(const WorkoutSession& session) {
    if (!session.completedReps.empty() || !session.state.is<WorkoutState::Active>()) return;
    if (session.currentSetRepsCompleted == 3 && !pausedOnce_) {
        pausedOnce_ = true;
        Task::after(1.0, weakly(weak_from_this(), [](ScreenHost& self) { self.watchSends("paused", Json::object()); }));
        Task::after(6.0, weakly(weak_from_this(), [](ScreenHost& self) {
            const std::string type(rawValue(self.model_->session().get().config.workoutType));
            self.watchSends("lifting", Json{{"workoutType", type}});
        }));
    }
    if (session.currentSetRepsCompleted == 6 && !correctedOnce_) {
        correctedOnce_ = true;
        Task::after(0.5,
                    weakly(weak_from_this(), [](ScreenHost& self) { self.watchSends("incrementRep", Json::object()); }));
    }
}

void ScreenHost::printLine(const std::string& line) {
    if (line == lastLine_) return;
    lastLine_ = line;
    std::fprintf(out_, "[%7.1fs] %s\n", Clock::now() - startedAt_, line.c_str());
}

void ScreenHost::printSetSummary(const WorkoutResult& result) const {
    for (const auto& set : result.sets) {
        std::fprintf(out_, "set %lld: counted %lld of %lld\n", static_cast<long long>(set.setNumber),
                     static_cast<long long>(set.repsCompleted), static_cast<long long>(result.targetRepsPerSet));
    }
}

}  // namespace demo
