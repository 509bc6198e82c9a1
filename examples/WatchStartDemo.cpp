/*
 * Plays a watch-started workout through both ends of the link on virtual time. It sets up a
 * paired, reachable session, registers the host's handler and starts the simulated watch app, then
 * steps the clock until the workout handed to the handler has a result. The handler leaves the
 * workout in a local variable that the polling loop and the printing lambda read after each step.
 * The handler has to be registered before the watch starts, or there would be nobody to take the
 * workout.
 */
#include "WatchStartDemo.hpp"

#include <algorithm>
#include <memory>
#include <string>

#include "OrvexConnectivity/Phone/PhoneConnectivityManager.hpp"
#include "OrvexConnectivity/Watch/WatchConnectivityManager.hpp"
#include "OrvexConnectivity/Watch/WatchWorkoutSessionManager.hpp"
#include "OrvexCore/Status/WatchStatusManager.hpp"
#include "OrvexCore/HostAPI/OrvexWorkout.hpp"
#include "OrvexKit/Orvex.hpp"
#include "Platform/Devices/MotionActivity.hpp"
#include "Platform/Foundation/Json.hpp"
#include "Platform/Link/LinkPair.hpp"
#include "Platform/Link/WatchSession.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/Subscription.hpp"
#include "SimulatedWatchApp.hpp"

namespace demo {

using namespace orvex;

int runWatchStart(const WatchStartSetup& setup, VirtualScheduler& time, std::FILE* out) {
    const WorkoutConfig& config = setup.config;
    SimulatedMotionActivity::shared()->setAuthorizationStatus(MotionAuthorizationStatus::authorized);
    auto session = WatchSession::defaultSession();
    session->setPaired(true);
    session->setWatchAppInstalled(true);
    session->setReachable(true);
    // The plan goes in before the managers are touched and before time moves, so it is already in
    // force while the sessions activate.
    if (setup.linkFaults) LinkPair::shared()->setFaultPlan(*setup.linkFaults);
    WatchConnectivityManager::shared();
    WatchWorkoutSessionManager::shared();
    PhoneConnectivityManager::shared();
    WatchStatusManager::shared()->checkWatchAppAvailability();
    time.advanceBy(0.1);  // both ends' sessions activate

    const Date startedAt = Clock::now();
    std::shared_ptr<OrvexWorkout> workout;
    Subscription changes;
    std::string lastLine;
    // Prints only when the text differs from the last line printed, so polling every half second
    // gives one line per visible change. It does nothing until a workout has been handed over.
    const auto show = [&] {
        if (!workout) return;
        const std::string line = workout->state().get().description() + "  set " +
                                 std::to_string(workout->currentSetNumber().get()) + "/" + std::to_string(config.sets) +
                                 "  reps " + std::to_string(workout->currentSetRepsCompleted().get()) + "/" +
                                 std::to_string(config.reps);
        if (line == lastLine) return;
        lastLine = line;
        std::fprintf(out, "[%7.1fs] phone  %s\n", Clock::now() - startedAt, line.c_str());
    };
    Orvex::observeWatchWorkouts(config, [&](const std::shared_ptr<OrvexWorkout>& started) {
        std::fprintf(out, "[%7.1fs] phone  host: the watch started a workout; the host takes it over\n",
                     Clock::now() - startedAt);
        workout = started;
    });
    auto watch = SimulatedWatchApp::create(config, out, false, startedAt);
    watch->start();

    const double limit = watchWorkoutTimeLimit(config);
    // Ends at the result or at the limit, whichever comes first. A change is seen at the end of
    // its step, so its printed time can be up to 0.5 s late.
    for (double t = 0; t < limit && !(workout && workout->result().get()); t += 0.5) {
        time.advanceBy(0.5);
        show();
    }
    if (setup.linkFaults) printLinkFaults(out);
    if (!workout) {
        // The kit hands over a watch-started workout on the watch's start handshake only.
        std::fprintf(out, "orvex-demo: no workout reached the phone from the watch%s\n",
                     setup.linkFaults ? " (the link lost the watch's start)" : "");
        return 1;
    }
    // The loop may also have ended at the limit; then there is no result, and the state reached is
    // reported instead.
    const auto result = workout->result().get();
    if (!result) {
        std::fprintf(out, "orvex-demo: the workout stopped in %s\n", workout->state().get().description().c_str());
        return 1;
    }
    time.advanceBy(15.0);  // the last rest window and the link's last messages
    std::fprintf(out, "%s\n", Json(*result).dump(2).c_str());
    return 0;
}

}  // namespace demo
