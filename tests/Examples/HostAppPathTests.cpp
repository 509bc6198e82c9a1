// The example host as a host app on the facade's watch paths: a workout started on the watch is
// handed to the host, and the screen shown through the view modifier and its binding; each runs
// to its result, also over a faulty link.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "OrvexCore/Core/OrvexLogger.hpp"
#include "Platform/Runtime/TestEnvironment.hpp"
#include "examples/PresenterDemo.hpp"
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

using Runner = std::function<int(const WorkoutConfig&, const std::optional<LinkFaultPlan>&, VirtualScheduler&, std::FILE*)>;

TEST(HostAppPathTest, EachWatchPathRunsToItsResult) {
    const Runner watchStart = [](const WorkoutConfig& c, const std::optional<LinkFaultPlan>& p, VirtualScheduler& t,
                                 std::FILE* out) { return demo::runWatchStart({c, p}, t, out); };
    const Runner presenter = [](const WorkoutConfig& c, const std::optional<LinkFaultPlan>& p, VirtualScheduler& t,
                                std::FILE* out) { return demo::runPresenterDemo({c, p}, t, out); };
    struct Case {
        const char* name;
        Runner run;
        const char* faults;                 // empty: a sound link
        std::vector<const char*> inOrder;  // lines that follow one another
    };
    const std::vector<const char*> handedOver{"watch  user taps Start",
                                              "host: the watch started a workout; the host takes it over",
                                              "phone  completed  set 2/2  reps 3/3"};
    const std::vector<const char*> bound{"host: isPresented is true", "watch  user taps Start",
                                         "host: the workout completed", "host: isPresented is false"};
    const Case cases[] = {
        {"watch start", watchStart, "", handedOver},
        {"watch start, lost messages and replies", watchStart, "seed=7,message.drop=0.2,message.replyLost=0.3", handedOver},
        {"presenter", presenter, "", bound},
        {"presenter, lost and repeated messages", presenter, "seed=3,message.drop=0.3,message.duplicate=0.2", bound},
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
        const int status = c.run(config, plan, env.scheduler(), out);
        OrvexLogger::setSink(nullptr);
        const std::string text = textOf(out);
        std::fclose(out);
        ASSERT_EQ(status, 0) << text;
        size_t at = 0;
        for (const char* line : c.inOrder) {
            const size_t found = text.find(line, at);
            ASSERT_NE(found, std::string::npos) << line << "\n" << text;
            at = found;
        }
        EXPECT_NE(text.find("\"totalRepsCompleted\": 6"), std::string::npos) << text;
        EXPECT_EQ(text.find("link faults:") != std::string::npos, plan.has_value()) << text;
    }
}

}  // namespace
