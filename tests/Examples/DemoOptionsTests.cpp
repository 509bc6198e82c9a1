// The example host's command line and configuration file: good argument lists land in the
// options, anything outside what a user can mean is refused with one line.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Platform/Runtime/TestEnvironment.hpp"
#include "examples/DemoOptions.hpp"

using namespace orvex;
using namespace demo;

namespace {

using Args = std::vector<std::string>;

std::string joined(const Args& args) {
    std::string text;
    for (const auto& a : args) text += (text.empty() ? "" : " ") + a;
    return text;
}

TEST(DemoOptionsTest, GoodArgumentListsLandInTheOptions) {
    struct Case {
        Args args;
        std::function<void(const DemoOptions&)> check;
    };
    const Case cases[] = {
        {{}, [](const DemoOptions& o) {
             // Parsing fills in no defaults here: these options stay unset when they are not
             // given. The values for them come later, in resolveSetup, from the configuration file
             // or the defaults, such as 3 sets and 10 repetitions.
             EXPECT_FALSE(o.sets || o.reps || o.rest || o.countdown || o.exercise || o.device || o.configFile);
             EXPECT_FALSE(o.realtime || o.help);
         }},
        {{"--sets", "1", "--reps", "50", "--rest", "0", "--countdown", "60"},
         [](const DemoOptions& o) {
             // 1, 50, 0 and 60 are ends of their ranges, so this case shows that the limits
             // themselves are accepted. One step further is not: --reps 0 is refused in the test
             // below.
             EXPECT_EQ(o.sets, 1);
             EXPECT_EQ(o.reps, 50);
             EXPECT_EQ(o.rest, 0);
             EXPECT_EQ(o.countdown, 60);
         }},
        {{"--sets", "10", "--rest", "600", "--sets", "2"}, [](const DemoOptions& o) {
             EXPECT_EQ(o.sets, 2);  // the last one counts
             EXPECT_EQ(o.rest, 600);
         }},
        {{"--exercise", "shoulder_press", "--device", "watch", "--motion", "simulated"},
         [](const DemoOptions& o) {
             EXPECT_EQ(o.exercise, WorkoutType::shoulderPress);
             EXPECT_EQ(o.device, DeviceType::watch);
             EXPECT_EQ(o.motion, DemoMotion::simulated);
         }},
        {{"--device", "Apple Watch", "--auto-relift", "off", "--script", "on", "--realtime"},
         [](const DemoOptions& o) {
             // The device can also be given by the name the configuration file uses for it, Apple
             // Watch, and both spellings end in the same value.
             EXPECT_EQ(o.device, DeviceType::watch);
             EXPECT_EQ(o.autoReLift, false);
             EXPECT_EQ(o.script, true);
             EXPECT_TRUE(o.realtime);
         }},
        {{"--config", "w.json"}, [](const DemoOptions& o) { EXPECT_EQ(o.configFile, "w.json"); }},
        {{"--backend", "local", "--data-dir", "d", "--usage-reporting", "aggregate"},
         [](const DemoOptions& o) {
             EXPECT_EQ(o.backend, "local");
             EXPECT_EQ(o.dataDir, "d");
             EXPECT_EQ(o.usageReporting, UsageReporting::aggregate);
         }},
        {{"--collect", "on", "--feedback", "off"}, [](const DemoOptions& o) {
             EXPECT_EQ(o.collect, true);
             EXPECT_EQ(o.feedback, false);
         }},
        // Help ends the parse: what follows is not read.
        {{"--help", "--sets", "0", "--bogus"}, [](const DemoOptions& o) { EXPECT_TRUE(o.help); }},
        {{"-h"}, [](const DemoOptions& o) { EXPECT_TRUE(o.help); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        const ParsedOptions parsed = parseOptions(c.args);
        ASSERT_TRUE(parsed.options) << parsed.error;
        c.check(*parsed.options);
    }
}

TEST(DemoOptionsTest, BadArgumentListsGetOneLineNamingTheProblem) {
    struct Case {
        Args args;
        // Compared with the start of the message, so a case can leave off the tail, such as the
        // quoted value.
        std::string error;
    };
    // The first number is the largest signed 64-bit integer and the second fits in no 64-bit
    // integer; both have to be refused and not wrap into the range. Further down, an empty value
    // counts as a bad number, while an option with nothing after it needs a value. A leading dash
    // does not turn -10 into an option: it is read as the value of --rest.
    const Case cases[] = {
        {{"--reps", "9223372036854775807"}, "--reps takes a whole number from 1 to 50, not \"9223372036854775807\""},
        {{"--reps", "99999999999999999999"}, "--reps takes a whole number from 1 to 50"},
        {{"--reps", "100000000"}, "--reps takes a whole number from 1 to 50"},
        {{"--reps", "0"}, "--reps takes a whole number from 1 to 50"},
        {{"--sets", "11"}, "--sets takes a whole number from 1 to 10"},
        {{"--sets", "3.5"}, "--sets takes a whole number"},
        {{"--sets", ""}, "--sets takes a whole number"},
        {{"--rest", "-10"}, "--rest takes a whole number from 0 to 600, not \"-10\""},
        {{"--rest", "601"}, "--rest takes a whole number from 0 to 600"},
        {{"--countdown", "-1"}, "--countdown takes a whole number from 0 to 60"},
        {{"--countdown", " 3"}, "--countdown takes a whole number"},
        {{"--sets"}, "--sets needs a value"},
        {{"--exercise", "pushup"}, "--exercise takes one of squat, deadlift"},
        {{"--device", "none"}, "--device takes airpods or watch, not \"none\""},
        {{"--motion", "replayed"}, "--motion takes generated or simulated"},
        {{"--script", "yes"}, "--script takes on or off"},
        {{"--config", ""}, "--config takes a file name"},
        {{"--backend", ""}, "--backend takes a URL or local"},
        {{"--usage-reporting", "Aggregate"}, "--usage-reporting takes mau, aggregate or none, not \"Aggregate\""},
        {{"--link-faults", "drop=2"}, "--link-faults: rate out of 0...1"},
        {{"--link-faults", "pigeon.drop=0.1"}, "--link-faults: unknown carrier \"pigeon\""},
        {{"--bogus"}, "unknown option \"--bogus\""},
        {{"squat"}, "unknown option \"squat\""},
        {{"--sets", "2", "--realtime", "--reps", "x"}, "--reps takes a whole number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        const ParsedOptions parsed = parseOptions(c.args);
        // A refused list yields no options at all, even when some of it was good: the last case
        // has a valid --sets 2 before the bad --reps.
        EXPECT_FALSE(parsed.options);
        EXPECT_EQ(parsed.error.rfind(c.error, 0), 0u) << parsed.error;
        EXPECT_EQ(parsed.error.find('\n'), std::string::npos);
    }
}

TEST(DemoOptionsTest, HelpNamesEveryRangeAndEveryOption) {
    // Looks for separate pieces of the text, so the wording and layout around them can change as
    // long as the option names and ranges stay as written here.
    const std::string help = usageText();
    for (const char* part : {"--sets N", "1 to 10", "--reps N", "1 to 50", "--rest N", "0 to 600", "--countdown N",
                             "0 to 60", "--exercise", "--device", "--motion", "--auto-relift", "--script", "--config",
                             "--realtime", "--help", "--backend URL|local", "--data-dir DIR",
                             "--usage-reporting MODE", "--collect on|off", "--feedback on|off", "--link-faults SPEC"}) {
        EXPECT_NE(help.find(part), std::string::npos) << part;
    }
}

// Resolving runs on a test clock: the configuration's constructor logs.
class DemoSetupTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The running test's name keeps the directories of this fixture's tests apart. Removing
        // the directory before creating it clears what an aborted earlier run may have left
        // behind.
        dir = std::filesystem::temp_directory_path() /
              ("orvex-demo-options-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Returns the path ready to pass to --config. The stream is a temporary that closes at the end
    // of its statement, so the text is in the file before the path is handed out.
    std::string write(const std::string& name, const std::string& text) {
        const auto file = dir / name;
        std::ofstream(file, std::ios::binary) << text;
        return file.string();
    }

    // The count is passed as text and goes into the JSON unquoted, so a case can give a number
    // outside the range: config("-3") yields "reps":-3.
    static std::string config(const std::string& reps) {
        return R"({"workoutType":"deadlift","sets":2,"reps":)" + reps +
               R"(,"restTime":20,"countdownDuration":0,"autoReLift":false,"deviceType":"Apple Watch"})";
    }

    // Runs both stages, parsing and resolving. The parse is expected to succeed, so the errors the
    // tests read come from resolveSetup. If it fails, the failure is recorded and the caller gets
    // an empty result without a setup.
    ResolvedSetup resolve(const Args& args) {
        const ParsedOptions parsed = parseOptions(args);
        EXPECT_TRUE(parsed.options) << parsed.error;
        return parsed.options ? resolveSetup(*parsed.options) : ResolvedSetup{};
    }

    TestEnvironment env;
    std::filesystem::path dir;
};

TEST_F(DemoSetupTest, DefaultsFileAndOptionsCombine) {
    const ResolvedSetup defaults = resolve({});
    ASSERT_TRUE(defaults.setup) << defaults.error;
    EXPECT_EQ(defaults.setup->config, WorkoutConfig(WorkoutType::squat, 3, 10, 30, 3, true, DeviceType::airpods));
    EXPECT_EQ(defaults.setup->motion, DemoMotion::generated);
    EXPECT_FALSE(defaults.setup->script);

    const ResolvedSetup fromFile = resolve({"--config", write("good.json", config("8")), "--reps", "5"});
    ASSERT_TRUE(fromFile.setup) << fromFile.error;
    // The file says 8 repetitions and the command line says 5, and the command line wins. The
    // other fields come from the file: 2 deadlift sets, 20 seconds of rest, no countdown.
    EXPECT_EQ(fromFile.setup->config, WorkoutConfig(WorkoutType::deadlift, 2, 5, 20, 0, false, DeviceType::watch));
    EXPECT_TRUE(fromFile.setup->script);  // on by default for the watch
}

TEST_F(DemoSetupTest, BadFilesAndCombinationsGetOneLine) {
    struct Case {
        std::string name;
        Args args;
        std::string error;
    };
    // Building the table already writes the files, into the directory SetUp made. Each one has its
    // own name, so none overwrites another before the loop reads it. The argument lists themselves
    // pass parseOptions; what gets refused is the file or the combination.
    const Case cases[] = {
        {"a directory", {"--config", dir.string()}, "is not a readable file"},
        {"a missing file", {"--config", (dir / "missing.json").string()}, "is not a readable file"},
        {"not JSON", {"--config", write("bad.json", "{\"sets\":")}, "The given data was not valid JSON."},
        {"a missing key", {"--config", write("partial.json", R"({"sets":2})")}, "--config: "},
        {"a count outside its range", {"--config", write("huge.json", config("100000000"))},
         "reps 100000000 is outside 1 to 50"},
        {"a negative count", {"--config", write("negative.json", config("-3"))}, "reps -3 is outside 1 to 50"},
        {"generated motion for a press", {"--exercise", "benchpress", "--motion", "generated"},
         "generated head motion exists for squat and deadlift only"},
        {"collection without a backend", {"--collect", "on"}, "--collect on needs --backend URL|local"},
        {"the feedback sheet without collection", {"--backend", "local", "--feedback", "on"},
         "--feedback on needs --collect on"},
        {"collection without head motion", {"--collect", "on", "--backend", "local", "--motion", "simulated"},
         "--collect on records the earbuds' head motion"},
        {"received sets from a remote backend",
         {"--collect", "on", "--backend", "https://example.invalid", "--csv-dir", "d"},
         "--csv-dir with --collect on needs --backend local"},
        {"link faults without the watch", {"--link-faults", "message.drop=0.5"}, "--link-faults needs --device watch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ResolvedSetup resolved = resolve(c.args);
        EXPECT_FALSE(resolved.setup);
        // The text is looked for anywhere in the message and not just at its start, so a case can
        // name a piece from the middle, such as "is not a readable file".
        EXPECT_NE(resolved.error.find(c.error), std::string::npos) << resolved.error;
        EXPECT_EQ(resolved.error.find('\n'), std::string::npos) << resolved.error;
    }
    // A file outside the ranges is fine once the options bring its counts back in.
    const ResolvedSetup overridden = resolve({"--config", write("huge2.json", config("100000000")), "--reps", "4"});
    ASSERT_TRUE(overridden.setup) << overridden.error;
    // The same count of 100000000 was refused in the table above; here 4 has replaced it by the
    // time the ranges are checked.
    EXPECT_EQ(overridden.setup->config.reps, 4);
}

}  // namespace
