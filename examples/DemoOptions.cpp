/*
 * Turns the command line into a checked demo setup. One constant table, built on first use, drives
 * both reading and help: parseOptions looks up each argument there and lets the entry's own
 * function check the value and store it in DemoOptions, while usageText prints the same entries.
 * resolveSetup then lays the given options over the configuration file and the file over the
 * defaults, and refuses combinations that contradict each other. unusedOption separately names an
 * option that a queue listing or a headless workout would ignore. Bad input comes back as one
 * error line for the caller to show; nothing is printed here.
 */
#include "DemoOptions.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <initializer_list>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string_view>
#include <system_error>
#include <utility>

#include "Platform/Foundation/Json.hpp"
#include "Platform/Foundation/RawValue.hpp"

namespace demo {

using namespace orvex;

namespace {

// One command-line option. `name` is a flag ("--sets") or a bare word (a mode); `value` names
// the value it takes, empty when it takes none. `apply` stores the value or returns the error line.
struct Option {
    // Matched as a whole and case-sensitively by find(), so abbreviations and the "--name=value"
    // form are unknown options.
    std::string name;
    // Being empty or not also steers parsing: only a non-empty text makes parseOptions consume the
    // following argument.
    std::string value;
    std::string help;  // lines after the first are indented under the first
    // An empty optional means the value was stored. The view points into the caller's argument, so
    // an entry that keeps the text must copy it.
    std::function<std::optional<std::string>(std::string_view value, DemoOptions& options)> apply;
};

// Adds the quotes only and escapes nothing inside, which is enough for showing the user's own text
// in an error line.
std::string inQuotes(std::string_view text) {
    std::string out(1, '"');
    out.append(text);
    out += '"';
    return out;
}

// Shared by the help, the option errors and the configuration file's errors, so all three state
// the limits a value is really checked against.
std::string range(const CountLimits& limits) {
    return std::to_string(limits.min) + " to " + std::to_string(limits.max);
}

// Builds an option for a bounded whole number. The field is passed as a pointer to member, so one
// function serves every count, and the limits and name are captured by copy because the entry
// outlives this call.
Option count(std::string name, std::string what, CountLimits limits, std::optional<int64_t> DemoOptions::*field) {
    std::string help = what + ", " + range(limits) + " (default " + std::to_string(limits.byDefault) + ")";
    return {name, "N", std::move(help), [name, limits, field](std::string_view text, DemoOptions& o) {
                int64_t value = 0;
                auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
                // All three tests are needed: ec catches empty text, non-digits and numbers too
                // big for int64_t; the end test catches a tail, as in "12x", where parsing stops
                // after 12 without an error; the limits catch the rest. A leading space or plus
                // sign is refused too, since from_chars skips neither.
                if (ec != std::errc() || end != text.data() + text.size() || !limits.contains(value)) {
                    return std::optional<std::string>(name + " takes a whole number from " + range(limits) +
                                                      ", not " + inQuotes(text));
                }
                // Stores into an optional, so resolveSetup can tell a given value from an absent
                // one, even when it equals the default.
                o.*field = value;
                return std::optional<std::string>();
            }};
}

// A closed set of words; `words` may hold aliases the help does not name.
template <class T>
Option choice(std::string name, std::string value, std::string help, std::string expected,
              std::vector<std::pair<std::string, T>> words, std::optional<T> DemoOptions::*field) {
    return {name, std::move(value), std::move(help),
            [name, expected, words, field](std::string_view text, DemoOptions& o) {
                // Compares exactly, so case matters unless the list holds the other spelling as an
                // alias. The first match wins, and a word outside the list leaves the field
                // untouched.
                for (const auto& [word, meaning] : words) {
                    if (word == text) {
                        o.*field = meaning;
                        return std::optional<std::string>();
                    }
                }
                return std::optional<std::string>(name + " takes " + expected + ", not " + inQuotes(text));
            }};
}

Option onOff(std::string name, std::string help, std::optional<bool> DemoOptions::*field) {
    // Either word fills the optional, so an explicit "off" stays distinct from not giving the
    // option: it overrides a file's true, and unusedOption counts it as given.
    return choice<bool>(std::move(name), "on|off", std::move(help), "on or off",
                        {{"on", true}, {"off", false}, {"true", true}, {"false", false}, {"1", true}, {"0", false}},
                        field);
}

// Stores the text as it stands and refuses only an empty one. Whether the file or directory exists
// is not looked at here; `what` fits the error line to entries that take a URL or a directory.
Option path(std::string name, std::string value, std::string help, std::optional<std::string> DemoOptions::*field,
            std::string what = "a file name") {
    return {name, std::move(value), std::move(help), [name, field, what](std::string_view text, DemoOptions& o) {
                if (text.empty()) return std::optional<std::string>(name + " takes " + what + ", not an empty text");
                o.*field = std::string(text);
                return std::optional<std::string>();
            }};
}

// The empty value text marks an option without a value, so parseOptions passes an empty view,
// which is ignored. The field is a plain bool: not given and off are the same.
Option flag(std::string name, std::string help, bool DemoOptions::*field) {
    return {name, "", std::move(help), [field](std::string_view, DemoOptions& o) {
                o.*field = true;
                return std::optional<std::string>();
            }};
}

// Takes the words from the enumeration's raw values, so the accepted names, the help and the error
// text follow the enumeration without a second list to maintain.
std::vector<std::pair<std::string, WorkoutType>> exerciseWords() {
    std::vector<std::pair<std::string, WorkoutType>> words;
    for (WorkoutType type : allCases<WorkoutType>()) words.emplace_back(std::string(rawValue(type)), type);
    return words;
}

std::string exerciseList() {
    std::string list;
    // The separator goes before each word except the first, so the list has no trailing comma.
    for (const auto& [word, type] : exerciseWords()) list += (list.empty() ? "" : ", ") + word;
    return list;
}

// What the plan's parser lets through but a user cannot have meant: white space, an empty plan or
// setting, a key given twice (the last would win).
std::optional<std::string> strictLinkFaultSpec(std::string_view text) {
    if (text.empty()) return "an empty plan: give at least one name=value";
    for (char c : text) {
        // The cast matters: isspace has undefined behaviour for a negative char, which a byte
        // above 127 can be.
        if (std::isspace(static_cast<unsigned char>(c))) return "no white space in the plan: " + inQuotes(text);
    }
    std::vector<std::string_view> keys;
    size_t start = 0;
    // Walks the settings between commas. For "seed=7,drop=0.2" the first comma is at 6, giving the
    // item "seed=7" and the key "seed"; start becomes 7, no comma follows, and the rest is the
    // last item.
    while (true) {
        const size_t comma = text.find(',', start);
        const std::string_view item = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        // Also catches a trailing comma: in "seed=7," start becomes 7, the text's length, where
        // substr is still allowed and returns an empty view.
        if (item.empty()) return "an empty setting in " + inQuotes(text);
        // Without an equals sign, find returns npos and the whole item becomes the key; judging a
        // missing value is left to LinkFaultPlan::parse.
        const std::string_view key = item.substr(0, item.find('='));
        // Keys are compared as written, so "drop" and "message.drop" count as two different keys
        // and may stand in one plan.
        if (std::find(keys.begin(), keys.end(), key) != keys.end()) return std::string(key) + " is given twice";
        keys.push_back(key);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return std::nullopt;
}

// A carrier's rates share one draw, so together they cannot pass 1; a delay beyond the paths'
// time limits would only end the run unfinished.
std::optional<std::string> boundedLinkFaultPlan(const LinkFaultPlan& plan) {
    // Each carrier is summed on its own, so two carriers may each reach 1. A drop of 0.5 with a
    // replyLost of 0.6 on one carrier gives 1.1 and is refused.
    for (int i = 0; i < kLinkCarrierCount; ++i) {
        const LinkFaultRates& r = plan.rates[static_cast<size_t>(i)];
        const double sum = r.drop + r.duplicate + r.reorder + r.delay + r.unreachable + r.replyLost;
        // The small tolerance lets through rates that add up to 1 on paper but land slightly above
        // it in binary floating point.
        if (sum > 1.0 + 1e-9) {
            char text[32];
            std::snprintf(text, sizeof text, "%g", sum);
            return "the rates on " + std::string(linkCarrierName(static_cast<LinkCarrier>(i))) + " add up to " + text +
                   ", more than 1";
        }
    }
    if (plan.delaySeconds > maxLinkDelaySeconds) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", plan.delaySeconds);
        // The limit is cast to int so that it prints as a plain number; to_string on a double
        // would add six decimals.
        return "delaySeconds takes 0 to " + std::to_string(static_cast<int>(maxLinkDelaySeconds)) + " seconds, not " + text;
    }
    return std::nullopt;
}

// The table is a function-local static: it is built once, and the pointers find() hands out stay
// valid. Its order is the order of the help text. Names must be unique, because find() returns the
// first match.
const std::vector<Option>& options() {
    static const std::vector<Option> table = {
        choice<WorkoutType>("--exercise", "NAME", exerciseList() + " (default squat)",
                            "one of " + exerciseList(), exerciseWords(), &DemoOptions::exercise),
        count("--sets", "number of sets", setsLimits, &DemoOptions::sets),
        count("--reps", "target repetitions per set", repsLimits, &DemoOptions::reps),
        count("--rest", "rest between sets in seconds", restLimits, &DemoOptions::rest),
        count("--countdown", "countdown before the first set in seconds", countdownLimits, &DemoOptions::countdown),
        choice<DeviceType>("--device", "NAME", "airpods or watch (default airpods)", "airpods or watch",
                           {{"airpods", DeviceType::airpods},
                            {"watch", DeviceType::watch},
                            {"AirPods", DeviceType::airpods},
                            {"Apple Watch", DeviceType::watch}},
                           &DemoOptions::device),
        choice<DemoMotion>("--motion", "NAME",
                           "AirPods only: generated (head motion the engine counts; squat and\n"
                           "deadlift) or simulated (repetitions at a fixed pace); default generated\n"
                           "for squat and deadlift, simulated for the other exercises",
                           "generated or simulated",
                           {{"generated", DemoMotion::generated}, {"simulated", DemoMotion::simulated}},
                           &DemoOptions::motion),
        choice<DemoApi>("--api", "NAME",
                        "engine (the host is the engine's delegate) or workout (the host drives an\n"
                        "OrvexWorkout and prints its published changes); default engine",
                        "engine or workout", {{"engine", DemoApi::engine}, {"workout", DemoApi::workout}},
                        &DemoOptions::api),
        onOff("--auto-relift",
              "on: the next set starts when the rest ends; off: the host starts it\n"
              "(\"Start Set\") 2 s later (default on)",
              &DemoOptions::autoReLift),
        onOff("--script",
              "on: with AirPods the host pauses and resumes in the first set, adds one\n"
              "repetition by hand and makes the first rest 15 s longer; with the watch\n"
              "the watch's user pauses and resumes in the first set and ends the second\n"
              "set early (default on for the watch, off for AirPods)",
              &DemoOptions::script),
        path("--config", "FILE", "a WorkoutConfig JSON; the options above override its fields\n"
                                 "(its counts must lie in the same ranges)",
             &DemoOptions::configFile),
        path("--csv-dir", "DIR", "with --collect on and --backend local: each set as the backend received\n"
                                 "it, DIR/set-<n>.csv with its labels in set-<n>.labels.json; otherwise\n"
                                 "(AirPods with generated motion) the demo's own recording of each set\n"
                                 "with its rest window, set-<n>.csv with set-<n>.csv.gz beside it",
             &DemoOptions::csvDir),
        path("--backend", "URL|local", "report finished workouts to this backend base URL (https, or http to\n"
                                      "this machine), or to one started in this process (local); the key\n"
                                      "comes from ORVEX_API_KEY (local makes one up)",
             &DemoOptions::backend, "a URL or local"),
        path("--data-dir", "DIR", "the app data root, which must be writable (default: a fresh temporary\n"
                                  "directory, removed at the end; queue: an existing directory)",
             &DemoOptions::dataDir, "a directory name"),
        choice<UsageReporting>("--usage-reporting", "MODE",
                               "mau (each workout), aggregate (counts per exercise) or none\n"
                               "(default mau)",
                               "mau, aggregate or none",
                               {{"mau", UsageReporting::mau},
                                {"aggregate", UsageReporting::aggregate},
                                {"none", UsageReporting::none}},
                               &DemoOptions::usageReporting),
        onOff("--collect",
              "on: the client settings turn raw data collection on; each set is recorded,\n"
              "its rest analysed and the set uploaded (needs --backend, and with AirPods\n"
              "generated motion; default off)",
              &DemoOptions::collect),
        onOff("--feedback",
              "on: the client settings turn the feedback sheet on; the host answers the\n"
              "reviews in turn accurate, actual (one more), dismissed, and leaves the\n"
              "last set's to time out; --sets 4 shows all four (needs --collect on;\n"
              "default off)",
              &DemoOptions::feedback),
        flag("headless", "a watch host counts its own sets with the kit's headless detection over\n"
                         "the watch link: --sets sets of different exercises and goals (the first\n"
                         "--exercise, fixed at --reps) from generated wrist motion, one cancelled\n"
                         "set; the phone prints each headless event, each set file and the\n"
                         "coordinator's result; each set's CSV goes up with --collect on\n"
                         "(virtual time only)",
             &DemoOptions::headless),
        choice<OrvexWatchSessionOwnership>("--session-mode", "sdk|host",
                                           "headless: the kit owns the watch's workout session (sdk, the\n"
                                           "default) or the host runs its own and forwards its changes (host)",
                                           "sdk or host",
                                           {{"sdk", OrvexWatchSessionOwnership::sdkOwned},
                                            {"host", OrvexWatchSessionOwnership::hostProvided}},
                                           &DemoOptions::sessionMode),
        {"--link-faults", "SPEC",
         "watch only: seeded faults on the phone-watch link, e.g.\n"
         "seed=7,message.drop=0.2,message.replyLost=0.3,userInfo.duplicate=0.2; a fault\n"
         "alone sets it on every carrier (message, messageData, userInfo,\n"
         "applicationContext, file, healthData); faults drop, duplicate, reorder, delay,\n"
         "unreachable, replyLost, whose rates on one carrier add up to 1 at most;\n"
         "delaySeconds=S, 0 to 30 (default 2); each key once, no spaces. A dropped user\n"
         "info is lost",
         [](std::string_view text, DemoOptions& o) {
             std::string error;
             // The order counts: the strict check sees the raw text, where repeated keys are still
             // visible, parse then builds the plan, and the bounds are checked on the numbers it
             // yields. The option is stored only after all three pass.
             if (auto refused = strictLinkFaultSpec(text)) return std::optional<std::string>("--link-faults: " + *refused);
             auto plan = LinkFaultPlan::parse(text, &error);
             if (!plan) return std::optional<std::string>("--link-faults: " + error);
             if (auto refused = boundedLinkFaultPlan(*plan)) return std::optional<std::string>("--link-faults: " + *refused);
             o.linkFaults = *plan;
             return std::optional<std::string>();
         }},
        flag("queue", "list the upload queue of --data-dir DIR (pending and rejected sets);\n"
                      "with --backend also drain it once and print each set's outcome",
             &DemoOptions::queue),
        flag("--realtime", "run on the wall clock instead of virtual time", &DemoOptions::realtime),
        flag("--dump", "on the built-in screen (implies --screen): print the whole screen at\n"
                       "every change of its status",
             &DemoOptions::dump),
        flag("--screen", "run the workout on the built-in workout screen, tapping its buttons by\n"
                         "their titles (virtual time only)",
             &DemoOptions::screen),
        path("--screens", "DIR", "with --screen: also write each state as DIR/NN-<state>.html and, with a\n"
                                 "headless browser (chromium-headless-shell, chromium or ORVEX_BROWSER),\n"
                                 "DIR/NN-<state>.png; automatic re-lift off unless --auto-relift is given",
             &DemoOptions::screensDir, "a directory name"),
        {"--screen-size", "WxH",
         "with --screens: the pictured phone's size in points, 320x480 to 1024x1366\n"
         "(default 390x844; 375x667 is a phone with a home button)",
         [](std::string_view text, DemoOptions& o) {
             // Built before parsing because each refusal below returns the same line.
             const auto error = std::optional<std::string>("--screen-size takes WIDTHxHEIGHT in points from 320x480 "
                                                           "to 1024x1366, not " + inQuotes(text));
             const size_t x = text.find('x');
             if (x == std::string_view::npos) return error;
             int64_t w = 0, h = 0;
             const char* end = text.data() + text.size();
             // The width is read from the characters before the "x" and the height from those
             // after it: "390x844" has its "x" at 3, so the ranges are 0 to 3 and 4 to 7.
             auto [wEnd, wEc] = std::from_chars(text.data(), text.data() + x, w);
             auto [hEnd, hEc] = std::from_chars(text.data() + x + 1, end, h);
             // Each number must fill its whole range. "x844" fails on the empty width, and
             // "390x844x2" fails because the height stops at the second "x".
             if (wEc != std::errc() || wEnd != text.data() + x || hEc != std::errc() || hEnd != end) return error;
             // Both ends are allowed, and each side is checked by itself, whatever the
             // proportions.
             if (w < 320 || w > 1024 || h < 480 || h > 1366) return error;
             o.screenSize = std::make_pair(w, h);
             return std::optional<std::string>();
         }},
        flag("--watch-start", "the watch's user starts the workout on the watch; the host is handed the\n"
                              "workout and runs it to its result (the watch, virtual time only)",
             &DemoOptions::watchStart),
        flag("--presenter", "show the workout screen through the kit's view modifier, bound to the\n"
                            "host's flag; the watch's user starts each set (the watch, virtual time only)",
             &DemoOptions::presenter),
        choice<OrvexLogLevel>("--log-level", "LEVEL",
                              "the kit's log level: none, minimal (errors only, the default),\n"
                              "standard (and warnings), verbose (and information) or debug",
                              "none, minimal, standard, verbose or debug",
                              {{"none", OrvexLogLevel::none},
                               {"minimal", OrvexLogLevel::minimal},
                               {"standard", OrvexLogLevel::standard},
                               {"verbose", OrvexLogLevel::verbose},
                               {"debug", OrvexLogLevel::debug}},
                              &DemoOptions::logLevel),
        flag("--help", "this text", &DemoOptions::help),
    };
    return table;
}

// Returns null for an unknown name, which parseOptions turns into an error. "-h" is mapped to the
// table's name, so it works without an entry and does not show in the help.
const Option* find(std::string_view name) {
    if (name == "-h") name = "--help";
    for (const Option& option : options()) {
        if (option.name == name) return &option;
    }
    return nullptr;
}

// The configuration file's workout, or the error line.
std::optional<WorkoutConfig> readConfig(const std::string& file, std::string& error) {
    // This is 1,048,576 bytes; a file of exactly that size still passes. The check comes before
    // the read, so a wrongly named huge file is not loaded into memory.
    constexpr std::uintmax_t maxBytes = 1 << 20;  // a configuration is a few hundred bytes
    std::error_code ec;
    // With an error_code the call reports a missing or unreachable path as false instead of
    // throwing, which matters because it stands outside the try block. Directories and pipes are
    // refused as well.
    if (!std::filesystem::is_regular_file(file, ec)) {
        error = "--config: " + file + " is not a readable file";
        return std::nullopt;
    }
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    // On failure file_size returns the largest possible value, which would look like an oversized
    // file; the message therefore goes by ec first.
    if (ec || size > maxBytes) {
        error = "--config: " + file + (ec ? " cannot be read" : " is too large for a configuration");
        return std::nullopt;
    }
    try {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            error = "--config: cannot read " + file;
            return std::nullopt;
        }
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Both steps can throw, for broken JSON or for fields that do not fit; the handlers below
        // turn that into an error line and the function ends with an empty result.
        return WorkoutConfig::decode(json::parse(text));
    } catch (const DecodingError& e) {
        // Handlers are tried in order, so this one has to stay before the general one for its more
        // specific description to be used.
        error = "--config: " + file + ": " + e.description();
    } catch (const std::exception& e) {
        error = "--config: cannot read " + file + ": " + e.what();
    }
    return std::nullopt;
}

}  // namespace

// Reads from left to right and stops at the first error, returning no options at all rather than
// those read so far. An option given twice keeps its last value, since storing overwrites the
// field.
ParsedOptions parseOptions(const std::vector<std::string>& arguments) {
    DemoOptions parsed;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const Option* option = find(arguments[i]);
        if (!option) return {std::nullopt, "unknown option " + inQuotes(arguments[i])};
        std::string_view value;
        if (!option->value.empty()) {
            // The next argument is taken as the value whatever it looks like. With "--sets --reps
            // 5" the value of --sets is "--reps", and the count check refuses it.
            if (i + 1 >= arguments.size()) return {std::nullopt, option->name + " needs a value (" + option->value + ")"};
            // Advances i past the value so that the loop does not read it as an option. The view
            // stays valid during apply because `arguments` outlives the loop.
            value = arguments[++i];
        }
        if (auto error = option->apply(value, parsed)) return {std::nullopt, *error};
        // Nothing after the help option is read, so later mistakes go unreported; an error before
        // it still wins.
        if (parsed.help) break;
    }
    return {parsed, ""};
}

std::string usageText() {
    // The width at which help texts begin; continuation lines are indented by the same amount.
    constexpr size_t column = 23;
    std::string text = "usage: orvex-demo [options]\n";
    for (const Option& option : options()) {
        std::string head = "  ";
        head += option.name;
        if (!option.value.empty()) {
            head += ' ';
            head += option.value;
        }
        // "  --sets N" has 10 characters and is padded to 23. "  --usage-reporting MODE" has 24,
        // so it gets one space instead and its help starts further right; resizing it would cut
        // the name off.
        if (head.size() + 1 < column) head.resize(column, ' ');
        else head += ' ';
        text += head;
        for (char c : option.help) {
            text += c;
            if (c == '\n') text.append(column, ' ');
        }
        text += '\n';
    }
    return text;
}

// Works in three layers: the defaults, then the file's values, then the options. The checks follow
// on the merged result, and the first that fails supplies the error line.
ResolvedSetup resolveSetup(const DemoOptions& o) {
    WorkoutType type = WorkoutType::squat;
    int64_t sets = setsLimits.byDefault, reps = repsLimits.byDefault;
    int64_t rest = restLimits.byDefault, countdown = countdownLimits.byDefault;
    bool autoReLift = true;
    DeviceType device = DeviceType::airpods;
    if (o.configFile) {
        std::string error;
        auto file = readConfig(*o.configFile, error);
        // A file that cannot be used ends the setup, even when the options would override each of
        // its fields.
        if (!file) return {std::nullopt, error};
        type = file->workoutType;
        sets = file->sets;
        reps = file->reps;
        rest = file->restTime;
        countdown = file->countdownDuration;
        autoReLift = file->autoReLift;
        device = file->deviceType;
    }
    // Options are checked as they are read; what is still outside a range came from the file.
    const struct {
        // Holds the configuration file's field name, not the option's, because the error below
        // speaks about the file.
        const char* key;
        int64_t value;
        CountLimits limits;
    } counts[] = {{"sets", o.sets.value_or(sets), setsLimits},
                  {"reps", o.reps.value_or(reps), repsLimits},
                  {"restTime", o.rest.value_or(rest), restLimits},
                  {"countdownDuration", o.countdown.value_or(countdown), countdownLimits}};
    // Checks the values after merging, so a file's count outside its range does no harm when an
    // option replaces it.
    for (const auto& c : counts) {
        if (!c.limits.contains(c.value)) {
            return {std::nullopt, "--config: " + o.configFile.value_or("") + ": " + c.key + " " +
                                      std::to_string(c.value) + " is outside " + range(c.limits)};
        }
    }
    type = o.exercise.value_or(type);
    sets = o.sets.value_or(sets);
    reps = o.reps.value_or(reps);
    rest = o.rest.value_or(rest);
    countdown = o.countdown.value_or(countdown);
    device = o.device.value_or(device);
    autoReLift = o.autoReLift.value_or(autoReLift);
    // Only the file can bring this value in, since the words of --device lead to the earbuds or
    // the watch.
    if (device == DeviceType::none) {
        return {std::nullopt, "--config: " + o.configFile.value_or("") + ": the demo runs with AirPods or the watch, not None"};
    }

    if (o.sessionMode && !o.headless) return {std::nullopt, "--session-mode needs headless"};
    if (o.linkFaults && device != DeviceType::watch) {
        return {std::nullopt, "--link-faults needs --device watch"};
    }
    if (o.motion && device == DeviceType::watch) {
        return {std::nullopt, "--motion is for AirPods: with the watch, generated wrist motion moves the watch"};
    }
    const bool generatable = GeneratedHeadMotion::supports(type);
    // Without --motion the choice follows the exercise, so the refusal below can only hit an
    // explicit "generated" for an exercise that has no such motion.
    const DemoMotion motion = o.motion.value_or(generatable ? DemoMotion::generated : DemoMotion::simulated);
    if (device == DeviceType::airpods && motion == DemoMotion::generated && !generatable) {
        return {std::nullopt, "generated head motion exists for squat and deadlift only; use --motion simulated"};
    }
    const bool collect = o.collect.value_or(false);
    const bool feedback = o.feedback.value_or(false);
    // The requirements form a chain: feedback needs collection, and collection needs a backend.
    // "--feedback on" alone is therefore told about --collect first.
    if (collect && !o.backend) return {std::nullopt, "--collect on needs --backend URL|local"};
    if (feedback && !collect) return {std::nullopt, "--feedback on needs --collect on"};
    // The backend is known to be set here, thanks to the check above. Without collection --csv-dir
    // is not tied to a backend.
    if (collect && o.csvDir && o.backend != "local") {
        return {std::nullopt, "--csv-dir with --collect on needs --backend local (the sets the backend received)"};
    }
    // The device test is needed: for the watch, an exercise without generated head motion still
    // resolves to simulated above, and that must not block its collection.
    if (collect && device == DeviceType::airpods && motion != DemoMotion::generated) {
        return {std::nullopt, "--collect on records the earbuds' head motion: use --motion generated (squat or deadlift)"};
    }
    // The values go in by position, so their order has to match DemoSetup. The script defaults to
    // on for the watch and off for the earbuds.
    return {DemoSetup{WorkoutConfig(type, sets, reps, rest, countdown, autoReLift, device), motion,
                      o.script.value_or(device == DeviceType::watch), o.realtime, o.csvDir,
                      o.api.value_or(DemoApi::engine), o.backend, o.dataDir, o.usageReporting, collect,
                      feedback, o.dump, o.linkFaults},
            ""};
}

// Returns an error line for the first option the chosen mode would ignore, and nothing for an
// ordinary workout. It looks at what was given, not at its value: "--feedback off" is refused for
// a listing as well.
std::optional<std::string> unusedOption(const DemoOptions& o) {
    struct Given {
        const char* name;
        bool given;
    };
    // The first hit follows the order of the list, not of the command line, and only that one is
    // reported.
    const auto first = [](std::initializer_list<Given> options) -> std::optional<std::string> {
        for (const Given& g : options) {
            if (g.given) return std::string(g.name);
        }
        return std::nullopt;
    };
    // What neither a listing nor a headless workout uses.
    const std::initializer_list<Given> workoutOnly = {
        {"--api", o.api.has_value()},
        {"--motion", o.motion.has_value()},
        {"--auto-relift", o.autoReLift.has_value()},
        {"--script", o.script.has_value()},
        {"--rest", o.rest.has_value()},
        {"--countdown", o.countdown.has_value()},
        {"--feedback", o.feedback.has_value()},
        {"--realtime", o.realtime},
        {"--screen", o.screen},
        {"--screens", o.screensDir.has_value()},
        {"--screen-size", o.screenSize.has_value()},
        {"--dump", o.dump},
        {"--watch-start", o.watchStart},
        {"--presenter", o.presenter},
    };
    // The listing is tested before headless, so when both are given the listing's rules apply and
    // headless itself is named as the unused option.
    if (o.queue) {
        auto unused = first(workoutOnly);
        if (!unused) {
            // These extra names are refused for a listing only; a headless workout makes use of
            // options such as --exercise, --sets and --reps.
            unused = first({{"headless", o.headless},
                            {"--config", o.configFile.has_value()},
                            {"--exercise", o.exercise.has_value()},
                            {"--sets", o.sets.has_value()},
                            {"--reps", o.reps.has_value()},
                            {"--device", o.device.has_value()},
                            {"--csv-dir", o.csvDir.has_value()},
                            {"--usage-reporting", o.usageReporting.has_value()},
                            {"--collect", o.collect.has_value()},
                            {"--session-mode", o.sessionMode.has_value()},
                            {"--link-faults", o.linkFaults.has_value()}});
        }
        if (unused) return "queue takes only --data-dir, --backend and --log-level, not " + *unused;
    } else if (o.headless) {
        auto unused = first(workoutOnly);
        // An unset device compares unequal to the earbuds, so leaving --device out or giving the
        // watch passes. The configuration file's device is not looked at here.
        if (!unused && o.device == DeviceType::airpods) unused = "--device airpods";
        if (unused) return "headless (the watch counts its own sets) does not take " + *unused;
    }
    return std::nullopt;
}

}  // namespace demo
