/*
 * Checks the handlers that turn a watch's set events into phone actions: a review verdict becomes
 * a data-collection record, a reported exercise is compared with the engine's, and rep counts and
 * early set ends are meant for the engine. The handlers are plain callables built by
 * WatchSetEventHandlers and are called here directly. The tests judge them by log lines and by
 * what WatchEnd collects at the far end of the link, so the clock is run before the results are
 * read.
 */
#include <gtest/gtest.h>

#include "OrvexConnectivity/Phone/WatchSetEventHandlers.hpp"
#include "Platform/Link/LinkPair.hpp"
#include "UI/ViewModelTestSupport.hpp"

using namespace orvex;
using namespace orvex::enginetest;

namespace {

// What reaches the watch's end of the link.
class WatchEnd : public WatchSessionDelegate {
public:
    std::vector<std::string> got;
    void sessionDidReceiveMessage(WatchSession&, const Json& m) override { got.push_back(json::dump(m)); }
    void sessionDidReceiveMessageReplyHandler(WatchSession&, const Json& m, LinkReplyHandler) override {
        got.push_back(json::dump(m));
    }
};

class WatchSetEventsTest : public EngineTest {
protected:
    // The watch side has its delegate and is activated before the phone manager is created. The
    // one second that follows lets the link settle, so a test starts with a working connection.
    WatchSetEventsTest() {
        OrvexLogger::setLogLevel(OrvexLogLevel::verbose);
        auto watch = WatchSession::watchDefaultSession();
        watch->setDelegate(watchEnd);
        watch->activate();
        WatchSession::defaultSession()->simulateReadyWatch();
        PhoneConnectivityManager::shared();
        env.advanceBy(1.0);
    }
    // The level is static state and would carry over into later tests if it stayed verbose.
    ~WatchSetEventsTest() override { OrvexLogger::setLogLevel(OrvexLogLevel::standard); }

    std::shared_ptr<WatchEnd> watchEnd = std::make_shared<WatchEnd>();
};

}  // namespace

TEST_F(WatchSetEventsTest, ReviewsAreRecordedForKnownTokensOnly) {
    struct Case {
        const char* token;
        std::optional<int64_t> reps;
        const char* recorded;  // the data-collection line, or null when nothing is recorded
    };
    // A missing count is recorded as zero, so "actual" without reps gives actual0, while
    // "dismissed" drops its 4 and gives skip.
    const Case cases[] = {
        {"actual", 7, "DataCollection: recordSetReview set 2 = actual7"},
        {"actual", std::nullopt, "DataCollection: recordSetReview set 2 = actual0"},
        {"dismissed", 4, "DataCollection: recordSetReview set 2 = skip"},
        {"ok", 4, nullptr},
    };
    auto review = WatchSetEventHandlers::reviewVerdict();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.token) + (c.reps ? std::to_string(*c.reps) : "-"));
        logLines.clear();
        review(2, c.token, c.reps);
        env.runUntilIdle();
        if (c.recorded) {
            EXPECT_TRUE(logged(c.recorded));
        } else {
            EXPECT_FALSE(logged("recordSetReview"));
            EXPECT_TRUE(logged("Unknown watch review verdict token: ok"));
        }
    }
}

TEST_F(WatchSetEventsTest, TheWatchIsCorrectedWhenItReportsAnotherExerciseAndEngineEventsNeedTheEngine) {
    auto engine = WorkoutEngine::create(makeConfig(DeviceType::watch, 2, 3, 5, 3));
    auto report = WatchSetEventHandlers::typeReport(engine);
    report("squat");
    env.advanceBy(1.0);
    EXPECT_FALSE(logged("Watch reported workoutType"));
    EXPECT_TRUE(watchEnd->got.empty());

    report("deadlift");
    env.advanceBy(1.0);
    EXPECT_TRUE(logged("⚠️ Watch reported workoutType=deadlift but phone has squat — pushing correction"));
    ASSERT_EQ(watchEnd->got.size(), 1u);
    EXPECT_NE(watchEnd->got[0].find(R"("event":"correctWorkoutType","workoutType":"squat")"), std::string::npos);

    // Once the engine is gone the events are only logged.
    auto count = WatchSetEventHandlers::repDetected(engine);
    // The handlers do not keep the engine alive. With this reference gone, the second deadlift
    // report has no squat to compare with, so got stays at one message.
    engine.reset();
    report("deadlift");
    count(2);
    WatchSetEventHandlers::endSetEarly(std::weak_ptr<WorkoutEngine>())();
    env.advanceBy(1.0);
    EXPECT_EQ(watchEnd->got.size(), 1u);
    EXPECT_TRUE(logged("🎯 iPhone received watch detector rep count=2"));
    EXPECT_TRUE(logged("🛑 iPhone received watch end-set-early"));
}
