// The example host as a host app on the facade's watch paths: the workout object the facade
// makes and wires to the watch, a workout started on the watch handed to the host, and the
// screen shown through the view modifier and its binding; each runs to its result, also over a
// faulty link.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "OrvexCore/Model/OrvexLogger.hpp"
#include "Platform/Foundation/Json.hpp"
#include "Platform/Runtime/TestEnvironment.hpp"
#include "examples/DemoHost.hpp"
#include "examples/PresenterDemo.hpp"
#include "examples/WatchStartDemo.hpp"
#include "support/CapturedOutput.hpp"

namespace {

using orvex::testing::textOf;

using namespace orvex;

using Runner = std::function<int(const WorkoutConfig&, const std::optional<LinkFaultPlan>&, VirtualScheduler&, std::FILE*)>;

TEST(HostAppPathTest, EachWatchPathRunsToItsResult) {
    const Runner watchStart = [](const WorkoutConfig& c, const std::optional<LinkFaultPlan>& p, VirtualScheduler& t,
                                 std::FILE* out) { return demo::runWatchStart({c, p}, t, out); };
    const Runner presenter = [](const WorkoutConfig& c, const std::optional<LinkFaultPlan>& p, VirtualScheduler& t,
                                std::FILE* out) { return demo::runPresenterDemo({c, p}, t, out); };
    const Runner workoutObject = [](const WorkoutConfig& c, const std::optional<LinkFaultPlan>& p, VirtualScheduler& t,
                                    std::FILE* out) {
        auto host = demo::DemoHost::create(c, out, true, demo::DemoMotion::simulated, demo::DemoApi::workout, p);
        host->start();
        for (int step = 0; !host->isFinished() && step < 1000; ++step) t.advanceBy(0.5);
        if (!host->result()) return 1;
        t.advanceBy(15.0);
        host->printLinkSummary();
        std::fprintf(out, "%s\n", Json(*host->result()).dump(2).c_str());
        return 0;
    };
    struct Case {
        const char* name;
        Runner run;
        const char* faults;                 // empty: a sound link
        std::vector<const char*> inOrder;  // lines that follow one another
        int64_t sets = 2;
        int64_t reps = 3;
        int64_t totalReps = 6;
    };
    const std::vector<const char*> handedOver{"watch  user taps Start",
                                              "host: the watch started a workout; the host takes it over",
                                              "phone  completed  set 2/2  reps 3/3"};
    const std::vector<const char*> bound{"host: isPresented is true", "watch  user taps Start",
                                         "host: the workout completed", "host: isPresented is false"};
    // The watch user's script: a pause in set 1, set 2 ended early at 2 and confirmed.
    const std::vector<const char*> wired{"watch  user taps Start", "watch  user taps Pause", "watch  user taps End Set at 2",
                                         "set 2/3  reps 2/4  set 2 done", "set 3/3  reps 4/4  completed",
                                         "host: finish (save: true)"};
    const Case cases[] = {
        {"workout object", workoutObject, "", wired, 3, 4, 10},
        {"workout object, lost messages and replies", workoutObject, "seed=7,message.drop=0.2,message.replyLost=0.3",
         wired, 3, 4, 10},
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
        const WorkoutConfig config(WorkoutType::squat, c.sets, c.reps, 5, 2, true, DeviceType::watch);
        const int status = c.run(config, plan, env.scheduler(), out);
        OrvexLogger::setSink(nullptr);
        const std::string text = textOf(out);
        std::fclose(out);
        ASSERT_EQ(status, 0) << text;
        EXPECT_EQ(orvex::testing::firstMissingInOrder(text, c.inOrder), "") << text;
        EXPECT_NE(text.find("\"totalRepsCompleted\": " + std::to_string(c.totalReps)), std::string::npos) << text;
        EXPECT_EQ(text.find("link faults:") != std::string::npos, plan.has_value()) << text;
    }
}

}  // namespace
