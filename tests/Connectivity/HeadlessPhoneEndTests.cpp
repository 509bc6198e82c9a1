/*
 * Sends hand-built headless events and files from the watch's end of the link and checks what the
 * phone makes of them. A payload has two hurdles: missing, mistyped or out-of-range fields stop it
 * with a log line, and what gets through reaches the shared coordinator, which may still ignore
 * it. Events turned away at either point must stay out of phoneEvents, so the tests compare that
 * list with the log and with the coordinator's state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/DeviceTestLog.hpp"
#include "OrvexCore/HostAPI/HeadlessWorkoutCoordinator.hpp"
#include "Platform/Foundation/Files.hpp"
#include "Platform/Link/LinkSide.hpp"
#include "Simulation/SimulatedWatchPair.hpp"

namespace orvex {
namespace {

struct HeadlessPhoneEnd : ::testing::Test {
    TestEnvironment env;
    testing::LogCapture log;
    testing::SimulatedWatchPair pair{env};

    void send(const char* event, Json payload) { pair.watchLink()->sendSimpleEvent(event, std::move(payload)); }
};

TEST_F(HeadlessPhoneEnd, UnreadableEventsReachNeitherTheHostNorTheCoordinator) {
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    const Json ended{{"exercise", "squat"}, {"reps", 5}, {"targetReps", 5},
                     {"setIndex", 1},       {"duration", 20.0}, {"startedAt", 1767225600.0}};
    // Returns a changed copy of a valid payload, so that a case built with it is wrong in one
    // field only. A null value removes the key instead of storing null.
    auto with = [](Json base, const char* key, Json value) {
        if (value.is_null()) {
            base.erase(key);
        } else {
            base[key] = std::move(value);
        }
        return base;
    };
    const Json started{{"exercise", "squat"}, {"targetReps", 5}, {"goalMode", "fixed"},
                       {"goalLo", 5},         {"goalHi", 5},     {"setIndex", 1}};
    struct Case {
        const char* event;
        Json payload;
    };
    // 1.5e30 is a proper number but far beyond a 64-bit integer, and true must not pass for a
    // count of 1. NaN and infinity have the right type but no usable value.
    const std::vector<Case> cases{
        {"headlessSetStarted", with(started, "exercise", nullptr)},
        {"headlessSetStarted", with(started, "targetReps", "5")},
        {"headlessSetStarted", with(started, "setIndex", 1.5e30)},
        {"headlessRep", Json{{"count", true}, {"setIndex", 1}}},
        {"headlessSetEnded", with(ended, "duration", nan)},
        {"headlessSetEnded", with(ended, "startedAt", inf)},
        {"headlessSetEnded", with(ended, "reps", nullptr)},
        {"headlessSetCancelled", Json{{"setIndex", "1"}}},
    };
    for (const Case& c : cases) send(c.event, c.payload);
    pair.settle();
    EXPECT_EQ(pair.phoneEvents, std::vector<std::string>{});
    // The count equals the number of cases, so no event may be dropped without a trace.
    EXPECT_EQ(log.containing("🔴 DEBUG PHONE: Watch event headless"), cases.size());
    EXPECT_FALSE(HeadlessWorkoutCoordinator::shared()->isBracketOpen());

    // An exercise this build does not know still reaches the coordinator, which decides.
    send("headlessSetStarted", with(started, "exercise", "kettlebell_swing"));
    send("headlessSetEnded", with(ended, "exercise", "kettlebell_swing"));
    pair.settle();
    EXPECT_EQ(pair.phoneEvents, std::vector<std::string>{});
    // The bracket is open although the host heard nothing, which shows that an unknown exercise
    // passes the field checks that stopped the cases above.
    EXPECT_TRUE(HeadlessWorkoutCoordinator::shared()->isBracketOpen());
    EXPECT_EQ(log.containing("Headless: setEnded with unknown exercise 'kettlebell_swing' — ignoring"), 1u);
}

// The host hears what the coordinator records: a set index once (the first end stands), and
// no count, target or set index below zero.
TEST_F(HeadlessPhoneEnd, TheHostCountsTheSetsTheCoordinatorRecords) {
    auto ended = [](int64_t index, int64_t reps, int64_t target) {
        return Json{{"exercise", "squat"}, {"reps", reps},          {"targetReps", target},
                    {"setIndex", index},   {"duration", 20.0}, {"startedAt", 1767225600.0}};
    };
    send("headlessWorkoutStarted", Json::object());
    send("headlessSetEnded", ended(1, 5, 5));
    // A second end for set 1 with another rep count. If it replaced or followed the first, the
    // host would hear 7/5.
    send("headlessSetEnded", ended(1, 7, 5));
    send("headlessSetEnded", ended(2, 4, 5));
    // From here to the cancel, each of the six events carries one negative number, which gives the
    // six refusals counted below. The duplicate end for set 1 is not among them: it is well formed
    // and has a log line of its own.
    send("headlessSetStarted", Json{{"exercise", "squat"}, {"targetReps", -1}, {"setIndex", 3}});
    send("headlessRep", Json{{"count", -2}, {"setIndex", 3}});
    send("headlessSetEnded", ended(3, -3, 5));
    send("headlessSetEnded", ended(4, 5, -1));
    send("headlessSetEnded", ended(-5, 5, 5));
    send("headlessSetCancelled", Json{{"setIndex", -1}});
    pair.settle();
    EXPECT_EQ(HeadlessWorkoutCoordinator::shared()->recordedSets().size(), 2u);
    send("headlessWorkoutEnded", Json::object());
    pair.settle();
    EXPECT_EQ(pair.phoneEvents, (std::vector<std::string>{"headless workoutStarted", "headless setEnded 5/5 1",
                                                          "headless setEnded 4/5 2", "headless workoutEnded 2"}));
    EXPECT_EQ(log.containing("🔴 DEBUG PHONE: Watch event headless"), 6u);
    EXPECT_TRUE(log.has("Headless: set 1 already recorded — duplicate ignored"));
}

TEST_F(HeadlessPhoneEnd, AHeadlessFileWithUnreadableMetadataIsLoggedAndNotDelivered) {
    const auto dir = temporaryDirectory(LinkSide::watch);
    // The call yields something true only on failure, so ASSERT_FALSE checks for success.
    ASSERT_FALSE(Files::createDirectories(dir));
    const auto file = dir / "watch_headless_set_1_0badf00d.csv";
    // The text has 12 + 1 + 7 + 1 = 21 bytes, the size that the log line and the delivered event
    // both have to show.
    ASSERT_FALSE(Files::writeAtomically(file, std::string("timestamp,ax\n0.0,0.1\n")));
    // The same file is sent twice and only the type of setIndex differs, first the text "1" and
    // then the number 1. The metadata alone therefore decides which transfer is delivered.
    pair.watchLink()->session()->transferFile(
        file, Json{{"type", "watchSetCSV"}, {"headless", true}, {"setIndex", "1"}, {"reps", 5}, {"restVerdict", "quiet"},
                   {"restExtraReps", 0}, {"exercise", "squat"}});
    pair.watchLink()->session()->transferFile(
        file, Json{{"type", "watchSetCSV"}, {"headless", true}, {"setIndex", 1}, {"reps", 5}, {"restVerdict", "quiet"},
                   {"restExtraReps", 0}, {"exercise", "squat"}});
    pair.settle();
    EXPECT_EQ(log.containing("File from Watch with unusable metadata: "), 1u);
    EXPECT_EQ(log.containing("watch_headless_set_1_0badf00d.csv (21 bytes): "), 1u);
    EXPECT_EQ(pair.phoneEvents, std::vector<std::string>{"watchSetCSV 1 21B quiet 0 squat 5"});
}

}  // namespace
}  // namespace orvex
