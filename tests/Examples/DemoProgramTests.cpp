// orvex-demo's paths as the program runs them: each prints the kit's version first and ends with
// its result (headless: the coordinator's), also over a faulty phone-watch link, after the
// faults that struck.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "OrvexCore/Model/WorkoutTypes.hpp"
#include "OrvexKit/OrvexSDKVersion.hpp"
#include "Platform/Foundation/Json.hpp"
#include "Platform/Runtime/TestEnvironment.hpp"
#include "Examples/DemoProgramRun.hpp"

namespace {

using namespace orvex;
using orvex::testing::ProgramRun;
using orvex::testing::runProgram;

TEST(DemoProgramTest, EveryPathStartsWithTheVersionAndEndsWithItsResult) {
    // A plan is a seed followed by fault rates from 0 to 1, here a rate of 0.3 for dropping
    // messages. It has to be constexpr because the local struct below names it in a default member
    // value.
    constexpr const char* faults = "seed=3,message.drop=0.3";
    // Loses the launch's answer while the watch app comes up all the same.
    constexpr const char* lostLaunch =
        "seed=7,message.drop=0.2,messageData.drop=0.2,healthData.drop=0.2,duplicate=0.2,delay=0.2,replyLost=0.2";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        // A case that gives just a name and arguments runs without link faults; plan is used only
        // when faulty is true.
        bool faulty = false;
        const char* plan = faults;
    };
    const std::vector<Case> cases = {
        {"engine, AirPods", {}},
        {"engine, watch", {"--device", "watch"}},
        {"workout object, AirPods", {"--api", "workout"}},
        {"workout object, watch", {"--api", "workout", "--device", "watch"}},
        {"screen, AirPods", {"--screen"}},
        {"screen, watch", {"--screen", "--device", "watch"}},
        {"watch start", {"--watch-start"}},
        {"presenter", {"--presenter"}},
        {"headless", {"headless"}},
        {"engine, watch, faulty link", {"--device", "watch"}, true},
        {"workout object, watch, faulty link", {"--api", "workout", "--device", "watch"}, true},
        {"screen, watch, faulty link", {"--screen", "--device", "watch"}, true},
        {"watch start, faulty link", {"--watch-start"}, true},
        {"presenter, faulty link", {"--presenter"}, true},
        {"headless, faulty link", {"headless"}, true},
        {"engine, watch, launch answer lost", {"--device", "watch"}, true, lostLaunch},
        {"screen, watch, launch answer lost", {"--screen", "--device", "watch"}, true, lostLaunch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestEnvironment env;
        std::vector<std::string> args = c.args;
        // Added before front() is read below, so the first case, which has no arguments of its
        // own, has an element to look at too. Appending keeps headless in front.
        args.insert(args.end(), {"--sets", "2", "--reps", "3"});
        // A headless workout has no rest or countdown of the phone's.
        if (args.front() != "headless") args.insert(args.end(), {"--rest", "5", "--countdown", "2"});
        args.push_back("--data-dir");
        args.push_back(env.documentsDirectory().string());
        if (c.faulty) args.insert(args.end(), {"--link-faults", c.plan});
        const ProgramRun run = runProgram(args);
        const std::string& text = run.text;
        ASSERT_EQ(run.status, 0) << run.refused << text;

        EXPECT_EQ(text.rfind("Orvex SDK " + OrvexSDKVersion::full() + "\n", 0), 0u) << text;
        // The last line that is nothing but an opening brace is taken as the start of the result;
        // the braces of nested objects are indented or follow a key. Everything from there to the
        // end is parsed as one JSON value, so nothing else may be printed after the result.
        const size_t result = text.rfind("\n{\n");
        ASSERT_NE(result, std::string::npos) << text;
        WorkoutResult parsed;
        ASSERT_NO_THROW(parsed = json::parse(text.substr(result + 1)).get<WorkoutResult>()) << text.substr(result);
        EXPECT_EQ(parsed.sets.size(), 2u);
        EXPECT_GT(parsed.totalRepsCompleted, 0);
        // Compares pointers and not text, which works because the cases were given lostLaunch
        // itself. The lost answer may show in either of two ways: the message about the launch, or
        // the host's tap on Cancel.
        if (c.plan == lostLaunch) {
            EXPECT_TRUE(text.find("the watch did not confirm the launch") != std::string::npos ||
                        text.find("host: taps \"Cancel\"") != std::string::npos)
                << text;
        }
        const size_t struck = text.rfind("\nlink faults: ");
        // Checked in both directions: a faulty run must print the line with the faults, and a run
        // without a plan must not.
        EXPECT_EQ(struck != std::string::npos, c.faulty) << text;
        if (c.faulty) {
            // Compared for faulty runs only, because the npos of an absent line is larger than any
            // position and would fail here.
            EXPECT_LT(struck, result);
        }
    }
}

// The last set's review keeps the result back until it is answered: the host closes the screen
// only after that, so the result still reaches it.
TEST(DemoProgramTest, TheScreenWithTheFeedbackSheetEndsWithTheResultAndEverySetUploaded) {
    for (const char* device : {"watch", "airpods"}) {
        SCOPED_TRACE(device);
        TestEnvironment env;
        // The sheet needs collection and collection needs a backend, so the three options are
        // given together.
        const ProgramRun run = runProgram({"--screen", "--device", device, "--sets", "2", "--reps", "3", "--rest", "5",
                                           "--collect", "on", "--feedback", "on", "--backend", "local", "--data-dir",
                                           env.documentsDirectory().string()});
        const std::string& text = run.text;
        ASSERT_EQ(run.status, 0) << run.refused << text;
        EXPECT_NE(text.find("\"totalRepsCompleted\""), std::string::npos) << text;
        // No printed set may carry an orphan- identifier, and the labels of both sets have to
        // appear below.
        EXPECT_EQ(text.find("orphan-"), std::string::npos) << text;
        for (const char* set : {"\"setIndex\":1", "\"setIndex\":2"}) {
            EXPECT_NE(text.find(set), std::string::npos) << set << "\n" << text;
        }
    }
}

}  // namespace
