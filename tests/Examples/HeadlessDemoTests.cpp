// The example host against the backend started in the process: the headless mode's watch host
// counts its sets over the link in either session mode and gets one workout of them reported
// and, while collecting, one upload per set; the scripted user's review answers reach the
// uploads as the verdicts they stand for.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "OrvexCore/Model/OrvexLogger.hpp"
#include "OrvexCore/DataCollection/RawSetRecorder.hpp"
#include "Platform/Foundation/Json.hpp"
#include "Platform/Runtime/TestEnvironment.hpp"
#include "examples/DemoHost.hpp"
#include "examples/DemoOptions.hpp"
#include "examples/DemoReporting.hpp"
#include "examples/HeadlessDemo.hpp"
#include "support/CapturedOutput.hpp"

using namespace orvex;

namespace {

using orvex::testing::textOf;

std::vector<demo::DemoReporting::ReceivedSet> bySetIndex(std::vector<demo::DemoReporting::ReceivedSet> sets) {
    std::sort(sets.begin(), sets.end(), [](const auto& a, const auto& b) {
        return a.labels.value("setIndex", int64_t{0}) < b.labels.value("setIndex", int64_t{0});
    });
    return sets;
}

}  // namespace

TEST(HeadlessDemoTest, HeadlessIsAModeWordWithASessionMode) {
    const auto parsed = demo::parseOptions({"headless", "--session-mode", "host", "--collect", "on", "--backend", "local"});
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_TRUE(parsed.options->headless);
    EXPECT_EQ(parsed.options->collect, true);
    EXPECT_EQ(parsed.options->sessionMode, OrvexWatchSessionOwnership::hostProvided);
    EXPECT_NE(demo::usageText().find("\n  headless "), std::string::npos);
    EXPECT_EQ(demo::parseOptions({"headless", "--session-mode", "kit"}).error,
              "--session-mode takes sdk or host, not \"kit\"");
    demo::DemoOptions regular;
    regular.sessionMode = OrvexWatchSessionOwnership::sdkOwned;
    EXPECT_EQ(demo::resolveSetup(regular).error, "--session-mode needs headless");
}

// In both session modes the watch's headless detection counts three sets of different
// exercises and goals over the link; the phone gets each set's events and file, no workout
// event, and the kit reports one workout of the counted sets (and uploads them while collecting).
TEST(HeadlessDemoTest, TheWatchCountsItsSetsOverTheLinkInBothSessionModes) {
    struct Case {
        const char* name;
        OrvexWatchSessionOwnership mode;
        bool collect;
    };
    for (const Case& c : {Case{"sdk, collecting", OrvexWatchSessionOwnership::sdkOwned, true},
                          Case{"host, not collecting", OrvexWatchSessionOwnership::hostProvided, false}}) {
        SCOPED_TRACE(c.name);
        TestEnvironment env;
        OrvexLogger::setSink([](const std::string&) {});
        std::FILE* out = std::tmpfile();
        ASSERT_NE(out, nullptr);
        std::string error;
        auto reporting = demo::DemoReporting::prepare(
            {"local", env.documentsDirectory().string(), std::nullopt, std::nullopt, c.collect, false}, out, error);
        ASSERT_TRUE(reporting) << error;
        reporting->initialize();
        const auto outcome = demo::runHeadless({WorkoutType::squat, 3, 6, c.collect, c.mode, std::nullopt}, env.scheduler(),
                                               *reporting, out);
        OrvexLogger::setSink([](const std::string&) {});
        const std::string text = textOf(out);
        std::fclose(out);

        EXPECT_EQ(outcome.workoutEvents, 0) << text;
        EXPECT_EQ(outcome.files, 3) << text;
        // The counts the watch host got back, set by set, as the phone saw them.
        std::vector<int64_t> counted;
        for (int64_t set = 1; set <= 3; ++set) {
            const std::string stop = "watch  host stops set " + std::to_string(set) + ": ";
            const size_t at = text.find(stop);
            ASSERT_NE(at, std::string::npos) << stop << "\n" << text;
            counted.push_back(std::stoll(text.substr(at + stop.size())));
            EXPECT_NE(text.find("phone  set " + std::to_string(set) + " file: "), std::string::npos) << set;
        }
        size_t at = 0;
        for (const std::string& line : std::vector<std::string>
             {"phone  headless setStarted squat target 6, set 1", "phone  headless rep 1, set 1",
              "phone  headless setEnded squat " + std::to_string(counted[0]) + "/6, set 1",
              "phone  headless setStarted deadlift target 4, set 2",
              "phone  headless setEnded deadlift " + std::to_string(counted[1]) + "/4, set 2",
              "phone  headless setStarted bicep_curl target 0, set 3", "phone  headless setCancelled, set 4",
              "phone  headless workoutEnded, 3 sets counted", "phone  the coordinator's result:"}) {
            const size_t found = text.find(line, at);
            ASSERT_NE(found, std::string::npos) << line << "\n" << text;
            at = found;
        }
        // The kit's own session opens the bracket; in host mode the first set does.
        const bool openedFirst = text.find("phone  headless workoutStarted") < text.find("watch  host starts set 1");
        EXPECT_EQ(openedFirst, c.mode == OrvexWatchSessionOwnership::sdkOwned);

        const auto reports = reporting->localBackend()->requests("submitSDKWorkout");
        ASSERT_EQ(reports.size(), 1u) << text;
        const auto result = json::parse(reports[0].body)["workout"].get<WorkoutResult>();
        EXPECT_EQ(result.deviceType, DeviceType::watch);
        EXPECT_EQ(result.workoutType, WorkoutType::squat);  // one set each: the first one's
        ASSERT_EQ(result.sets.size(), 3u);
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(result.sets[i].repsCompleted, counted[i]);

        const auto uploads = bySetIndex(reporting->receivedSets());
        ASSERT_EQ(uploads.size(), c.collect ? 3u : 0u) << text;
        for (size_t i = 0; i < uploads.size(); ++i) {
            const Json& labels = uploads[i].labels;
            EXPECT_EQ(labels["setIndex"], static_cast<int64_t>(i) + 1);
            EXPECT_EQ(labels["reps"], counted[i]);
            EXPECT_EQ(labels["device"], "apple_watch");
            EXPECT_EQ(uploads[i].csv.rfind(std::string(RawSetRecorder::Schema(RawSetRecorder::Schema::watch22).header()), 0),
                      0u);
        }
        OrvexLogger::setSink(nullptr);
    }
}

TEST(HeadlessDemoTest, TheScriptedUsersReviewsArriveAsTheirVerdicts) {
    TestEnvironment env;
    OrvexLogger::setSink([](const std::string&) {});
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    std::string error;
    auto reporting = demo::DemoReporting::prepare(
        {"local", env.documentsDirectory().string(), std::nullopt, std::nullopt, true, true}, out, error);
    ASSERT_TRUE(reporting) << error;
    reporting->initialize();
    env.runUntilIdle();
    auto host = demo::DemoHost::create(WorkoutConfig(WorkoutType::squat, 4, 5, 10, 0, true, DeviceType::watch), out,
                                       false, demo::DemoMotion::simulated);
    host->start();
    for (int step = 0; !host->isFinished() && step < 1000; ++step) env.advanceBy(0.5);
    env.advanceBy(15.0);  // the last set's rest window
    ASSERT_TRUE(host->result());
    const std::string text = textOf(out);
    std::fclose(out);

    const auto uploads = bySetIndex(reporting->receivedSets());
    ASSERT_EQ(uploads.size(), 4u) << text;
    // Confirmed, corrected to one more, dismissed; the host leaves the last one, and the watch's
    // user confirms its count on the watch.
    const char* verdicts[] = {"ok", "actual", "skip", "actual"};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i + 1);
        const Json& labels = uploads[i].labels;
        EXPECT_EQ(labels["userVerdict"], verdicts[i]);
        const int64_t reps = labels["reps"].get<int64_t>();
        EXPECT_EQ(labels["userActualReps"], i == 1 ? reps + 1 : i == 3 ? reps : 0);
    }
    EXPECT_NE(text.find("host: review of set 3: dismissed"), std::string::npos) << text;
    EXPECT_LT(text.find("host: review of set 4 left to time out"), text.find("watch  user confirms set 4"));
    host.reset();
    OrvexLogger::setSink(nullptr);
}
