// The example host's reporting: a workout run against the backend started in the process
// arrives there as the chosen mode says, and the printout hides the key.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "OrvexCore/Model/OrvexLogger.hpp"
#include "Platform/Foundation/Json.hpp"
#include "Platform/Runtime/TestEnvironment.hpp"
#include "examples/DemoHost.hpp"
#include "examples/DemoReporting.hpp"
#include "support/CapturedOutput.hpp"

using namespace orvex;

namespace {

using orvex::testing::textOf;

}  // namespace

TEST(DemoReportingTest, TheLocalBackendReceivesWhatTheModeSays) {
    struct Case {
        // Without a value the reporting uses its default, for which the first case expects the
        // workout itself to be posted.
        std::optional<UsageReporting> mode;
        std::optional<std::string> key;
        std::string received;  // the line after "backend received"
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, "POST submitSDKWorkout X-API-Key: *** "},
        {UsageReporting::aggregate, "demo-key-31337", R"(POST submitSDKUsage X-API-Key: *** {"counts":{"squat":1}})"},
        {UsageReporting::none, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode ? std::string(rawValue(*c.mode)) : "default");
        TestEnvironment env;
        OrvexLogger::setSink([](const std::string&) {});
        std::FILE* out = std::tmpfile();
        ASSERT_NE(out, nullptr);
        std::string error;
        // Only the first four fields are given here; those for collection and the feedback sheet
        // keep their defaults.
        auto reporting = demo::DemoReporting::prepare({"local", env.documentsDirectory().string(), c.mode, c.key}, out, error);
        ASSERT_TRUE(reporting) << error;
        reporting->initialize();
        auto host = demo::DemoHost::create(WorkoutConfig(WorkoutType::squat, 1, 2, 3, 0, true, DeviceType::airpods), out,
                                           false, demo::DemoMotion::simulated);
        host->start();
        // At most 200 steps of half a second, so 100 virtual seconds in all. The 15 seconds after
        // the loop leave time for what is sent once the workout has ended.
        for (int step = 0; !host->isFinished() && step < 200; ++step) env.advanceBy(0.5);
        env.advanceBy(15.0);
        ASSERT_TRUE(host->result());
        // One workout was run, so the number of requests the mode calls for is asked with 1.
        EXPECT_EQ(reporting->receivedRequests(), reporting->expectedRequests(1));
        reporting->printReceived();
        const std::string text = textOf(out);
        std::fclose(out);
        OrvexLogger::setSink(nullptr);

        const size_t at = text.find("backend received ");
        ASSERT_NE(at, std::string::npos) << text;
        // next is the start of the line after the heading. When no complete line follows, end is
        // npos and received stays empty.
        const size_t next = text.find('\n', at) + 1;
        const size_t end = text.find('\n', next);
        const std::string received = end == std::string::npos ? std::string() : text.substr(next, end - next);
        EXPECT_EQ(received.substr(0, c.received.size()), c.received) << text;
        if (c.key) {
            // The whole output is searched and not just the request line, so the key may not
            // appear in the host's own lines either.
            EXPECT_EQ(text.find(*c.key), std::string::npos);
        }
        if (!c.mode) {
            // What follows the expected prefix is the request body, and its workout has to read
            // back equal to the result the host holds.
            const Json body = json::parse(received.substr(c.received.size()));
            EXPECT_EQ(body["workout"].get<WorkoutResult>(), *host->result());
        }
    }
}

TEST(DemoReportingTest, WithoutAKeyNothingIsReported) {
    TestEnvironment env;
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    std::string error;
    auto reporting = demo::DemoReporting::prepare({"http://127.0.0.1:1", env.documentsDirectory().string(), std::nullopt,
                                                   std::nullopt},
                                                  out, error);
    // A missing key is no error for prepare: it still gives a reporting object, and the number of
    // requests expected for one workout is then 0. No workout is run here.
    ASSERT_TRUE(reporting);
    reporting->initialize();
    EXPECT_EQ(reporting->expectedRequests(1), 0u);
    const std::string text = textOf(out);
    std::fclose(out);
    EXPECT_NE(text.find("backend: http://127.0.0.1:1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("reporting: no API key (set ORVEX_API_KEY): nothing is reported"), std::string::npos) << text;
}
