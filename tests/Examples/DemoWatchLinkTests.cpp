// The demo's watch workout over the phone-watch link: the configuration crosses and is
// applied on the watch, and under seeded faults the phone still applies each watch event once.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "OrvexConnectivity/Watch/WatchWorkoutSessionManager.hpp"
#include "Platform/Runtime/TestEnvironment.hpp"
#include "examples/DemoHost.hpp"

namespace {

using namespace orvex;

std::string textOf(std::FILE* file) {
    std::rewind(file);
    std::string text;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, file)) text.append(buffer, n);
    return text;
}

TEST(DemoWatchLinkTest, TheConfigurationCrossesAndEachEventIsAppliedOnceUnderFaults) {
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
        const WorkoutConfig config(WorkoutType::squat, 2, 6, 5, 3, true, DeviceType::watch);
        auto host = demo::DemoHost::create(config, out, false, demo::DemoMotion::simulated, demo::DemoApi::engine, c.faults);
        host->start();
        for (int step = 0; !host->isFinished() && step < 1000; ++step) env.advanceBy(0.5);
        ASSERT_TRUE(host->result());
        env.advanceBy(15.0);  // retries still in flight land, as the demo lets them
        host->printLinkSummary();
        const std::string text = textOf(out);
        const int64_t version = WatchWorkoutSessionManager::shared()->configVersion();
        EXPECT_NE(text.find("  watch: applied config v" + std::to_string(version) + " squat 2x6"), std::string::npos);
        EXPECT_NE(text.find("  phone: watch ready"), std::string::npos);
        EXPECT_EQ(host->result()->totalRepsCompleted, 12);
        if (c.faults) {
            EXPECT_NE(text.find("link faults: message drop x"), std::string::npos) << text;
            EXPECT_NE(text.find("link: watch sent 12 watchRepDetected, phone applied 12"), std::string::npos) << text;
            EXPECT_NE(text.find("link: watch sent 1 lifting, phone applied 1"), std::string::npos) << text;
        }
        host.reset();
        std::fclose(out);
    }
}

}  // namespace
