// What orvex-demo does with input it cannot honour: each case is one run with its exit status
// and the first line it writes to the error stream. Bad usage is refused with status 2 before
// any workout; a run that could not deliver, queue or write what it set out to ends with 1 and
// says what; a run that did it all says nothing there.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "Platform/Runtime/TestEnvironment.hpp"
#include "Examples/DemoProgramRun.hpp"

namespace {

using namespace orvex;
using orvex::testing::ProgramRun;
using orvex::testing::runProgram;

// Before the run: nothing, or the kit's own folder in the data root made a file, so that no
// set can be queued although the root itself takes files.
enum class Setup { none, kitFolderIsAFile };

struct Case {
    const char* name;
    std::vector<std::string> args;  // "{dir}" stands for a fresh folder of the case
    int status;
    std::string firstError;  // the first line on the error stream ("" for none)
    bool prefix = false;     // firstError is the line's start (the rest names a file or a cause)
    const char* apiKey = nullptr;
    const char* absent = nullptr;  // text the output must not hold
    Setup setup = Setup::none;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::string replaced(std::string text, const std::string& dir) {
    for (size_t at = text.find("{dir}"); at != std::string::npos; at = text.find("{dir}", at + dir.size())) {
        text.replace(at, 5, dir);
    }
    return text;
}

// A short workout, so the cases that run one stay quick.
const std::vector<std::string> shortWorkout = {"--sets", "2", "--reps", "3", "--rest", "5", "--countdown", "1"};

std::vector<std::string> with(std::vector<std::string> args, bool workout = true) {
    if (workout) args.insert(args.end(), shortWorkout.begin(), shortWorkout.end());
    return args;
}

const std::string badURL = "orvex-demo: --backend: the kit takes an https URL, or http to this machine, not ";

const Case cases[] = {
    // A data or CSV folder the kit cannot write, found before the workout.
    {"DataFolderNotWritable", with({"--data-dir", "/proc", "--collect", "on", "--backend", "local"}), 2,
     "orvex-demo: --data-dir: cannot write into /proc: ", true},
    {"CsvFolderNotWritable", with({"--csv-dir", "/proc", "--data-dir", "{dir}"}), 2,
     "orvex-demo: --csv-dir: cannot write into /proc: ", true},
    // Sets the kit could not queue: the run says so at the end.
    {"SetsCouldNotBeQueued", with({"--data-dir", "{dir}", "--collect", "on", "--backend", "local"}), 1,
     "orvex-demo: 2 sets could not be queued for upload and are lost: ", true, nullptr, nullptr,
     Setup::kitFolderIsAFile},
    // A backend URL the kit would refuse, with a key or without one.
    {"BackendNotAURL", with({"--backend", "not a url", "--data-dir", "{dir}"}), 2, badURL + "\"not a url\""},
    {"BackendNotHttp", with({"--backend", "ftp://backend.example", "--data-dir", "{dir}"}), 2,
     badURL + "\"ftp://backend.example\"", false, "key"},
    {"BackendPlainHttpToAnotherHost", with({"--backend", "http://backend.example", "--data-dir", "{dir}"}), 2,
     badURL + "\"http://backend.example\""},
    {"BackendRefusedWithoutItsCredentials", with({"--backend", "ftp://user:secret@backend.example", "--data-dir", "{dir}"}),
     2, badURL + "\"ftp://backend.example\""},
    // An unreachable backend: the report and the sets were not delivered.
    {"BackendUnreachable", with({"--backend", "http://127.0.0.1:1", "--data-dir", "{dir}"}), 1,
     "orvex-demo: the workout report was not delivered: ", true, "key"},
    {"BackendUnreachableWithSets", with({"--backend", "http://127.0.0.1:1", "--usage-reporting", "none", "--collect", "on",
                                         "--data-dir", "{dir}"}),
     1, "orvex-demo: 2 sets not uploaded: they wait in the upload queue of {dir} for the next run", false, "key"},
    // Credentials in the URL are never printed, neither where the backend is named nor where
    // the reporting is.
    {"CredentialsAreNotPrinted", with({"--backend", "https://user:secret@127.0.0.1:1", "--data-dir", "{dir}"}), 1,
     "orvex-demo: the workout report was not delivered: ", true, "key", "secret"},
    // Watch paths whose link lost what was to arrive.
    {"HeadlessNothingArrived", with({"headless", "--sets", "2", "--reps", "3", "--link-faults", "drop=1", "--data-dir", "{dir}"}, false),
     1, "orvex-demo: no counted set reached the phone"},
    {"HeadlessSetFilesLost", with({"headless", "--sets", "2", "--reps", "3", "--collect", "on", "--backend", "local",
                                   "--link-faults", "file.drop=1", "--data-dir", "{dir}"}, false),
     1, "orvex-demo: set files of the watch never reached the phone: not uploaded"},
    {"WatchSetFilesLost", with({"--device", "watch", "--collect", "on", "--backend", "local", "--link-faults", "file.drop=1",
                                "--data-dir", "{dir}"}),
     1, "orvex-demo: 2 sets of the workout never reached the upload queue"},
    {"WatchSetFilesDelayedStillArrive", with({"--device", "watch", "--collect", "on", "--backend", "local", "--link-faults",
                                              "file.delay=1,delaySeconds=25", "--data-dir", "{dir}"}),
     0, ""},
    // Options the mode would leave unused.
    {"QueueWithScreen", {"queue", "--data-dir", "{dir}", "--screen"}, 2,
     "orvex-demo: queue takes only --data-dir, --backend and --log-level, not --screen (see --help)"},
    {"QueueOfAMissingFolder", {"queue", "--data-dir", "{dir}/missing"}, 2,
     "orvex-demo: queue: --data-dir {dir}/missing is not a directory: there is no queue to list"},
    {"HeadlessWithWorkoutApi", {"headless", "--api", "workout"}, 2,
     "orvex-demo: headless (the watch counts its own sets) does not take --api (see --help)"},
    {"HeadlessWithRest", {"headless", "--rest", "5"}, 2,
     "orvex-demo: headless (the watch counts its own sets) does not take --rest (see --help)"},
    {"HeadlessWithAirPods", {"headless", "--device", "airpods"}, 2,
     "orvex-demo: headless (the watch counts its own sets) does not take --device airpods (see --help)"},
    {"MotionWithTheWatch", {"--device", "watch", "--motion", "simulated"}, 2,
     "orvex-demo: --motion is for AirPods: with the watch, generated wrist motion moves the watch"},
    // Link-fault plans the parser would take loosely.
    {"LinkFaultsWhiteSpace", {"--device", "watch", "--link-faults", "drop=0.1, delay=0.1"}, 2,
     "orvex-demo: --link-faults: no white space in the plan: \"drop=0.1, delay=0.1\" (see --help)"},
    {"LinkFaultsEmpty", {"--device", "watch", "--link-faults", ""}, 2,
     "orvex-demo: --link-faults: an empty plan: give at least one name=value (see --help)"},
    {"LinkFaultsEmptySetting", {"--device", "watch", "--link-faults", "drop=0.1,,delay=0.1"}, 2,
     "orvex-demo: --link-faults: an empty setting in \"drop=0.1,,delay=0.1\" (see --help)"},
    {"LinkFaultsRepeatedKey", {"--device", "watch", "--link-faults", "message.drop=0.1,message.drop=0.2"}, 2,
     "orvex-demo: --link-faults: message.drop is given twice (see --help)"},
    {"LinkFaultsRatesAboveOne", {"--device", "watch", "--link-faults", "drop=0.3,userInfo.delay=0.8"}, 2,
     "orvex-demo: --link-faults: the rates on userInfo add up to 1.1, more than 1 (see --help)"},
    {"LinkFaultsHugeDelay", {"--device", "watch", "--link-faults", "delaySeconds=1e300"}, 2,
     "orvex-demo: --link-faults: delaySeconds takes 0 to 30 seconds, not 1e+300 (see --help)"},
    // The kit's log level.
    {"LogLevelUnknown", {"--log-level", "loud"}, 2,
     "orvex-demo: --log-level takes none, minimal, standard, verbose or debug, not \"loud\" (see --help)"},
    {"LogLevelNone", with({"--log-level", "none", "--data-dir", "{dir}"}), 0, "", false, nullptr, "Log Level"},
    // The help promises of --script only what the paths do.
    {"HelpOfTheScript", {"--help"}, 0, "", false, nullptr, "lift during"},
};

class HostBadInputTest : public ::testing::TestWithParam<Case> {};

TEST_P(HostBadInputTest, ExitStatusAndFirstErrorLine) {
    const Case& c = GetParam();
    TestEnvironment env;
    const std::string dir = env.documentsDirectory().string();
    if (c.setup == Setup::kitFolderIsAFile) std::ofstream(env.documentsDirectory() / "OrvexSDK") << "not a folder";
    std::vector<std::string> args;
    for (const auto& a : c.args) args.push_back(replaced(a, dir));
    if (c.apiKey) {
        ::setenv("ORVEX_API_KEY", c.apiKey, 1);
    } else {
        ::unsetenv("ORVEX_API_KEY");
    }

    const ProgramRun run = runProgram(args);
    ::unsetenv("ORVEX_API_KEY");
    const std::string& text = run.text;
    const std::string& errors = run.refused;

    EXPECT_EQ(run.status, c.status) << errors << text;
    const std::string first = errors.substr(0, errors.find('\n'));
    const std::string expected = replaced(c.firstError, dir);
    if (c.prefix) {
        EXPECT_EQ(first.rfind(expected, 0), 0u) << first;
    } else {
        EXPECT_EQ(first, expected) << errors;
    }
    if (c.absent) {
        EXPECT_EQ(text.find(c.absent), std::string::npos) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostBadInputTest, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Without --data-dir the run keeps its files in a temporary folder, which goes with the run.
TEST(HostDataFolderTest, ATemporaryDataFolderIsRemovedAtTheEnd) {
    TestEnvironment env;
    ::unsetenv("ORVEX_API_KEY");
    const ProgramRun run = runProgram(with({"--collect", "on", "--backend", "local"}));
    ASSERT_EQ(run.status, 0) << run.refused;
    const std::string& text = run.text;
    const auto at = text.find("data: ");
    ASSERT_NE(at, std::string::npos) << text;
    const std::string line = text.substr(at + 6, text.find('\n', at) - at - 6);
    const std::string suffix = " (temporary, removed at the end)";
    ASSERT_GT(line.size(), suffix.size());
    ASSERT_EQ(line.substr(line.size() - suffix.size()), suffix);
    const std::filesystem::path root = line.substr(0, line.size() - suffix.size());
    EXPECT_FALSE(std::filesystem::exists(root)) << root;
}

}  // namespace
