/*
 * Runs a watch workout on the view model and a few cards, without the full screen, and logs what
 * reaches the phone. create() brings up the link and the simulated watch, then the view model, and
 * last hooks into set files and session updates; start() schedules the tap that begins the
 * workout. From there sessionChanged() does the work: it prints finished sets and the current
 * status, and on completion schedules the tap on "Close". The callbacks hold the host weakly, so
 * it lives as long as its owner keeps it, and they record the outcome in result_ and finished_.
 */
#include "ScreenHost.hpp"

#include <algorithm>
#include <utility>

#include "OrvexConnectivity/Phone/PhoneConnectivityManager.hpp"
#include "OrvexConnectivity/Phone/WatchSetEventHandlers.hpp"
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
#include "DemoWatchLink.hpp"
#include "WatchSetRecording.hpp"

namespace demo {

using namespace orvex;

namespace {

// The screen's cards: repetitions and sets, and the rest while one runs.
struct DemoCards {
    // Shared with the host, so the installed view keeps the model it draws from.
    std::shared_ptr<WorkoutViewModel> model;

    ui::View body(ui::ViewContext& context) const {
        // Registers the model with the view context, which ties this body to the model's changes.
        // The session is then read once, so all the cards show the same moment.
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

std::shared_ptr<ScreenHost> ScreenHost::create(const WorkoutConfig& config, std::FILE* out, bool script, bool dump,
                                               const std::optional<LinkFaultPlan>& linkFaults) {
    // Comes first because both the watch app and the view model below talk over this link.
    bringUpWatchLink(linkFaults);

    auto host = std::make_shared<ScreenHost>();
    host->out_ = out;
    host->dump_ = dump;
    host->faulty_ = linkFaults.has_value();
    host->startedAt_ = Clock::now();
    host->watch_ = SimulatedWatchApp::create(config, out, script, host->startedAt_);
    host->watch_->start();
    // The host owns the model and the model holds these callbacks; a strong pointer in them would
    // form a cycle and neither would be freed.
    std::weak_ptr<ScreenHost> weak = host;
    host->model_ = WorkoutViewModel::create(
        config,
        [weak](const std::optional<WorkoutResult>& result) {
            auto self = weak.lock();
            if (!self) return;
            // Without a result the run is over at once. With one, finished_ waits for the last
            // callback, which comes when the screen is to be closed.
            self->result_ = result;
            if (!result) self->finished_ = true;
        },
        [weak](const OrvexError& error) {
            if (auto self = weak.lock()) std::fprintf(self->out_, "  screen: %s\n", error.localizedDescription.c_str());
        },
        [weak] {
            if (auto self = weak.lock()) self->finished_ = true;
        });
    // The view model wired the phone end; the host looks at each set file before data collection.
    PhoneConnectivityManager::shared()->setWatchSetCSVHandler(
        [weak, deliver = WatchSetEventHandlers::setCSV()](int64_t setIndex, const Bytes& csv, const std::string& verdict,
                                                          int64_t extra, const std::optional<std::string>& exercise,
                                                          int64_t reps) {
            // Logs the file first, then passes it on unchanged. The original handler was captured
            // when this one was set, so data collection gets its files even if the host is gone.
            if (auto self = weak.lock()) self->fileArrived(setIndex, csv, verdict, reps);
            deliver(setIndex, csv, verdict, extra, exercise, reps);
        });
    // Installed before the subscription, because sessionChanged() may dump this screen.
    host->screen_.install(DemoCards{host->model_});
    host->sessionToken_ = host->model_->session().subscribe(
        weakly(weak, [](ScreenHost& self, const WorkoutSession& session) { self.sessionChanged(session); }));
    return host;
}

// The watch app answers the launch of the first display within a second.
void ScreenHost::start() {
    // If the button reads something else after 1.5 s, tap() does nothing.
    Task::after(1.5, weakly(weak_from_this(), [](ScreenHost& self) { self.tap("Start Workout on Watch"); }));
}

// Taps the primary button when it reads `title`.
void ScreenHost::tap(const std::string& title) {
    // The title is checked at the moment of the tap, since taps are scheduled ahead and the state
    // may have changed by then.
    if (model_->primaryButtonTitle() != title) return;
    std::fprintf(out_, "[%7.1fs] phone  host taps \"%s\"\n", Clock::now() - startedAt_, title.c_str());
    if (title == "Start Workout on Watch") {
        model_->startWorkout();
    } else if (title == "Close") {
        model_->closeWorkout();
    }
}

// Takes each session update and prints at most one line for the current status, after one for each
// newly finished set.
void ScreenHost::sessionChanged(const WorkoutSession& session) {
    const std::string line = "set " + std::to_string(session.currentSetNumber()) + "/" +
                             std::to_string(session.config.sets) + "  reps " +
                             std::to_string(session.currentSetRepsCompleted) + "/" +
                             std::to_string(session.config.reps) + "  " + model_->statusText() + "  [" +
                             model_->primaryButtonTitle() + "]";
    // A set's last repetition completes it: the update shows the next set, so the finished
    // set's count is printed from its record first.
    for (; shownSets_ < session.completedReps.size(); ++shownSets_) {
        // shownSets_ marks how many records have been handled, so each is looked at once. When set
        // 1 of 3 ends at 10 repetitions and the session already shows set 2, "set 1/3  reps 10/10"
        // is printed before "set 2/3  reps 0/10".
        const int64_t reps = session.completedReps[shownSets_];
        const auto setNumber = static_cast<int64_t>(shownSets_) + 1;
        // When the session still shows the finished set with the same count, as after the last
        // one, the status line below already says it.
        if (setNumber == session.currentSetNumber() && reps == session.currentSetRepsCompleted) continue;
        printLine("set " + std::to_string(shownSets_ + 1) + "/" + std::to_string(session.config.sets) + "  reps " +
                  std::to_string(reps) + "/" + std::to_string(session.config.reps) + "  set done");
    }
    printLine(line);
    // The index tells the kind of state and not its contents, so an update within the same state
    // does not count as entering it.
    const size_t kind = session.state.value.index();
    const bool entered = lastStateKind_ != kind;
    lastStateKind_ = kind;
    if (dump_ && entered) std::fputs(screen_.dump().c_str(), out_);
    // Only entering the state schedules the tap, so later updates of a completed session do not
    // add another.
    if (entered && session.state.is<WorkoutState::Completed>()) {
        Task::after(1.0, weakly(weak_from_this(), [](ScreenHost& self) { self.tap("Close"); }));
    }
}

// Counts and logs only; the handler set in create() delivers the data itself.
void ScreenHost::fileArrived(int64_t setIndex, const Bytes& csv, const std::string& verdict, int64_t reps) {
    filesReceived_ += 1;
    const int64_t samples = csvSampleRows(csv);
    std::fprintf(out_, "[%7.1fs] phone  set %lld file: %lld samples, %lld reps, rest %s\n", Clock::now() - startedAt_,
                 static_cast<long long>(setIndex), static_cast<long long>(samples), static_cast<long long>(reps),
                 verdict.c_str());
}

void ScreenHost::printLine(const std::string& line) {
    // Compared without the time stamp, and only with the line before: the same text may be printed
    // again once another has come between.
    if (line == lastLine_) return;
    lastLine_ = line;
    std::fprintf(out_, "[%7.1fs] phone  %s\n", Clock::now() - startedAt_, line.c_str());
}

void ScreenHost::printLinkSummary() const {
    // Without a fault plan there are no faults to report, and nothing is printed.
    if (faulty_) printLinkFaults(out_);
}

void ScreenHost::printSetSummary(const WorkoutResult& result) const {
    for (const auto& set : result.sets) {
        // The target is one number for the whole workout, so each set is measured against the same
        // count.
        std::fprintf(out_, "set %lld: counted %lld of %lld\n", static_cast<long long>(set.setNumber),
                     static_cast<long long>(set.repsCompleted), static_cast<long long>(result.targetRepsPerSet));
    }
}

}  // namespace demo
