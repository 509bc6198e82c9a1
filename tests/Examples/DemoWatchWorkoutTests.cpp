// The demo's phone+watch workout on the screen the host presents through the facade, the real
// watch side run by the simulated watch app over the link. The watch's detector counts every
// set from generated wrist motion, the user's pause and early end reach the phone, the dump
// shows the screen at each change of its status, and each set's file reaches the backend with
// its index, also over a faulty link.

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "OrvexConnectivity/Watch/WatchWorkoutSessionManager.hpp"
#include "OrvexCore/Model/OrvexLogger.hpp"
#include "Platform/Foundation/Json.hpp"
#include "Platform/Runtime/TestEnvironment.hpp"
#include "examples/DemoReporting.hpp"
#include "examples/ScreenDemo.hpp"
#include "support/CapturedOutput.hpp"

namespace {

using orvex::testing::textOf;

using namespace orvex;

size_t occurrences(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

TEST(DemoWatchWorkoutTest, TheWatchCountsEverySetAndEachFileArrivesAlsoOverAFaultyLink) {
    struct Case {
        const char* name;
        std::optional<LinkFaultPlan> faults;
    };
    const auto plan = LinkFaultPlan::parse(
        "seed=11,message.drop=0.25,message.replyLost=0.25,message.duplicate=0.2,userInfo.duplicate=0.3,"
        "messageData.drop=0.2");
    ASSERT_TRUE(plan);
    for (const Case& c : {Case{"clean link", std::nullopt}, Case{"faulty link", plan}}) {
        SCOPED_TRACE(c.name);
        TestEnvironment env;
        OrvexLogger::setSink([](const std::string&) {});
        std::FILE* out = std::tmpfile();
        ASSERT_NE(out, nullptr);
        std::string error;
        auto reporting = demo::DemoReporting::prepare(
            {"local", env.documentsDirectory().string(), std::nullopt, std::nullopt, true, false}, out, error);
        ASSERT_TRUE(reporting) << error;
        reporting->initialize();
        // A 5 s rest: the first set's 12 s file window still runs while the second set is lifted.
        const WorkoutConfig config(WorkoutType::squat, 3, 6, 5, 3, true, DeviceType::watch);
        const int status = demo::runScreenDemo({config, std::nullopt, true, true, c.faults}, env.scheduler(), out);
        env.advanceBy(15.0);  // the last set's window
        OrvexLogger::setSink(nullptr);
        const std::string text = textOf(out);
        std::fclose(out);
        ASSERT_EQ(status, 0) << text;

        for (const char* counted : {"set 1: counted 6 of 6", "set 2: counted 4 of 6", "set 3: counted 6 of 6"}) {
            EXPECT_NE(text.find(counted), std::string::npos) << counted << "\n" << text;
        }
        EXPECT_EQ(WatchWorkoutSessionManager::shared()->workoutState.get(), WorkoutState::completed());
        // The watch user's taps, in order, and what the screen showed of them.
        size_t at = 0;
        for (const char* line : {"watch  user taps Start", "watch  user taps Pause at 3", "screen: Squat Paused",
                                 "watch  user taps Resume", "watch  user taps End Set at 4",
                                 "watch  review of set 2 shows 4 reps", "screen: Squat Completed!",
                                 "host: taps \"Close\"", "host: the screen is dismissed"}) {
            const size_t found = text.find(line, at);
            ASSERT_NE(found, std::string::npos) << line << "\n" << text;
            at = found;
        }
        // The dump at each status the screen entered: at least ready, lifting, paused, rest, completed.
        EXPECT_GE(occurrences(text, "\nZStack "), 5u);
        // One file per set, each with its own index.
        std::set<int64_t> indices;
        for (const auto& set : reporting->receivedSets()) indices.insert(set.labels.value("setIndex", int64_t{0}));
        EXPECT_EQ(indices, (std::set<int64_t>{1, 2, 3})) << text;
        EXPECT_EQ(reporting->receivedSets().size(), 3u);
        EXPECT_EQ(text.find("link faults: ") != std::string::npos, c.faults.has_value());
    }
}

}  // namespace
