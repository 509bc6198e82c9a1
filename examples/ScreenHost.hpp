#pragma once

// The demo's phone side of a watch workout, run through the workout screen's view model: the
// view model owns the engine and wires the phone end of the watch link; the watch's events
// cross the in-process link into the view model's handlers. Each line shows the screen's
// status text and its primary button; with `dump` the cards' text dump follows every change of
// state. The host taps the screen's buttons ("Start Workout on Watch" at once, "Close" at the
// end); the watch's user counts, and with the script pauses, lifts again and corrects a set.
// While the phone collects sets, the watch answers the reviews and sends each set's recording.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "OrvexCore/Core/WorkoutTypes.hpp"
#include "OrvexUI/WorkoutViewModel.hpp"
#include "Platform/Runtime/Date.hpp"
#include "Platform/Runtime/RepeatingTimer.hpp"
#include "Platform/Runtime/Subscription.hpp"
#include "Platform/UI/ViewHost.hpp"

namespace demo {

class ScreenHost : public std::enable_shared_from_this<ScreenHost> {
public:
    // Makes the phone–watch pair reachable with the watch app installed, brings up both ends
    // and shows the screen for `config` (a watch workout).
    static std::shared_ptr<ScreenHost> create(const orvex::WorkoutConfig& config, std::FILE* out, bool script,
                                              bool dump);

    // Taps "Start Workout on Watch" once the watch app has answered.
    void start();
    bool isFinished() const { return finished_; }
    const std::optional<orvex::WorkoutResult>& result() const { return result_; }
    void printSetSummary(const orvex::WorkoutResult& result) const;

private:
    void sessionChanged(const orvex::WorkoutSession& session);
    void tap(const std::string& title);
    // The watch's user: counts while the phone shows a set running.
    void watchCounts(bool counting);
    void watchSends(const std::string& event, const orvex::Json& payload);
    void watchFinishedSet(int64_t setNumber, int64_t reps);
    void runScript(const orvex::WorkoutSession& session);
    void printLine(const std::string& line);

    std::FILE* out_ = stdout;
    bool script_ = false;
    bool dump_ = false;
    bool pausedOnce_ = false;
    bool correctedOnce_ = false;
    std::optional<size_t> lastStateKind_;
    size_t shownSets_ = 0;  // finished sets whose final count has been printed
    std::string lastLine_;
    orvex::Date startedAt_;
    double repInterval_ = 2.5;
    std::shared_ptr<orvex::WorkoutViewModel> model_;
    orvex::ui::ViewHost screen_;
    orvex::Subscription sessionToken_;
    std::shared_ptr<orvex::RepeatingTimer> counter_;
    std::optional<orvex::WorkoutResult> result_;
    bool finished_ = false;
};

}  // namespace demo
