// orvex-demo: runs one workout on the engine with simulated devices, prints one line per change
// of the session (each repetition included), one line per set with its counted repetitions and
// the result as JSON. With
// AirPods the engine counts generated head motion streamed through the earbuds (or, with
// --motion simulated, takes repetitions from a stand-in source at a fixed pace); with the watch the
// phone runs through the workout screen's view model and the kit's watch side counts generated
// wrist motion, driven over the link by a simulated watch app whose user starts, pauses, ends a
// set early and answers a review (with --api workout the facade makes the workout object and
// wires it to the same watch side; --dump prints the screen's cards at every change of state). Virtual time by
// default (instant); --realtime runs on the wall clock. The script of user actions is on by
// default for the watch. With --api workout the host takes the workout object from
// Orvex::createWorkout instead of being the engine's delegate and prints its published changes.
// With --backend the kit reports the finished workout there (local: to a
// server started in this process, whose received requests are printed at the end).
// With --collect on (and --feedback on) the client settings turn data collection (and the
// feedback sheet) on: the kit records and uploads every set, and the local backend's sets are
// printed with their labels; --csv-dir then holds them as the backend received them.
// `headless` runs a watch host that counts its own sets with the kit's headless detection over
// the watch link (--session-mode sdk|host), the phone printing what reaches it.
// --presenter shows the screen through the kit's view modifier and its binding.
// --watch-start: the watch's user starts the workout on the watch and the host is handed it.
// `queue --data-dir DIR` lists the upload queue there instead; with --backend it drains it once.

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "DemoHost.hpp"
#include "DemoOptions.hpp"
#include "DemoReporting.hpp"
#include "HeadlessDemo.hpp"
#include "QueueMode.hpp"
#include "ScreenDemo.hpp"
#include "PresenterDemo.hpp"
#include "ScreenHost.hpp"
#include "WatchStartDemo.hpp"
#include "OrvexCore/Core/OrvexLogger.hpp"
#include "OrvexCore/HostAPI/OrvexSDK.hpp"
#include "OrvexKit/OrvexSDKVersion.hpp"
#include "Platform/Foundation/Files.hpp"
#include "Platform/Foundation/Json.hpp"
#include "Platform/Foundation/RawValue.hpp"
#include "Platform/Runtime/RealDriver.hpp"
#include "Platform/Runtime/RuntimeDriver.hpp"
#include "Platform/Runtime/VirtualScheduler.hpp"

using namespace orvex;

namespace {

// How long the workout may take at most, so a stuck run still ends.
double timeLimit(const WorkoutConfig& c, bool script) {
    const double countdown = static_cast<double>(std::max<int64_t>(c.countdownDuration, 0));
    const double perSet = static_cast<double>(c.reps) * 4.0 + static_cast<double>(std::max<int64_t>(c.restTime, 0)) +
                          (c.autoReLift ? 0.0 : countdown + 5.0) + 20.0;
    return countdown + static_cast<double>(c.sets) * perSet + 60.0 + (script ? 60.0 + countdown : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    const auto parsed = demo::parseOptions(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    if (!parsed.options) {
        std::fprintf(stderr, "orvex-demo: %s (see --help)\n", parsed.error.c_str());
        return 2;
    }
    if (parsed.options->help) {
        std::fputs(demo::usageText().c_str(), stdout);
        return 0;
    }
    std::printf("Orvex SDK %s\n", OrvexSDKVersion::full().c_str());
    if (parsed.options->queue) {
        if (!parsed.options->dataDir) {
            std::fprintf(stderr, "orvex-demo: queue needs --data-dir DIR (see --help)\n");
            return 2;
        }
        OrvexLogger::setLogLevel(OrvexLogLevel::minimal);
        RuntimeDriver::install(std::make_shared<VirtualScheduler>());
        demo::DemoReporting::Choice choice{parsed.options->backend, parsed.options->dataDir, std::nullopt, std::nullopt};
        if (const char* key = std::getenv("ORVEX_API_KEY"); key && *key) choice.apiKey = key;
        std::string error;
        auto reporting = demo::DemoReporting::prepare(choice, stdout, error);
        if (!reporting) {
            std::fprintf(stderr, "orvex-demo: %s\n", error.c_str());
            return 2;
        }
        return demo::runQueueMode(*reporting, parsed.options->backend.has_value(), stdout);
    }
    demo::DemoOptions options = *parsed.options;
    if (options.headless) {
        if (options.realtime) {
            std::fprintf(stderr, "orvex-demo: headless runs on virtual time only\n");
            return 2;
        }
        options.device = DeviceType::watch;  // the host plays the watch
    }
    if (options.watchStart || options.presenter) {
        if (options.watchStart && options.presenter) {
            std::fprintf(stderr, "orvex-demo: --watch-start and --presenter are two paths: choose one\n");
            return 2;
        }
        if (options.realtime || options.headless || options.api || options.screen || options.screensDir ||
            (options.device && *options.device != DeviceType::watch)) {
            std::fprintf(stderr, "orvex-demo: %s runs with the watch on virtual time, without --api, --screen or headless\n",
                         options.watchStart ? "--watch-start" : "--presenter");
            return 2;
        }
        options.device = DeviceType::watch;
    }
    const bool onBuiltInScreen = options.screen || options.screensDir;
    if (onBuiltInScreen) {
        if (options.realtime || options.headless || options.api) {
            std::fprintf(stderr, "orvex-demo: --screen runs on virtual time, without --api or headless\n");
            return 2;
        }
        // A picture of the state between sets needs the host to start the next set.
        if (options.screensDir && !options.autoReLift) options.autoReLift = false;
    }
    const auto resolved = demo::resolveSetup(options);
    if (!resolved.setup) {
        std::fprintf(stderr, "orvex-demo: %s\n", resolved.error.c_str());
        return 2;
    }
    const demo::DemoSetup& setup = *resolved.setup;
    const WorkoutConfig* config = &setup.config;
    const demo::DemoMotion motion = setup.motion;
    const bool generated = config->deviceType == DeviceType::airpods && motion == demo::DemoMotion::generated;
    if (setup.csvDir) {
        if (!generated && !setup.collect) {
            std::fprintf(stderr, "orvex-demo: --csv-dir records generated head motion: use it with AirPods and "
                                 "--motion generated, or with --collect on\n");
            return 2;
        }
        if (auto failure = Files::createDirectories(*setup.csvDir)) {
            std::fprintf(stderr, "orvex-demo: cannot create %s\n", failure->description().c_str());
            return 2;
        }
    }
    demo::DemoReporting::Choice choice{setup.backend, setup.dataDir, setup.usageReporting, std::nullopt,
                                       setup.collect, setup.feedback};
    if (const char* key = std::getenv("ORVEX_API_KEY"); key && *key) choice.apiKey = key;
    if (setup.collect && !choice.apiKey && setup.backend != "local") {
        std::fprintf(stderr, "orvex-demo: --collect on with --backend URL needs the key in ORVEX_API_KEY\n");
        return 2;
    }
    std::string reportingError;
    auto reporting = demo::DemoReporting::prepare(choice, stdout, reportingError);
    if (!reporting) {
        std::fprintf(stderr, "orvex-demo: %s\n", reportingError.c_str());
        return 2;
    }

    std::shared_ptr<VirtualScheduler> virtualTime;
    std::shared_ptr<RealDriver> realTime;
    if (setup.realtime) {
        realTime = std::make_shared<RealDriver>();
        RuntimeDriver::install(realTime);
    } else {
        virtualTime = std::make_shared<VirtualScheduler>();
        RuntimeDriver::install(virtualTime);
    }
    // On the chosen clock, so the announcement's time is the run's.
    OrvexSDK::setLogLevel(OrvexLogLevel::minimal);

    if (onBuiltInScreen) {
        std::printf("%s: %lld sets x %lld reps, rest %llds, countdown %llds, %s, on the workout screen\n",
                    displayName(config->workoutType).c_str(), static_cast<long long>(config->sets),
                    static_cast<long long>(config->reps), static_cast<long long>(config->restTime),
                    static_cast<long long>(config->countdownDuration), std::string(rawValue(config->deviceType)).c_str());
        reporting->initialize();
        return demo::runScreenDemo({*config, options.screensDir}, *virtualTime, stdout);
    }
    if (options.presenter) {
        std::printf("%s: %lld sets x %lld reps, rest %llds, countdown %llds, through the view modifier\n",
                    displayName(config->workoutType).c_str(), static_cast<long long>(config->sets),
                    static_cast<long long>(config->reps), static_cast<long long>(config->restTime),
                    static_cast<long long>(config->countdownDuration));
        reporting->initialize();
        const int status = demo::runPresenterDemo({*config, setup.linkFaults}, *virtualTime, stdout);
        if (status == 0) reporting->printReceived();
        return status;
    }
    if (options.watchStart) {
        std::printf("%s: %lld sets x %lld reps, rest %llds, countdown %llds, started on the watch\n",
                    displayName(config->workoutType).c_str(), static_cast<long long>(config->sets),
                    static_cast<long long>(config->reps), static_cast<long long>(config->restTime),
                    static_cast<long long>(config->countdownDuration));
        reporting->initialize();
        const int status = demo::runWatchStart({*config, setup.linkFaults}, *virtualTime, stdout);
        if (status == 0) reporting->printReceived();
        return status;
    }
    if (options.headless) {
        const auto mode = options.sessionMode.value_or(OrvexWatchSessionOwnership::sdkOwned);
        std::printf("headless watch host (session mode %s): %lld sets from %s, %lld reps, and one cancelled set\n",
                    std::string(rawValue(mode)).c_str(), static_cast<long long>(config->sets),
                    displayName(config->workoutType).c_str(), static_cast<long long>(config->reps));
        reporting->initialize();
        demo::runHeadless({config->workoutType, config->sets, config->reps, setup.collect, mode}, *virtualTime,
                          *reporting, stdout);
        if (setup.csvDir && setup.collect) reporting->writeReceivedSets(*setup.csvDir);
        return 0;
    }
    // A watch workout on the engine runs through the workout screen's view model, with the
    // real watch side over the link (faulty with --link-faults).
    const bool onScreen = config->deviceType == DeviceType::watch && setup.api == demo::DemoApi::engine;
    std::printf("%s: %lld sets x %lld reps, rest %llds, countdown %llds, %s%s%s%s\n",
                displayName(config->workoutType).c_str(), static_cast<long long>(config->sets),
                static_cast<long long>(config->reps), static_cast<long long>(config->restTime),
                static_cast<long long>(config->countdownDuration), std::string(rawValue(config->deviceType)).c_str(),
                config->deviceType != DeviceType::airpods ? ""
                : generated                                ? ", generated head motion"
                                                           : ", simulated repetitions",
                setup.api == demo::DemoApi::workout ? ", through the workout object"
                : onScreen                           ? ", through the workout screen"
                                                     : "",
                setup.realtime ? " (real time)" : "");
    reporting->initialize();
    const bool script = setup.script;
    std::shared_ptr<demo::DemoHost> host;
    std::shared_ptr<demo::ScreenHost> screen;
    if (onScreen) {
        screen = demo::ScreenHost::create(*config, stdout, script, setup.dump, setup.linkFaults);
        screen->start();
    } else {
        host = demo::DemoHost::create(*config, stdout, script, motion, setup.api, setup.linkFaults);
        if (setup.csvDir && !setup.collect) host->recordSetsTo(*setup.csvDir);
        host->start();
    }
    const auto finished = [&] { return screen ? screen->isFinished() : host->isFinished(); };
    const double limit = timeLimit(*config, script);
    if (virtualTime) {
        for (double t = 0.0; !finished() && t < limit; t += 0.5) virtualTime->advanceBy(0.5);
        virtualTime->advanceBy(15.0);  // let the final rest window close
    } else {
        realTime->runMainLoopUntil(finished, limit);
        // The last set's rest window.
        if (setup.csvDir || setup.collect) realTime->runMainLoopUntil([] { return false; }, 12.5);
        // The report goes out on a queue of its own.
        realTime->runMainLoopUntil([&] { return reporting->receivedRequests() >= reporting->expectedRequests(config->sets); }, 10.0);
    }
    if (host) host->finishRecording();

    const std::optional<WorkoutResult> result = screen ? screen->result() : host->result();
    if (!result) {
        std::fprintf(stderr, "orvex-demo: the workout did not complete\n");
        return 1;
    }
    if (screen) {
        screen->printSetSummary(*result);
        screen->printLinkSummary();
    } else {
        host->printSetSummary(*result);
        host->printLinkSummary();
    }
    std::printf("%s\n", Json(*result).dump(2).c_str());
    reporting->printReceived();
    if (setup.collect) {
        if (setup.csvDir) reporting->writeReceivedSets(*setup.csvDir);
        std::printf("upload queue after the run:\n");
        demo::printQueue(stdout);
    }
    return 0;
}
