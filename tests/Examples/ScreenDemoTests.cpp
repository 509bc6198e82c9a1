// The workout on the built-in screen, presented by the host through the facade and read only as
// the screen shows it: with the earbuds the kit counts the wearer's generated head motion, with
// the watch the watch's user starts the set on the watch, as the screen's hint says, and the
// watch's detector counts; the host dismisses the screen when it asks.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "OrvexCore/Core/OrvexLogger.hpp"
#include "Platform/Runtime/TestEnvironment.hpp"
#include "examples/ScreenDemo.hpp"
#include "support/CapturedOutput.hpp"

namespace {

using orvex::testing::textOf;

using namespace orvex;

TEST(ScreenDemoTest, EachDeviceRunsOnThePresentedScreenToItsEnd) {
    struct Case {
        DeviceType device;
        std::vector<const char*> inOrder;
    };
    const Case cases[] = {
        {DeviceType::airpods,
         {"host: presents the workout screen (full screen)", "host: taps \"Start Workout\"",
          "screen: Squat Lifting Watch AirPods 0/5 Reps 0/2 Sets", "screen: Squat Lifting Watch AirPods 2/5 Reps",
          "host: taps \"Pause\"", "screen: Squat Paused", "screen: Squat Rest Time Watch AirPods 5/5 Reps 1/2 Sets",
          "screen: Squat Completed! Watch AirPods 5/5 Reps 2/2 Sets", "host: the screen is dismissed"}},
        {DeviceType::watch,
         {"host: presents the workout screen (full screen)", "watch  user taps Start",
          "screen: Squat Lifting Watch AirPods 0/5 Reps 0/2 Sets",
          "screen: Squat Completed! Watch AirPods 5/5 Reps 2/2 Sets", "host: the screen is dismissed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device == DeviceType::watch ? "watch" : "AirPods");
        TestEnvironment env;
        OrvexLogger::setSink([](const std::string&) {});
        std::FILE* out = std::tmpfile();
        ASSERT_NE(out, nullptr);
        const WorkoutConfig config(WorkoutType::squat, 2, 5, 3, 3, true, c.device);
        const int status = demo::runScreenDemo({config, std::nullopt, false, false, std::nullopt}, env.scheduler(), out);
        OrvexLogger::setSink(nullptr);
        const std::string text = textOf(out);
        std::fclose(out);
        ASSERT_EQ(status, 0) << text;
        EXPECT_EQ(orvex::testing::firstMissingInOrder(text, c.inOrder), "") << text;
        EXPECT_NE(text.find("set 2: counted 5 of 5"), std::string::npos) << text;
        EXPECT_NE(text.find("\"totalRepsCompleted\": 10"), std::string::npos) << text;
    }
}

}  // namespace
