#pragma once

// The demo's phone side of a watch workout, run through the workout screen's view model: the
// view model owns the engine and wires the phone end of the watch link; the watch's events
// cross the in-process link into the view model's handlers. Each phone line shows the screen's
// status text and its primary button; with `dump` the cards' text dump follows every change of
// state. The host taps the screen's buttons ("Start Workout on Watch" at once, "Close" at the
// end); the watch side is the real one, run by the simulated watch app, whose user starts each
// set on the watch. Each set file that reaches the phone is printed before data collection
// takes it. With a fault plan the link drops, repeats, delays and loses replies.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "OrvexCore/Core/WorkoutTypes.hpp"
#include "OrvexUI/WorkoutViewModel.hpp"
#include "Platform/Runtime/Date.hpp"
#include "Platform/Link/LinkFaults.hpp"
#include "Platform/Runtime/Subscription.hpp"
#include "Platform/UI/ViewHost.hpp"
#include "SimulatedWatchApp.hpp"

namespace demo {

class ScreenHost : public std::enable_shared_from_this<ScreenHost> {
public:
    // Makes the phone–watch pair reachable with the watch app installed, brings up both ends
    // and shows the screen for `config` (a watch workout).
    static std::shared_ptr<ScreenHost> create(const orvex::WorkoutConfig& config, std::FILE* out, bool script,
                                              bool dump,
                                              const std::optional<orvex::LinkFaultPlan>& linkFaults = std::nullopt);

    // Taps "Start Workout on Watch" once the watch app has answered.
    void start();
    bool isFinished() const { return finished_; }
    const std::optional<orvex::WorkoutResult>& result() const { return result_; }
    void printSetSummary(const orvex::WorkoutResult& result) const;
    // With link faults: what struck.
    void printLinkSummary() const;
    // Set files the phone received.
    int64_t filesReceived() const { return filesReceived_; }

private:
    void sessionChanged(const orvex::WorkoutSession& session);
    void tap(const std::string& title);
    void fileArrived(int64_t setIndex, const orvex::Bytes& csv, const std::string& verdict, int64_t reps);
    void printLine(const std::string& line);

    std::FILE* out_ = stdout;
    bool dump_ = false;
    bool faulty_ = false;
    int64_t filesReceived_ = 0;
    std::optional<size_t> lastStateKind_;
    size_t shownSets_ = 0;  // finished sets whose final count has been printed
    std::string lastLine_;
    orvex::Date startedAt_;
    std::shared_ptr<orvex::WorkoutViewModel> model_;
    orvex::ui::ViewHost screen_;
    orvex::Subscription sessionToken_;
    std::shared_ptr<SimulatedWatchApp> watch_;
    std::optional<orvex::WorkoutResult> result_;
    bool finished_ = false;
};

}  // namespace demo
