// The example host against the backend started in the process: the headless mode's watch host
// gets one workout of its recorded sets reported and, while collecting, one upload per set;
// the scripted user's review answers reach the uploads as the verdicts they stand for.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "OrvexCore/Core/OrvexLogger.hpp"
#include "OrvexCore/DataCollection/RawSetRecorder.hpp"
#include "Platform/Foundation/Json.hpp"
#include "Platform/Runtime/TestEnvironment.hpp"
#include "examples/DemoHost.hpp"
#include "examples/DemoOptions.hpp"
#include "examples/DemoReporting.hpp"
#include "examples/HeadlessDemo.hpp"

using namespace orvex;

namespace {

std::string contentOf(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
    return text;
}

// The JSON after `prefix` on each line that starts with it.
std::vector<Json> messages(const std::string& text, const std::string& prefix) {
    std::vector<Json> found;
    for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
        if (at > 0 && text[at - 1] != '\n') continue;
        const size_t start = at + prefix.size();
        found.push_back(json::parse(text.substr(start, text.find('\n', start) - start)));
    }
    return found;
}

std::vector<demo::DemoReporting::ReceivedSet> bySetIndex(std::vector<demo::DemoReporting::ReceivedSet> sets) {
    std::sort(sets.begin(), sets.end(), [](const auto& a, const auto& b) {
        return a.labels.value("setIndex", int64_t{0}) < b.labels.value("setIndex", int64_t{0});
    });
    return sets;
}

}  // namespace

TEST(HeadlessDemoTest, HeadlessIsAModeWord) {
    const auto parsed = demo::parseOptions({"headless", "--collect", "on", "--backend", "local"});
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_TRUE(parsed.options->headless);
    EXPECT_EQ(parsed.options->collect, true);
    EXPECT_NE(demo::usageText().find("\n  headless "), std::string::npos);
}

TEST(HeadlessDemoTest, TheKitReportsOneWorkoutOfTheRecordedSetsAndUploadsEachWhileCollecting) {
    for (const bool collect : {true, false}) {
        SCOPED_TRACE(collect ? "collecting" : "not collecting");
        TestEnvironment env;
        OrvexLogger::setSink([](const std::string&) {});
        std::FILE* out = std::tmpfile();
        ASSERT_NE(out, nullptr);
        std::string error;
        auto reporting = demo::DemoReporting::prepare(
            {"local", env.documentsDirectory().string(), std::nullopt, std::nullopt, collect, false}, out, error);
        ASSERT_TRUE(reporting) << error;
        reporting->initialize();
        demo::runHeadless({WorkoutType::squat, 3, 10, collect}, env.scheduler(), *reporting, out);
        OrvexLogger::setSink([](const std::string&) {});
        const std::string text = contentOf(out);
        std::fclose(out);

        // What the watch sent is what the kit recorded, reported and uploaded.
        const auto ended = messages(text, "watch -> headlessSetEnded ");
        ASSERT_EQ(ended.size(), 3u) << text;
        const auto reports = reporting->localBackend()->requests("submitSDKWorkout");
        ASSERT_EQ(reports.size(), 1u) << text;
        const auto result = json::parse(reports[0].body)["workout"].get<WorkoutResult>();
        EXPECT_EQ(result.deviceType, DeviceType::watch);
        EXPECT_EQ(result.workoutType, WorkoutType::squat);
        EXPECT_EQ(result.targetSets, 3);
        EXPECT_EQ(result.totalTargetReps, 30);
        ASSERT_EQ(result.sets.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(result.sets[i].setNumber, static_cast<int64_t>(i) + 1);
            EXPECT_EQ(result.sets[i].repsCompleted, ended[i]["reps"].get<int64_t>());
        }
        EXPECT_NE(text.find("the kit reported:\n"), std::string::npos);
        EXPECT_NE(text.find("kit: Headless: set 4 cancelled — nothing recorded"), std::string::npos) << text;
        EXPECT_NE(text.find("kit: Headless: workout bracket closed (workoutEnded) — 3 set(s)"), std::string::npos);

        const auto uploads = bySetIndex(reporting->receivedSets());
        ASSERT_EQ(uploads.size(), collect ? 3u : 0u) << text;
        for (size_t i = 0; i < uploads.size(); ++i) {
            const Json& labels = uploads[i].labels;
            EXPECT_EQ(labels["setIndex"], static_cast<int64_t>(i) + 1);
            EXPECT_EQ(labels["reps"], ended[i]["reps"]);
            EXPECT_EQ(labels["device"], "apple_watch");
            EXPECT_EQ(labels["userVerdict"], "skip");  // headless sets are never reviewed
            const std::string sent = "watch -> set " + std::to_string(i + 1) + " CSV (" +
                                     std::to_string(uploads[i].csv.size()) + " bytes, rest " +
                                     labels.value("restVerdict", std::string()) + ")";
            EXPECT_NE(text.find(sent), std::string::npos) << sent;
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
    const std::string text = contentOf(out);
    std::fclose(out);

    const auto uploads = bySetIndex(reporting->receivedSets());
    ASSERT_EQ(uploads.size(), 4u) << text;
    // Confirmed, corrected to one more, dismissed; the last one timed out.
    const char* verdicts[] = {"ok", "actual", "skip", "skip"};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i + 1);
        const Json& labels = uploads[i].labels;
        EXPECT_EQ(labels["userVerdict"], verdicts[i]);
        EXPECT_EQ(labels["userActualReps"], i == 1 ? labels["reps"].get<int64_t>() + 1 : 0);
    }
    EXPECT_NE(text.find("host: review of set 3: dismissed"), std::string::npos) << text;
    EXPECT_NE(text.find("host: review of set 4 left to time out"), std::string::npos);
    host.reset();
    OrvexLogger::setSink(nullptr);
}
