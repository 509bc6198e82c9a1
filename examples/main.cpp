// orvex-demo: runs one workout on the engine with simulated devices, prints every session update
// on one line, one line per set with its counted repetitions and the result as JSON. With
// AirPods the engine counts generated head motion streamed through the earbuds (or, with
// --motion simulated, takes repetitions from a stand-in source at a fixed pace); with the watch a
// simulated watch app counts. Virtual time by default (instant); --realtime runs on the
// wall clock. The script of user actions (pause, manual correction, longer rest) is on by
// default for the watch.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "DemoHost.hpp"
#include "OrvexCore/Core/OrvexLogger.hpp"
#include "Platform/Foundation/Files.hpp"
#include "Platform/Foundation/Json.hpp"
#include "Platform/Foundation/RawValue.hpp"
#include "Platform/Runtime/RealDriver.hpp"
#include "Platform/Runtime/RuntimeDriver.hpp"
#include "Platform/Runtime/VirtualScheduler.hpp"

using namespace orvex;

namespace {

constexpr const char* usage =
    "usage: orvex-demo [options]\n"
    "  --exercise NAME   squat, deadlift, benchpress, shoulder_press, bicep_curl (default squat)\n"
    "  --sets N          number of sets (default 3)\n"
    "  --reps N          target repetitions per set (default 10)\n"
    "  --rest N          rest between sets in seconds (default 30)\n"
    "  --countdown N     countdown before the first set in seconds (default 3)\n"
    "  --device NAME     airpods or watch (default airpods)\n"
    "  --motion NAME     AirPods only: generated (head motion the engine counts; squat and\n"
    "                    deadlift) or simulated (repetitions at a fixed pace); default generated\n"
    "                    for squat and deadlift, simulated for the other exercises\n"
    "  --auto-relift B   on: the next set starts when the rest ends; off: the host starts it\n"
    "                    (\"Start Set\") 2 s later (default on)\n"
    "  --script B        on: a pause and resume in the first set, a manual correction and a\n"
    "                    15 s longer first rest; with the watch also a lift during the second\n"
    "                    rest (default on for the watch, off for AirPods)\n"
    "  --config FILE     a WorkoutConfig JSON; the flags above override its fields\n"
    "  --csv-dir DIR     AirPods with generated motion: write each set with its rest window as\n"
    "                    DIR/set-<n>.csv in the kit's set CSV format, with set-<n>.csv.gz beside it\n"
    "  --realtime        run on the wall clock instead of virtual time\n"
    "  --help            this text\n";

std::optional<int64_t> parseCount(std::string_view text) {
    int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<bool> parseSwitch(std::string_view text) {
    if (text == "on" || text == "true" || text == "1") return true;
    if (text == "off" || text == "false" || text == "0") return false;
    return std::nullopt;
}

std::optional<DeviceType> parseDevice(std::string_view text) {
    if (text == "airpods") return DeviceType::airpods;
    if (text == "watch") return DeviceType::watch;
    return fromRawValue<DeviceType>(text);  // "AirPods", "Apple Watch"
}

struct Options {
    std::optional<std::string> configFile;
    std::optional<WorkoutType> exercise;
    std::optional<int64_t> sets, reps, rest, countdown;
    std::optional<DeviceType> device;
    std::optional<bool> autoReLift, script;
    std::optional<demo::DemoMotion> motion;
    std::optional<std::string> csvDir;
    bool realtime = false;
};

// Returns an error text, or nothing when the arguments are good.
std::optional<std::string> parseArguments(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        if (flag == "--realtime") {
            options.realtime = true;
            continue;
        }
        static constexpr std::string_view valued[] = {"--exercise", "--device", "--auto-relift", "--script",
                                                      "--motion",   "--config", "--sets",        "--reps",
                                                      "--rest",     "--countdown", "--csv-dir"};
        if (std::find(std::begin(valued), std::end(valued), flag) == std::end(valued)) {
            return "unknown option: " + std::string(flag);
        }
        if (i + 1 >= argc) return "missing value for " + std::string(flag);
        const std::string_view value = argv[++i];
        auto count = [&](std::optional<int64_t>& slot) -> std::optional<std::string> {
            slot = parseCount(value);
            if (!slot) return "not a whole number for " + std::string(flag) + ": " + std::string(value);
            return std::nullopt;
        };
        if (flag == "--exercise") {
            options.exercise = fromRawValue<WorkoutType>(value);
            if (!options.exercise) return "unknown exercise: " + std::string(value);
        } else if (flag == "--device") {
            options.device = parseDevice(value);
            if (!options.device || *options.device == DeviceType::none) return "unknown device: " + std::string(value);
        } else if (flag == "--auto-relift" || flag == "--script") {
            auto& slot = flag == "--script" ? options.script : options.autoReLift;
            slot = parseSwitch(value);
            if (!slot) return "expected on or off for " + std::string(flag) + ": " + std::string(value);
        } else if (flag == "--motion") {
            if (value == "generated") options.motion = demo::DemoMotion::generated;
            else if (value == "simulated") options.motion = demo::DemoMotion::simulated;
            else return "expected generated or simulated for --motion: " + std::string(value);
        } else if (flag == "--config") {
            options.configFile = std::string(value);
        } else if (flag == "--csv-dir") {
            options.csvDir = std::string(value);
        } else if (flag == "--sets") {
            if (auto e = count(options.sets)) return e;
        } else if (flag == "--reps") {
            if (auto e = count(options.reps)) return e;
        } else if (flag == "--rest") {
            if (auto e = count(options.rest)) return e;
        } else if (flag == "--countdown") {
            if (auto e = count(options.countdown)) return e;
        }
    }
    return std::nullopt;
}

// The configuration from the file (or the defaults) with the flags applied on top.
std::optional<WorkoutConfig> buildConfig(const Options& o, std::string& error) {
    WorkoutType type = WorkoutType::squat;
    int64_t sets = 3, reps = 10, rest = 30, countdown = 3;
    bool autoReLift = true;
    DeviceType device = DeviceType::airpods;
    if (o.configFile) {
        std::ifstream in(*o.configFile, std::ios::binary);
        if (!in) {
            error = "cannot read " + *o.configFile;
            return std::nullopt;
        }
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        try {
            const WorkoutConfig file = WorkoutConfig::decode(json::parse(text));
            type = file.workoutType;
            sets = file.sets;
            reps = file.reps;
            rest = file.restTime;
            countdown = file.countdownDuration;
            autoReLift = file.autoReLift;
            device = file.deviceType;
        } catch (const DecodingError& e) {
            error = *o.configFile + ": " + e.description();
            return std::nullopt;
        }
    }
    if (o.exercise) type = *o.exercise;
    if (o.sets) sets = *o.sets;
    if (o.reps) reps = *o.reps;
    if (o.rest) rest = *o.rest;
    if (o.countdown) countdown = *o.countdown;
    if (o.device) device = *o.device;
    if (o.autoReLift) autoReLift = *o.autoReLift;
    if (sets < 1 || reps < 1) {
        error = "sets and reps must be at least 1";
        return std::nullopt;
    }
    return WorkoutConfig(type, sets, reps, rest, countdown, autoReLift, device);
}

// How long the workout may take at most, so a stuck run still ends.
double timeLimit(const WorkoutConfig& c, bool script) {
    const double countdown = static_cast<double>(std::max<int64_t>(c.countdownDuration, 0));
    const double perSet = static_cast<double>(c.reps) * 4.0 + static_cast<double>(std::max<int64_t>(c.restTime, 0)) +
                          (c.autoReLift ? 0.0 : countdown + 5.0) + 20.0;
    return countdown + static_cast<double>(c.sets) * perSet + 60.0 + (script ? 60.0 + countdown : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(usage, stdout);
            return 0;
        }
    }
    Options options;
    if (auto error = parseArguments(argc, argv, options)) {
        std::fprintf(stderr, "orvex-demo: %s\n%s", error->c_str(), usage);
        return 2;
    }
    std::string error;
    auto config = buildConfig(options, error);
    if (!config) {
        std::fprintf(stderr, "orvex-demo: %s\n", error.c_str());
        return 2;
    }
    const bool generatable = demo::GeneratedHeadMotion::supports(config->workoutType);
    const demo::DemoMotion motion =
        options.motion.value_or(generatable ? demo::DemoMotion::generated : demo::DemoMotion::simulated);
    if (config->deviceType == DeviceType::airpods && motion == demo::DemoMotion::generated && !generatable) {
        std::fprintf(stderr, "orvex-demo: generated head motion exists for squat and deadlift only; "
                             "use --motion simulated\n");
        return 2;
    }
    const bool generated = config->deviceType == DeviceType::airpods && motion == demo::DemoMotion::generated;
    if (options.csvDir) {
        if (!generated) {
            std::fprintf(stderr, "orvex-demo: --csv-dir records generated head motion: use it with AirPods and "
                                 "--motion generated\n");
            return 2;
        }
        if (auto failure = Files::createDirectories(*options.csvDir)) {
            std::fprintf(stderr, "orvex-demo: cannot create %s\n", failure->description().c_str());
            return 2;
        }
    }
    OrvexLogger::setLogLevel(OrvexLogLevel::minimal);

    std::shared_ptr<VirtualScheduler> virtualTime;
    std::shared_ptr<RealDriver> realTime;
    if (options.realtime) {
        realTime = std::make_shared<RealDriver>();
        RuntimeDriver::install(realTime);
    } else {
        virtualTime = std::make_shared<VirtualScheduler>();
        RuntimeDriver::install(virtualTime);
    }

    std::printf("%s: %lld sets x %lld reps, rest %llds, countdown %llds, %s%s%s\n",
                displayName(config->workoutType).c_str(), static_cast<long long>(config->sets),
                static_cast<long long>(config->reps), static_cast<long long>(config->restTime),
                static_cast<long long>(config->countdownDuration), std::string(rawValue(config->deviceType)).c_str(),
                config->deviceType != DeviceType::airpods ? ""
                : generated                                ? ", generated head motion"
                                                           : ", simulated repetitions",
                options.realtime ? " (real time)" : "");
    const bool script = options.script.value_or(config->deviceType == DeviceType::watch);
    auto host = demo::DemoHost::create(*config, stdout, script, motion);
    if (options.csvDir) host->recordSetsTo(*options.csvDir);
    host->start();
    const double limit = timeLimit(*config, script);
    if (virtualTime) {
        for (double t = 0.0; !host->isFinished() && t < limit; t += 0.5) virtualTime->advanceBy(0.5);
        virtualTime->advanceBy(15.0);  // let the final rest window close
    } else {
        realTime->runMainLoopUntil([&] { return host->isFinished(); }, limit);
        // The last set's rest window.
        if (options.csvDir) realTime->runMainLoopUntil([] { return false; }, 12.5);
    }
    host->finishRecording();

    if (!host->result()) {
        std::fprintf(stderr, "orvex-demo: the workout did not complete\n");
        return 1;
    }
    host->printSetSummary(*host->result());
    std::printf("%s\n", Json(*host->result()).dump(2).c_str());
    return 0;
}
