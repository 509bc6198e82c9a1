// The workout on the built-in screen, presented by the host through the facade and read only as
// the screen shows it: with the earbuds the kit counts the wearer's generated head motion, with
// the watch the watch's user starts the set on the watch, as the screen's hint says, and the
// watch's detector counts; the host dismisses the screen when it asks.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "OrvexCore/Model/OrvexLogger.hpp"
#include "Platform/Runtime/TestEnvironment.hpp"
#include "examples/DemoOptions.hpp"
#include "examples/ScreenDemo.hpp"
#include "support/CapturedOutput.hpp"

namespace {

using orvex::testing::textOf;

using namespace orvex;

// Runs the demo on `env` with the kit's log silenced; its output in `text`.
int runDemo(const demo::ScreenDemoSetup& setup, TestEnvironment& env, std::string& text) {
    std::FILE* out = std::tmpfile();
    if (!out) {
        ADD_FAILURE() << "no temporary file for the demo's output";
        return -1;
    }
    OrvexLogger::setSink([](const std::string&) {});
    const int status = demo::runScreenDemo(setup, env.scheduler(), out);
    OrvexLogger::setSink(nullptr);
    text = textOf(out);
    std::fclose(out);
    return status;
}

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
        const WorkoutConfig config(WorkoutType::squat, 2, 5, 3, 3, true, c.device);
        std::string text;
        const int status = runDemo({config, std::nullopt, false, false, std::nullopt}, env, text);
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

// A folder name is part of the page's address as written: every byte that is not unreserved is
// escaped, so "#", "%", "?", blanks and newlines stay in the path.
TEST(ScreenDemoTest, PageAddressesEscapeTheFolderName) {
    EXPECT_EQ(demo::fileUrl("/tmp/a-b_c.d~e/01-ready.html"), "file:///tmp/a-b_c.d~e/01-ready.html");
    EXPECT_EQ(demo::fileUrl("/tmp/odd#%dir\nx y?z/01.html"), "file:///tmp/odd%23%25dir%0Ax%20y%3Fz/01.html");
    EXPECT_EQ(demo::fileUrl("/tmp/\xC3\xA9"), "file:///tmp/%C3%A9");
    const auto args = demo::screenshotArguments("/tmp/a#b/01.html", "/tmp/a#b/01.png", "/p", false);
    EXPECT_EQ(args.back(), "file:///tmp/a%23b/01.html");
}

class ScreenPagesTest : public ::testing::Test {
protected:
    // Runs the AirPods screen with its pages in `dir`; the status, and the output in `text`.
    int run(const std::string& dir, std::string& text) {
        const WorkoutConfig config(WorkoutType::squat, 1, 3, 3, 3, false, DeviceType::airpods);
        return runDemo({config, dir, false, false, std::nullopt}, env, text);
    }
    ~ScreenPagesTest() override { ::unsetenv("ORVEX_BROWSER"); }

    TestEnvironment env;
    const std::filesystem::path root = std::filesystem::temp_directory_path() /
                                       ("orvex-screens-" + std::to_string(::getpid()));
};

// A folder that cannot hold the pages is refused before the workout; pictures that fail are
// counted and make the run fail, and the summary claims only what was made.
TEST_F(ScreenPagesTest, TheSummarySaysWhatWasWrittenAndAFailureFailsTheRun) {
    std::filesystem::create_directories(root);
    const auto file = root / "a-file";
    std::FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    std::string text;
    EXPECT_EQ(run((file / "pages").string(), text), 2);
    EXPECT_EQ(text.find("host: presents"), std::string::npos) << text;

    ::setenv("ORVEX_BROWSER", "/bin/false", 1);
    const auto pages = root / "pages";
    EXPECT_EQ(run(pages.string(), text), 1) << text;
    size_t written = 0;
    for (const auto& entry : std::filesystem::directory_iterator(pages)) written += entry.path().extension() == ".html";
    ASSERT_GT(written, 0u);
    EXPECT_NE(text.find("screens: " + std::to_string(written) + " pages written in " + pages.string() + "; 0 of " +
                        std::to_string(written) + " pictured (/bin/false failed on " + std::to_string(written) + ")"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("pictured with"), std::string::npos);
    std::filesystem::remove_all(root);
}

// The watch screen's pages: every state the screen goes through in a watch workout (on the
// phone the watch workout has no countdown: the watch counts down itself).
TEST_F(ScreenPagesTest, AWatchWorkoutWritesEveryStateOfItsScreen) {
    ::setenv("ORVEX_BROWSER", (root / "no-such-browser").c_str(), 1);
    const WorkoutConfig config(WorkoutType::squat, 2, 5, 3, 3, false, DeviceType::watch);
    const auto pages = root / "watch";
    std::string text;
    const int status = runDemo({config, pages.string(), true, false, std::nullopt}, env, text);
    ASSERT_EQ(status, 0) << text;
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(pages)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"01-ready-watch.html", "02-watch-lifting.html", "03-watch-paused.html",
                                               "04-watch-resting.html", "05-watch-ready-to-lift.html",
                                               "06-completed.html"}));
    EXPECT_NE(text.find("screens: 6 pages written in " + pages.string() + "; no headless browser found"),
              std::string::npos)
        << text;
    std::filesystem::remove_all(root);
}

// A watch workout whose launch answer, start and lifting the link lost: the screen follows the
// workout the watch runs and the run ends with its result.
TEST(ScreenDemoTest, AWatchWorkoutWhoseStartTheLinkLostRunsToItsEnd) {
    for (const char* seed : {"12", "13", "30"}) {
        SCOPED_TRACE(seed);
        TestEnvironment env;
        const auto plan = LinkFaultPlan::parse(std::string("seed=") + seed +
                                               ",message.drop=0.8,messageData.drop=0.8,healthData.drop=0.8");
        ASSERT_TRUE(plan);
        const WorkoutConfig config(WorkoutType::squat, 3, 10, 30, 3, true, DeviceType::watch);
        std::string text;
        const int status = runDemo({config, std::nullopt, true, false, plan}, env, text);
        EXPECT_EQ(status, 0) << text;
        EXPECT_EQ(text.find("did not start the set"), std::string::npos) << text;
        EXPECT_NE(text.find("screen: Squat Completed!"), std::string::npos) << text;
    }
}

}  // namespace
