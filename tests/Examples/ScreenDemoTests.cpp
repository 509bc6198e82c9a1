// The workout on the built-in screen, presented by the host through the facade and read only as
// the screen shows it: with the earbuds the kit counts the wearer's generated head motion, with
// the watch the watch's user starts the set on the watch, as the screen's hint says, and the
// watch's detector counts; the host dismisses the screen when it asks.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "OrvexCore/Core/OrvexLogger.hpp"
#include "Platform/Runtime/TestEnvironment.hpp"
#include "examples/DemoOptions.hpp"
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

// The pictured phone: its size from the command line, its safe area, the browser's window.
TEST(ScreenDemoTest, TheScreenSizeSetsThePagesAndTheBrowsersWindow) {
    const auto parsed = demo::parseOptions({"--screen-size", "375x667"});
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_EQ(parsed.options->screenSize, std::make_pair(int64_t{375}, int64_t{667}));
    for (const char* bad : {"375", "375x", "x667", "375x667x1", "-375x667", "375X667", "319x667", "375x1367", " 375x667"}) {
        SCOPED_TRACE(bad);
        const auto refused = demo::parseOptions({"--screen-size", bad});
        EXPECT_FALSE(refused.options);
        EXPECT_EQ(refused.error, std::string("--screen-size takes WIDTHxHEIGHT in points from 320x480 to 1024x1366, not \"") +
                                     bad + "\"");
    }
    EXPECT_NE(demo::usageText().find("  --screen-size WxH"), std::string::npos);

    struct Case {
        demo::ScreenSize size;
        double top, bottom;
    };
    for (const Case& c : {Case{{375, 667}, 20, 0}, Case{{390, 844}, 47, 34}, Case{{430, 932}, 59, 34}}) {
        SCOPED_TRACE(std::to_string(c.size.width) + "x" + std::to_string(c.size.height));
        const auto page = demo::pageOptions(c.size, "ready");
        EXPECT_EQ(page.width, static_cast<double>(c.size.width));
        EXPECT_EQ(page.height, static_cast<double>(c.size.height));
        EXPECT_EQ(page.safeTop, c.top);
        EXPECT_EQ(page.safeBottom, c.bottom);
        const auto args = demo::screenshotArguments("/p.html", "/p.png", "/profile", false, c.size);
        EXPECT_NE(std::find(args.begin(), args.end(),
                            "--window-size=" + std::to_string(c.size.width) + "," + std::to_string(c.size.height)),
                  args.end());
    }
}

}  // namespace
