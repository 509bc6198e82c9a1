// The demo's phone+watch workout: the phone through the workout screen's view model, the real
// watch side run by the simulated watch app over the link. The watch's detector counts every
// set from generated wrist motion, the user's pause, early end and review answer reach the
// phone, and each set's file arrives with its index, also over a faulty link.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "OrvexConnectivity/Watch/WatchWorkoutSessionManager.hpp"
#include "Platform/Runtime/TestEnvironment.hpp"
#include "examples/ScreenHost.hpp"
#include "support/CapturedOutput.hpp"

namespace {

using orvex::testing::textOf;

using namespace orvex;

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
        std::FILE* out = std::tmpfile();
        ASSERT_NE(out, nullptr);
        // A 5 s rest: the first set's 12 s file window still runs while the second set is lifted.
        const WorkoutConfig config(WorkoutType::squat, 3, 6, 5, 3, true, DeviceType::watch);
        auto host = demo::ScreenHost::create(config, out, true, false, c.faults);
        host->start();
        for (int step = 0; !host->isFinished() && step < 1000; ++step) env.advanceBy(0.5);
        env.advanceBy(15.0);  // the last set's window
        ASSERT_TRUE(host->result()) << textOf(out);
        host->printLinkSummary();
        const std::string text = textOf(out);

        std::vector<int64_t> counted;
        for (const auto& set : host->result()->sets) counted.push_back(set.repsCompleted);
        EXPECT_EQ(counted, (std::vector<int64_t>{6, 4, 6})) << text;
        EXPECT_EQ(WatchWorkoutSessionManager::shared()->workoutState.get(), WorkoutState::completed());
        // The watch user's taps, in order.
        size_t at = 0;
        for (const char* line : {"watch  user taps Start", "watch  user taps Pause at 3", "watch  user taps Resume",
                                 "watch  user taps End Set at 4", "watch  user confirms set 2: 4 reps"}) {
            const size_t found = text.find(line, at);
            ASSERT_NE(found, std::string::npos) << line << "\n" << text;
            at = found;
        }
        // One file per set, each with its own index.
        EXPECT_EQ(host->filesReceived(), 3) << text;
        for (const char* file : {"phone  set 1 file: ", "phone  set 2 file: ", "phone  set 3 file: "}) {
            EXPECT_NE(text.find(file), std::string::npos) << file << "\n" << text;
        }
        if (c.faults) {
            EXPECT_NE(text.find("link faults: "), std::string::npos);
        }
        host.reset();
        std::fclose(out);
    }
}

}  // namespace
