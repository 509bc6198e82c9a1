// The example host driving its workout through the workout object: the same sets and totals as
// with the host as the engine's delegate, and the published rest countdown in its lines.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "OrvexCore/Model/OrvexLogger.hpp"
#include "Platform/Runtime/TestEnvironment.hpp"
#include "examples/DemoHost.hpp"
#include "examples/DemoOptions.hpp"

using namespace orvex;

namespace {

struct DemoRun {
    std::optional<WorkoutResult> result;
    std::string story;
};

DemoRun runDemo(const WorkoutConfig& config, bool script, demo::DemoMotion motion, demo::DemoApi api) {
    TestEnvironment env;
    OrvexLogger::setSink([](const std::string&) {});  // the engine's own warnings
    std::FILE* out = std::tmpfile();
    EXPECT_NE(out, nullptr);
    DemoRun run;
    {
        auto host = demo::DemoHost::create(config, out, script, motion, api);
        host->start();
        for (int step = 0; !host->isFinished() && step < 1000; ++step) env.advanceBy(0.5);
        run.result = host->result();
    }
    OrvexLogger::setSink(nullptr);
    std::fflush(out);
    std::rewind(out);
    for (int c; (c = std::fgetc(out)) != EOF;) run.story += static_cast<char>(c);
    std::fclose(out);
    return run;
}

TEST(DemoWorkoutApiTest, CountsTheSameAsTheEngineDelegateAndShowsThePublishedRest) {
    struct Case {
        const char* name;
        DeviceType device;
        demo::DemoMotion motion;
        bool script, autoReLift;
    };
    const Case cases[] = {
        {"earbuds, generated motion, script", DeviceType::airpods, demo::DemoMotion::generated, true, true},
        {"earbuds, simulated repetitions, Start Set", DeviceType::airpods, demo::DemoMotion::simulated, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WorkoutConfig config(WorkoutType::squat, 3, 8, 8, 2, c.autoReLift, c.device);
        const DemoRun engine = runDemo(config, c.script, c.motion, demo::DemoApi::engine);
        const DemoRun object = runDemo(config, c.script, c.motion, demo::DemoApi::workout);
        ASSERT_TRUE(engine.result);
        ASSERT_TRUE(object.result);
        EXPECT_EQ(object.result->sets, engine.result->sets);
        EXPECT_EQ(object.result->totalRepsCompleted, engine.result->totalRepsCompleted);
        EXPECT_EQ(object.result->status, engine.result->status);

        // The script's taps went through the object's commands.
        for (const char* tap : {"host: pause", "host: resume", "host: one repetition more", "host: rest 15 s longer"}) {
            EXPECT_NE(object.story.find(tap), std::string::npos) << tap;
        }
        if (!c.autoReLift) {
            EXPECT_NE(object.story.find("host: Start Set"), std::string::npos);
        }
        EXPECT_NE(object.story.find("set 2/3  reps 0/8  resting(remaining: 8, total: 8)  rest 8/8s"), std::string::npos);
        EXPECT_NE(object.story.find("rest 1/8s"), std::string::npos);
        EXPECT_EQ(engine.story.find("/8s"), std::string::npos);  // the engine delegate's story is unchanged

        EXPECT_EQ(object.story.find("workoutEnded"), std::string::npos);
    }
}

TEST(DemoWorkoutApiTest, ApiOptionChoosesTheWayTheHostDrivesTheWorkout) {
    struct Case {
        std::vector<std::string> args;
        std::optional<demo::DemoApi> api;  // none: refused
    };
    const Case cases[] = {
        {{}, demo::DemoApi::engine},
        {{"--api", "engine"}, demo::DemoApi::engine},
        {{"--api", "workout", "--device", "watch"}, demo::DemoApi::workout},
        {{"--api", "object"}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto parsed = demo::parseOptions(c.args);
        if (!c.api) {
            EXPECT_FALSE(parsed.options);
            EXPECT_EQ(parsed.error, R"(--api takes engine or workout, not "object")");
            continue;
        }
        ASSERT_TRUE(parsed.options) << parsed.error;
        const auto resolved = demo::resolveSetup(*parsed.options);
        ASSERT_TRUE(resolved.setup) << resolved.error;
        EXPECT_EQ(resolved.setup->api, *c.api);
    }
    EXPECT_NE(demo::usageText().find("--api NAME"), std::string::npos);
}

}  // namespace
