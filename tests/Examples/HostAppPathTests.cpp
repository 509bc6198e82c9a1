// The example host as a host app: a workout started on the watch is handed to the host, which
// runs it to its result, also over a faulty link.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "OrvexCore/Core/OrvexLogger.hpp"
#include "Platform/Runtime/TestEnvironment.hpp"
#include "examples/WatchStartDemo.hpp"

namespace {

using namespace orvex;

std::string textOf(std::FILE* file) {
    std::rewind(file);
    std::string text;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, file)) text.append(buffer, n);
    return text;
}

TEST(HostAppPathTest, AWorkoutStartedOnTheWatchIsHandedOverAndRunsToItsResult) {
    struct Case {
        const char* name;
        const char* faults;  // empty: a sound link
    };
    const Case cases[] = {
        {"sound link", ""},
        {"lost messages and replies", "seed=7,message.drop=0.2,message.replyLost=0.3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestEnvironment env;
        OrvexLogger::setSink([](const std::string&) {});
        std::FILE* out = std::tmpfile();
        ASSERT_NE(out, nullptr);
        std::optional<LinkFaultPlan> plan;
        if (*c.faults) plan = LinkFaultPlan::parse(c.faults);
        const WorkoutConfig config(WorkoutType::squat, 2, 3, 5, 2, true, DeviceType::watch);
        const int status = demo::runWatchStart({config, plan}, env.scheduler(), out);
        OrvexLogger::setSink(nullptr);
        const std::string text = textOf(out);
        std::fclose(out);
        ASSERT_EQ(status, 0) << text;
        const size_t tapped = text.find("watch  user taps Start");
        const size_t handed = text.find("host: the watch started a workout; the host takes it over");
        ASSERT_NE(tapped, std::string::npos) << text;
        ASSERT_NE(handed, std::string::npos) << text;
        EXPECT_LT(tapped, handed);
        EXPECT_LT(handed, text.find("phone  completed  set 2/2  reps 3/3"));
        EXPECT_NE(text.find("\"totalRepsCompleted\": 6"), std::string::npos) << text;
        EXPECT_EQ(text.find("link faults:") != std::string::npos, plan.has_value()) << text;
    }
}

}  // namespace
