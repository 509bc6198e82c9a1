// The workout on the built-in screen with the watch, presented by the host through the facade:
// the watch's user starts the set on the watch, as the screen's hint says, the watch's detector
// counts every set to its end, and the host dismisses the screen when it asks.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "Platform/Runtime/TestEnvironment.hpp"
#include "examples/ScreenDemo.hpp"
#include "support/CapturedOutput.hpp"

namespace {

using orvex::testing::textOf;

using namespace orvex;

TEST(ScreenDemoTest, AWatchWorkoutStartsOnTheWatchAndFinishes) {
    TestEnvironment env;
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    const WorkoutConfig config(WorkoutType::squat, 2, 5, 3, 3, true, DeviceType::watch);
    const int status = demo::runScreenDemo({config, std::nullopt}, env.scheduler(), out);
    const std::string text = textOf(out);
    std::fclose(out);
    ASSERT_EQ(status, 0) << text;
    const size_t tapped = text.find("watch  user taps Start");
    ASSERT_NE(tapped, std::string::npos) << text;
    EXPECT_LT(tapped, text.find("screen: Squat Lifting Watch AirPods 0/5 Reps 0/2 Sets"));
    EXPECT_LT(text.find("host: presents the workout screen (full screen)"), tapped);
    const size_t completed = text.find("screen: Squat Completed! Watch AirPods 5/5 Reps 2/2 Sets");
    ASSERT_NE(completed, std::string::npos) << text;
    EXPECT_LT(completed, text.find("host: the screen is dismissed"));
    EXPECT_NE(text.find("\"totalRepsCompleted\": 10"), std::string::npos) << text;
}

}  // namespace
