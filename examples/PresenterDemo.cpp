/*
 * Takes a host view with the kit's workout modifier through one whole workout on virtual time. The
 * presented flag is a local of runPresenterDemo: the host and the modifier both change it through
 * the binding, and the completion callback fills in the result. After each change by the host the
 * view is built and installed again, so the modifier sees the new value. A simulated watch app
 * performs the sets while the loop advances time until the callback has run.
 */
#include "PresenterDemo.hpp"

#include <algorithm>
#include <memory>
#include <string>

#include "OrvexConnectivity/Phone/PhoneConnectivityManager.hpp"
#include "OrvexConnectivity/Watch/WatchConnectivityManager.hpp"
#include "OrvexConnectivity/Watch/WatchWorkoutSessionManager.hpp"
#include "OrvexCore/Status/WatchStatusManager.hpp"
#include "OrvexKit/OrvexPresenter.hpp"
#include "Platform/Devices/MotionActivity.hpp"
#include "Platform/Foundation/Json.hpp"
#include "Platform/Link/LinkPair.hpp"
#include "Platform/Link/WatchSession.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/UI/View.hpp"
#include "Platform/UI/ViewHost.hpp"
#include "SimulatedWatchApp.hpp"

namespace demo {

using namespace orvex;

int runPresenterDemo(const PresenterSetup& setup, VirtualScheduler& time, std::FILE* out) {
    const WorkoutConfig& config = setup.config;
    SimulatedMotionActivity::shared()->setAuthorizationStatus(MotionAuthorizationStatus::authorized);
    bringUpWatchLink(setup.linkFaults);
    time.advanceBy(0.1);

    const Date startedAt = Clock::now();
    const auto say = [&](const std::string& line) {
        std::fprintf(out, "[%7.1fs] phone  host: %s\n", Clock::now() - startedAt, line.c_str());
    };
    bool isPresented = false;
    bool completed = false;
    std::optional<WorkoutResult> result;
    const ui::Binding<bool> binding([&] { return isPresented; },
                                    [&](bool value) {
                                        isPresented = value;
                                        say(std::string("isPresented is ") + (value ? "true" : "false"));
                                    });
    // The host's own view: a title with the kit's modifier on it.
    const auto home = [&] {
        return orvexWorkout(ui::TextVerbatim("Orvex demo"), config, binding,
                            [&](const std::optional<WorkoutResult>& r) {
                                result = r;
                                completed = true;
                                say(r ? "the workout completed" : "the workout ended without a result");
                            },
                            [&](const OrvexError& error) { say("permission error: " + error.localizedDescription); });
    };
    // Declared after the flag, the binding and the result, so it is destroyed before the locals
    // its views refer to.
    ui::ViewHost app;
    app.install(home());
    // The view is first settled with the flag false, so that showing the workout is a change from
    // false to true.
    time.runUntilIdle();

    say("shows the workout");
    binding.set(true);
    app.install(home());  // the flag changed: the host's view is evaluated again

    auto watch = SimulatedWatchApp::create(config, out, false, startedAt);
    watch->start();
    const double limit = watchWorkoutTimeLimit(config);
    // Half-second steps notice the completion soon after it happens; a workout still unfinished at
    // the limit ends the run with status 1.
    for (double t = 0; t < limit && !completed; t += 0.5) time.advanceBy(0.5);
    if (setup.linkFaults) printLinkFaults(out);
    if (!completed) {
        std::fprintf(out, "orvex-demo: the workout did not complete on the presented screen\n");
        return 1;
    }
    // The host closes the screen by clearing its flag; the modifier dismisses it.
    if (isPresented) {
        // Reached only when the screen has not already cleared the flag through the binding.
        say("closes the workout");
        binding.set(false);
        app.install(home());
    }
    time.advanceBy(15.0);  // the last rest window and the link's last messages
    if (!result) {
        std::fprintf(out, "orvex-demo: the workout ended without a result\n");
        return 1;
    }
    std::fprintf(out, "%s\n", Json(*result).dump(2).c_str());
    return 0;
}

}  // namespace demo
