// The demo program behind orvex-demo's main(): one run, from the arguments to the status.

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "DemoProgram.hpp"
#include "DemoHost.hpp"
#include "DemoOptions.hpp"
#include "DemoReporting.hpp"
#include "HeadlessDemo.hpp"
#include "KitLog.hpp"
#include "QueueMode.hpp"
#include "ScreenDemo.hpp"
#include "PresenterDemo.hpp"
#include "WatchStartDemo.hpp"
#include "OrvexCore/Model/OrvexLogger.hpp"
#include "OrvexCore/HostAPI/OrvexSDK.hpp"
#include "OrvexKit/OrvexSDKVersion.hpp"
#include "Platform/Devices/AppBundle.hpp"
#include "Platform/Foundation/Files.hpp"
#include "Platform/Foundation/Json.hpp"
#include "Platform/Foundation/RawValue.hpp"
#include "Platform/Runtime/RealDriver.hpp"
#include "Platform/Runtime/RuntimeDriver.hpp"
#include "Platform/Runtime/VirtualScheduler.hpp"

namespace demo {

using namespace orvex;

namespace {

// How long the workout may take at most, so a stuck run still ends.
double timeLimit(const WorkoutConfig& c, bool script) {
    // A negative countdown counts as zero, so it can't shorten the limit; rest time gets the same
    // treatment below.
    const double countdown = static_cast<double>(std::max<int64_t>(c.countdownDuration, 0));
    // Four seconds a rep, the rest and 20 seconds of slack. Without auto re-lift each set also
    // gets a countdown of its own and five seconds more.
    const double perSet = static_cast<double>(c.reps) * 4.0 + static_cast<double>(std::max<int64_t>(c.restTime, 0)) +
                          (c.autoReLift ? 0.0 : countdown + 5.0) + 20.0;
    // With 3 sets of 10 reps, rest 30, countdown 3 and auto re-lift, a set gets 40 + 30 + 20 = 90
    // seconds and the run 3 + 270 + 60 = 333. A script adds 60 + 3, which makes 396.
    return countdown + static_cast<double>(c.sets) * perSet + 60.0 + (script ? 60.0 + countdown : 0.0);
}

// The workout's first line: "Squat: 3 sets x 10 reps, rest 30s, countdown 3s" and how it runs.
void printWorkoutLine(std::FILE* out, const WorkoutConfig& c, const std::string& how) {
    // The casts match %lld on platforms where int64_t is long rather than long long.
    std::fprintf(out, "%s: %lld sets x %lld reps, rest %llds, countdown %llds%s\n", displayName(c.workoutType).c_str(),
                 static_cast<long long>(c.sets), static_cast<long long>(c.reps), static_cast<long long>(c.restTime),
                 static_cast<long long>(c.countdownDuration), how.c_str());
}

std::string sets(int64_t n) { return std::to_string(n) + (n == 1 ? " set" : " sets"); }

// What the run did not deliver, one line each on the error stream: a workout report that
// failed, sets that could not be queued, sets still waiting in the queue. 1 when there is any.
int undelivered(const DemoReporting& reporting, const KitLog& log, bool collect, std::FILE* err) {
    // The lines are gathered first because the status depends on whether there are any, not on how
    // many.
    std::vector<std::string> lines;
    const KitLog::Failures failures = log.failures();
    if (failures.reportsFailed > 0) lines.push_back("the workout report was not delivered: " + failures.firstReportFailure);
    if (failures.notQueued > 0) {
        lines.push_back(sets(failures.notQueued) + " could not be queued for upload and " +
                        (failures.notQueued == 1 ? "is" : "are") + " lost: " + failures.firstNotQueued);
    }
    if (collect) {
        // The whole queue counts here, with nothing subtracted for what it held before the run.
        // Sets that an earlier run left in the same data folder are therefore reported too, and
        // make the status 1.
        if (const auto pending = static_cast<int64_t>(pendingCount()); pending > 0) {
            // Sets still queued are lost with a temporary folder but kept in a lasting one, so the
            // ending of the line depends on which folder is in use.
            lines.push_back(sets(pending) + " not uploaded: " +
                            (reporting.temporaryDataRoot()
                                 ? std::string(pending == 1 ? "it goes" : "they go") +
                                       " with the temporary data folder (--data-dir DIR keeps them for a later run)"
                                 : std::string(pending == 1 ? "it waits" : "they wait") + " in the upload queue of " +
                                       reporting.dataRoot().string() + " for the next run"));
        }
    }
    for (const auto& line : lines) std::fprintf(err, "orvex-demo: %s\n", line.c_str());
    return lines.empty() ? 0 : 1;
}

// What --csv-dir holds after the run, said on the output; 1 (with a line on the error stream)
// when a set could not be written.
int csvWritten(const std::string& dir, int64_t written, int64_t failed, std::FILE* out, std::FILE* err) {
    // Printed even when nothing was written ("0 sets"), so the output names the folder in either
    // case.
    std::fprintf(out, "csv: %s written to %s\n", sets(written).c_str(), dir.c_str());
    if (failed == 0) return 0;
    std::fprintf(err, "orvex-demo: %s could not be written to %s\n", sets(failed).c_str(), dir.c_str());
    return 1;
}

}  // namespace

// Status 2 means the arguments or the preparation were refused, and each such return comes before
// a workout starts. Status 1 means a workout that did not complete or left something undelivered.
// Queue mode returns the status of runQueueMode instead.
int runDemoProgram(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err) {
    const auto parsed = demo::parseOptions(arguments);
    if (!parsed.options) {
        std::fprintf(err, "orvex-demo: %s (see --help)\n", parsed.error.c_str());
        return 2;
    }
    // Tested before unusedOption, so asking for help wins over an option that the chosen mode
    // would refuse.
    if (parsed.options->help) {
        std::fputs(demo::usageText().c_str(), out);
        return 0;
    }
    if (auto unused = demo::unusedOption(*parsed.options)) {
        std::fprintf(err, "orvex-demo: %s (see --help)\n", unused->c_str());
        return 2;
    }
    // Only kept here: queue mode and the workout runs each pass it on further down.
    const OrvexLogLevel logLevel = parsed.options->logLevel.value_or(OrvexLogLevel::minimal);
    std::fprintf(out, "Orvex SDK %s\n", OrvexSDKVersion::full().c_str());
    // The name the kit's texts give the host app (its watch-app card, for one).
    SimulatedHostApp::shared()->setInfoValue("CFBundleDisplayName", "Orvex Example");
    // Before the reporting, so it outlives whatever the kit still says while that goes.
    const KitLog kitLog(out);
    // This branch returns before resolveSetup, so listing a queue needs no valid workout.
    if (parsed.options->queue) {
        if (!parsed.options->dataDir) {
            std::fprintf(err, "orvex-demo: queue needs --data-dir DIR (see --help)\n");
            return 2;
        }
        std::error_code ec;
        // The overload with an error code returns false for a path that is missing or can't be
        // examined, where the other would throw. A plain file is refused as well, and all of this
        // happens before prepare sees the path.
        if (!std::filesystem::is_directory(*parsed.options->dataDir, ec)) {
            std::fprintf(err, "orvex-demo: queue: --data-dir %s is not a directory: there is no queue to list\n",
                         parsed.options->dataDir->c_str());
            return 2;
        }
        OrvexLogger::setLogLevel(logLevel);
        RuntimeDriver::install(std::make_shared<VirtualScheduler>());
        demo::DemoReporting::Choice choice{parsed.options->backend, parsed.options->dataDir, std::nullopt, std::nullopt};
        // The same condition is used twice: without a backend the choice is read-only, and
        // runQueueMode below gets false.
        choice.readOnly = !parsed.options->backend;
        // getenv gives null for a variable that is not set; one that is set but empty is treated
        // the same way, so apiKey stays without a value.
        if (const char* key = std::getenv("ORVEX_API_KEY"); key && *key) choice.apiKey = key;
        std::string error;
        // A null result means failure, with the reason left in error.
        auto reporting = demo::DemoReporting::prepare(choice, out, error);
        if (!reporting) {
            std::fprintf(err, "orvex-demo: %s\n", error.c_str());
            return 2;
        }
        return demo::runQueueMode(*reporting, parsed.options->backend.has_value(), out);
    }
    // A copy, because the modes below fix the device or auto re-lift. They must do so before
    // resolveSetup, which works from these options.
    demo::DemoOptions options = *parsed.options;
    if (options.headless) options.device = DeviceType::watch;  // the host plays the watch
    if (options.watchStart || options.presenter) {
        if (options.watchStart && options.presenter) {
            std::fprintf(err, "orvex-demo: --watch-start and --presenter are two paths: choose one\n");
            return 2;
        }
        // A device other than the watch is refused rather than silently replaced; leaving it out
        // is fine. --dump is not tested here because the next block refuses it together with these
        // two modes.
        if (options.realtime || options.headless || options.api || options.screen || options.screensDir ||
            (options.device && *options.device != DeviceType::watch)) {
            std::fprintf(err, "orvex-demo: %s runs with the watch on virtual time, without --api, --screen or headless\n",
                         options.watchStart ? "--watch-start" : "--presenter");
            return 2;
        }
        options.device = DeviceType::watch;
    }
    // The dump is the built-in screen's.
    const bool onBuiltInScreen = options.screen || options.screensDir || options.dump;
    if (onBuiltInScreen) {
        if (options.realtime || options.headless || options.api || options.watchStart || options.presenter) {
            std::fprintf(err, "orvex-demo: --screen (and --screens, --dump) runs on virtual time, without --api, "
                                 "--watch-start, --presenter or headless\n");
            return 2;
        }
        if (options.screenSize && !options.screensDir) {
            std::fprintf(err, "orvex-demo: --screen-size needs --screens DIR\n");
            return 2;
        }
        // A picture of the state between sets needs the host to start the next set.
        if (options.screensDir && !options.autoReLift) options.autoReLift = false;
    }
    const auto resolved = demo::resolveSetup(options);
    if (!resolved.setup) {
        std::fprintf(err, "orvex-demo: %s\n", resolved.error.c_str());
        return 2;
    }
    // setup and config refer into resolved, which is const and lives until the function returns.
    // The lambdas below can therefore capture them by reference.
    const demo::DemoSetup& setup = *resolved.setup;
    const WorkoutConfig* config = &setup.config;
    const demo::DemoMotion motion = setup.motion;
    const bool generated = config->deviceType == DeviceType::airpods && motion == demo::DemoMotion::generated;
    if (setup.csvDir) {
        // CSV files have two sources: the host's own recording of generated motion, or the sets a
        // backend received when collection is on. Without either there would be nothing to write.
        if (!generated && !setup.collect) {
            std::fprintf(err, "orvex-demo: --csv-dir records generated head motion: use it with AirPods and "
                                 "--motion generated, or with --collect on\n");
            return 2;
        }
        // The folder is created and then tried for writing before the workout, so a bad path ends
        // the run at once and not after the last set.
        if (auto failure = Files::createDirectories(*setup.csvDir)) {
            std::fprintf(err, "orvex-demo: cannot create %s\n", failure->description().c_str());
            return 2;
        }
        if (auto why = demo::cannotWriteInto(*setup.csvDir)) {
            std::fprintf(err, "orvex-demo: --csv-dir: cannot write into %s: %s\n", setup.csvDir->c_str(), why->c_str());
            return 2;
        }
    }
    demo::DemoReporting::Choice choice{setup.backend, setup.dataDir, setup.usageReporting, std::nullopt,
                                       setup.collect, setup.feedback};
    if (const char* key = std::getenv("ORVEX_API_KEY"); key && *key) choice.apiKey = key;
    // An empty optional also differs from "local", so a setup with no backend needs the key as
    // well.
    if (setup.collect && !choice.apiKey && setup.backend != "local") {
        std::fprintf(err, "orvex-demo: --collect on with --backend URL needs the key in ORVEX_API_KEY\n");
        return 2;
    }
    std::string reportingError;
    // Preparing comes before the clock is chosen. Each path calls initialize later, once the
    // driver is installed and its first line is printed.
    auto reporting = demo::DemoReporting::prepare(choice, out, reportingError);
    if (!reporting) {
        std::fprintf(err, "orvex-demo: %s\n", reportingError.c_str());
        return 2;
    }

    // Just one of the two is set. The screen, presenter and watch-start paths dereference
    // virtualTime without a test, which relies on --realtime having been refused for them above.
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
    OrvexSDK::setLogLevel(logLevel);

    // Sets of this run the local backend took or the queue holds; a set file the link delays
    // may still be on its way from the watch when the workout ends.
    const int64_t pendingBefore = static_cast<int64_t>(demo::pendingCount());
    // A set that moves from the queue to the backend leaves the sum unchanged. With 2 old sets
    // queued before a run of 3, the result is 3 whether the backend has 3 and the queue 2, or the
    // backend has all 5.
    const auto setsArrived = [&] {
        return static_cast<int64_t>(reporting->receivedSets().size() + demo::pendingCount()) - pendingBefore;
    };
    const auto awaitSetFiles = [&] {
        if (!setup.collect || !reporting->localBackend() || !virtualTime) return;
        // Waits at most 45 virtual seconds, one at a time. Sets that could not be queued count as
        // settled, since they will not arrive: with 3 sets and 1 of them not queued, the wait ends
        // at 2 arrivals.
        for (int i = 0; i < 45 && setsArrived() + kitLog.failures().notQueued < config->sets; ++i) {
            virtualTime->advanceBy(1.0);
        }
    };
    // After a path's own status: the sets the backend received into --csv-dir, then what was
    // not delivered. The headless path names its missing set files itself.
    const auto finish = [&](int status, bool countSets = true) {
        // Sets the kit could not queue are said below, with their cause.
        const int64_t missing = config->sets - setsArrived() - kitLog.failures().notQueued;
        // Looked at only when the path itself succeeded, so a failed workout is not also blamed
        // for its absent sets. With 3 sets, 1 arrived and 1 not queued, missing is 1.
        if (countSets && status == 0 && setup.collect && reporting->localBackend() && missing > 0) {
            std::fprintf(err, "orvex-demo: %s of the workout never reached the upload queue\n", sets(missing).c_str());
            status = 1;
        }
        if (setup.csvDir && setup.collect) {
            const auto written = reporting->writeReceivedSets(*setup.csvDir);
            // Statuses are joined with max, so a later step that goes well can't hide an earlier
            // failure.
            status = std::max(status, csvWritten(*setup.csvDir, static_cast<int64_t>(written.sets),
                                                 static_cast<int64_t>(written.failed), out, err));
        }
        return std::max(status, undelivered(*reporting, kitLog, setup.collect, err));
    };
    // The paths that run the workout themselves on virtual time, after its first line.
    const auto runPath = [&](const std::string& how, const auto& run) {
        printWorkoutLine(out, *config, how);
        reporting->initialize();
        const int status = run();
        // Must come before printReceived and finish, or set files still on the link would be left
        // out of the printout and counted as missing.
        awaitSetFiles();
        if (status == 0) reporting->printReceived();
        // Runs after a failed path too, so CSV files and undelivered sets are still reported.
        return finish(status);
    };
    if (onBuiltInScreen) {
        const demo::ScreenSize size = options.screenSize ? demo::ScreenSize{options.screenSize->first, options.screenSize->second}
                                                         : demo::ScreenSize{};
        return runPath(", " + std::string(rawValue(config->deviceType)) + ", on the workout screen", [&] {
            return demo::runScreenDemo({*config, options.screensDir, setup.script, setup.dump, setup.linkFaults},
                                       *virtualTime, out, size);
        });
    }
    if (options.presenter) {
        return runPath(", through the view modifier",
                       [&] { return demo::runPresenterDemo({*config, setup.linkFaults}, *virtualTime, out); });
    }
    if (options.watchStart) {
        return runPath(", started on the watch",
                       [&] { return demo::runWatchStart({*config, setup.linkFaults}, *virtualTime, out); });
    }
    if (options.headless) {
        const auto mode = options.sessionMode.value_or(OrvexWatchSessionOwnership::sdkOwned);
        std::fprintf(out, "headless watch host (session mode %s): %lld sets from %s, %lld reps, and one cancelled set\n",
                    std::string(rawValue(mode)).c_str(), static_cast<long long>(config->sets),
                    displayName(config->workoutType).c_str(), static_cast<long long>(config->reps));
        reporting->initialize();
        const auto outcome =
            demo::runHeadless({config->workoutType, config->sets, config->reps, setup.collect, mode, setup.linkFaults},
                              *virtualTime, *reporting, out);
        int status = 0;
        // Missing files are named only when there is a result; without one, the lack of any
        // counted set is the line to print.
        if (!outcome.result) {
            std::fprintf(err, "orvex-demo: no counted set reached the phone\n");
            status = 1;
        } else if (!outcome.missingFiles.empty()) {
            std::fprintf(err, "orvex-demo: %s of the watch never reached the phone: not uploaded\n",
                         outcome.missingFiles.size() == 1 ? "a set file" : "set files");
            status = 1;
        }
        // finish gets 0 and skips its count of missing sets, but still writes the CSV files and
        // the undelivered lines. The status from above is joined afterwards.
        return std::max(status, finish(0, false));
    }
    printWorkoutLine(out, *config,
                     ", " + std::string(rawValue(config->deviceType)) +
                         (config->deviceType != DeviceType::airpods ? ""
                          : generated                                ? ", generated head motion"
                                                                     : ", simulated repetitions") +
                         (setup.api == demo::DemoApi::workout ? ", through the workout object" : "") +
                         (setup.realtime ? " (real time)" : ""));
    reporting->initialize();
    const bool script = setup.script;
    auto host = demo::DemoHost::create(*config, out, script, motion, setup.api, setup.linkFaults);
    // With collection on, the CSV files come from the received sets in finish, so the host records
    // only when it is off. The folder is thus not filled twice.
    if (setup.csvDir && !setup.collect) host->recordSetsTo(*setup.csvDir);
    host->start();
    const auto finished = [&] { return host->isFinished(); };
    const double limit = timeLimit(*config, script);
    if (virtualTime) {
        // Steps of half a second let the loop notice the end soon after it happens; a limit of 333
        // seconds allows 666 steps.
        for (double t = 0.0; !finished() && t < limit; t += 0.5) virtualTime->advanceBy(0.5);
        virtualTime->advanceBy(15.0);  // let the final rest window close
    } else {
        // Ticket-free waiting on the real clock: the loop runs until the host is finished or the
        // limit is reached.
        realTime->runMainLoopUntil(finished, limit);
        // The last set's rest window.
        if (setup.csvDir || setup.collect) realTime->runMainLoopUntil([] { return false; }, 12.5);
        // The report goes out on a queue of its own.
        realTime->runMainLoopUntil([&] { return reporting->receivedRequests() >= reporting->expectedRequests(config->sets); }, 10.0);
    }
    // Comes before the recording's counts are read further down.
    host->finishRecording();
    awaitSetFiles();

    const std::optional<WorkoutResult> result = host->result();
    if (!result) {
        std::fprintf(err, "orvex-demo: the workout did not complete\n");
        // Returns without finish, so nothing is said about sets that never reached the queue. The
        // status is at least 1 even when everything else was delivered.
        return std::max(1, undelivered(*reporting, kitLog, setup.collect, err));
    }
    host->printSetSummary(*result);
    host->printLinkSummary();
    std::fprintf(out, "%s\n", Json(*result).dump(2).c_str());
    reporting->printReceived();
    int status = 0;
    if (const auto* recording = host->recording()) {
        // The host is asked to record only when csvDir has a value, which is what makes the
        // dereference valid here.
        status = csvWritten(*setup.csvDir, recording->setsWritten(), recording->setsFailed(), out, err);
    }
    if (setup.collect) {
        std::fprintf(out, "upload queue after the run:\n");
        demo::printQueue(out);
    }
    // finish writes CSV files only with collection on and the recording exists only with it off,
    // so the csv line is printed once at most.
    return std::max(status, finish(0));
}

}  // namespace demo
