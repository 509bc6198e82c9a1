#pragma once

// The demo's command line. Every option is one entry of the table in DemoOptions.cpp: its name,
// its value, its help line and how it lands in DemoOptions; `--help` is written from that
// table. A new option is a field here and an entry there.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "DemoHost.hpp"
#include "OrvexCore/Model/OrvexLogger.hpp"
#include "OrvexCore/Model/RepGoal.hpp"
#include "OrvexCore/Model/WorkoutTypes.hpp"
#include "OrvexCore/DataCollection/OrvexClientSettings.hpp"
#include "Platform/Link/LinkFaults.hpp"

namespace demo {

// The values a user can mean for one count, and the count when neither an option nor a
// configuration file gives it.
struct CountLimits {
    int64_t min;
    int64_t max;
    int64_t byDefault;
    bool contains(int64_t value) const { return value >= min && value <= max; }
};

inline constexpr CountLimits setsLimits{1, 10, 3};
inline constexpr CountLimits repsLimits{1, 50, 10};
inline constexpr CountLimits restLimits{0, 600, 30};        // seconds
inline constexpr CountLimits countdownLimits{0, 60, 3};     // seconds

struct DemoOptions {
    std::optional<std::string> configFile;
    std::optional<orvex::WorkoutType> exercise;
    std::optional<int64_t> sets, reps, rest, countdown;
    std::optional<orvex::DeviceType> device;
    std::optional<bool> autoReLift, script;
    std::optional<DemoMotion> motion;
    std::optional<DemoApi> api;
    std::optional<std::string> csvDir;
    std::optional<std::string> backend;  // a base URL, or "local"
    std::optional<std::string> dataDir;
    std::optional<orvex::UsageReporting> usageReporting;
    std::optional<bool> collect, feedback;
    std::optional<orvex::LinkFaultPlan> linkFaults;
    bool realtime = false;
    bool dump = false;
    bool screen = false;                    // the workout on the built-in screen
    std::optional<std::string> screensDir;  // and its pages and pictures
    std::optional<std::pair<int64_t, int64_t>> screenSize;  // of the pictured phone, in points
    bool watchStart = false;                // the workout starts on the watch
    bool presenter = false;                 // the screen through the view modifier
    bool help = false;
    bool queue = false;     // the "queue" mode
    bool headless = false;  // the "headless" mode
    std::optional<orvex::OrvexWatchSessionOwnership> sessionMode;  // its watch session's owner

    std::optional<orvex::OrvexLogLevel> logLevel;  // the kit's, for the run
};

// Options, or one line saying what is wrong with the arguments.
struct ParsedOptions {
    std::optional<DemoOptions> options;
    std::string error;
};

// `arguments` without the program name. `--help` ends the parse: what follows is not read.
ParsedOptions parseOptions(const std::vector<std::string>& arguments);

// The `--help` text.
std::string usageText();

// What the demo runs: the configuration file (or the defaults) with the options on top.
struct DemoSetup {
    orvex::WorkoutConfig config;
    DemoMotion motion;
    bool script;
    bool realtime;
    std::optional<std::string> csvDir;
    DemoApi api = DemoApi::engine;
    std::optional<std::string> backend;
    std::optional<std::string> dataDir;
    std::optional<orvex::UsageReporting> usageReporting;
    bool collect = false;   // the client settings turn raw data collection on
    bool feedback = false;  // and the feedback sheet
    bool dump = false;      // the watch screen's cards at every change of state
    std::optional<orvex::LinkFaultPlan> linkFaults;
};

// A setup whose every count is in its range, or one line saying what is wrong.
struct ResolvedSetup {
    std::optional<DemoSetup> setup;
    std::string error;
};

ResolvedSetup resolveSetup(const DemoOptions& options);

// The first option given that the chosen mode would leave unused (queue and headless take only
// some), as one line; nothing when every option given is used.
std::optional<std::string> unusedOption(const DemoOptions& options);

// The largest delaySeconds of a link-fault plan: the paths' time limits allow for it.
inline constexpr double maxLinkDelaySeconds = 30.0;

}  // namespace demo
