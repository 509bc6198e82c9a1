/*
 * Pins down the JSON messages a workout hands to its delegate: their order, their keys and whether
 * each number goes out as an integer or a float. Two tests play a watch workout on the virtual
 * clock and compare the recorded messages with literal text, taking timestamps from the clock just
 * before the repetitions that end a set. The last test needs no engine and calls the static event
 * builders directly with fixed values.
 */
#include "EngineTestSupport.hpp"

#include "Platform/Foundation/NumberFormat.hpp"

using namespace orvex;
using namespace orvex::enginetest;

namespace {

// Comparing text instead of Json values makes the key order and the form of a number part of the
// check: 4.0 and 4 differ here.
std::vector<std::string> dumped(const std::vector<Json>& messages) {
    std::vector<std::string> out;
    for (const auto& m : messages) out.push_back(json::dump(m));
    return out;
}

}  // namespace

TEST_F(EngineTest, WatchWorkoutSendsItsEventsInOrder) {
    readyWatch();
    // Two sets of one repetition with a 4 s rest, so a single rep() ends each set and the rest
    // between them is run through once.
    auto engine = makeEngine(makeConfig(DeviceType::watch, 2, 1, 4, 3));
    engine->startWorkout();
    env.runUntilIdle();
    // The repetition follows with the clock unmoved, so this is also the instant at which the rest
    // starts.
    const Date restStart = env.now();
    rep(*engine);
    // Exactly the length of the rest: it ends and set 2 becomes active, so the next repetition is
    // reported with inSet 2.
    env.advanceBy(4.0);
    rep(*engine);
    env.runUntilIdle();

    // Formatted apart from the message, since the expected text needs the same digits that the
    // JSON dump writes for a double.
    const std::string start = formatDouble(restStart.timeIntervalSince1970());
    EXPECT_EQ(dumped(delegate->messages),
              (std::vector<std::string>{
                  R"({"event":"repCompleted","rep":1,"inSet":1})",
                  R"({"event":"setCompleted","set":1})",
                  R"({"event":"finished"})",
                  R"({"event":"restTimerStarted","startTimestamp":)" + start + R"(,"duration":4.0,"autoStartLift":true})",
                  R"({"event":"restTimerCompleted"})",
                  R"({"event":"start"})",
                  R"({"event":"repCompleted","rep":1,"inSet":2})",
                  R"({"event":"setCompleted","set":2})",
                  R"({"event":"finished"})",
              }));
    // Index 3 is restTimerStarted, after the three messages of the first set. Its duration was
    // configured as a whole 4 but has to leave as a float, while repetition numbers stay integers.
    const Json& rest = delegate->messages[3];
    EXPECT_TRUE(rest["startTimestamp"].is_number_float());
    EXPECT_TRUE(rest["duration"].is_number_float());
    EXPECT_TRUE(delegate->messages[0]["rep"].is_number_integer());

    // The notices of one repetition keep their posting order.
    const auto firstRep = delegate->only({"rep ", "message", "setCompleted", "restStarted", "session resting"});
    // The filter also picks up notices from the rest's end and the second set, so the comparison
    // stops after the seven that the first repetition causes.
    EXPECT_EQ(std::vector<std::string>(firstRep.begin(), firstRep.begin() + 7),
              (std::vector<std::string>{"rep 1 set 1", "message repCompleted", "setCompleted 1", "message setCompleted",
                                        "message finished", "message restTimerStarted", "restStarted 4"}));
}

TEST_F(EngineTest, WatchReviewEventsCarryTheCapturedValues) {
    readyWatch();
    auto engine = makeEngine(makeConfig(DeviceType::watch, 2, 2, 20, 0, false),
                             std::make_shared<FakeDataCollection>(true, true));
    engine->startWorkout();
    env.runUntilIdle();
    // The review deadline is counted from the end of the set and equals the rest length, here 20 s
    // after this instant.
    const Date end = env.now();
    rep(*engine, 2);
    env.runUntilIdle();
    ASSERT_GE(delegate->messages.size(), 5u);  // two repCompleted first
    // Messages 0 and 1 are the two repetitions. The review request comes next, ahead of
    // setCompleted at index 3.
    EXPECT_EQ(json::dump(delegate->messages[2]),
              R"({"event":"reviewRequested","setIndex":1,"liveRepCount":2,"deadlineEpoch":)" +
                  formatDouble((end + 20.0).timeIntervalSince1970()) + "}");
    EXPECT_TRUE(delegate->messages[2]["deadlineEpoch"].is_number_float());
    EXPECT_EQ(delegate->messages[3]["event"], "setCompleted");

    dc->resolveVerdict(1, UserVerdict::ok());
    env.runUntilIdle();
    EXPECT_EQ(json::dump(delegate->messages.back()), R"({"event":"reviewResolved","setIndex":1,"isFinal":false})");
    EXPECT_EQ(delegate->only({"reviewResolved", "message reviewResolved"}),
              (std::vector<std::string>{"reviewResolved 1", "message reviewResolved"}));

    delegate->messages.clear();
    // The skip sends this one message and no restTimerSkipped. The list is emptied first because
    // it still holds the set and review messages.
    engine->skipRest(false);
    env.runUntilIdle();
    EXPECT_EQ(dumped(delegate->messages), (std::vector<std::string>{R"({"event":"startCountdownAfterSkip"})"}));
}

TEST(WorkoutEngineEvents, DictionariesOfTheLaterOperations) {
    // A quarter of a second is exact in binary, so the timestamp prints as written, without
    // trailing digits.
    const Date t(1767225600.25);
    EXPECT_EQ(json::dump(WorkoutEngineEvents::repSet(3, 2, 10, 4)),
              R"({"event":"repSet","repSet":{"rep":3,"set":2,"maxRep":10,"maxSet":4}})");
    EXPECT_EQ(json::dump(WorkoutEngineEvents::restTimerPaused(t, 12.3)),
              R"({"event":"restTimerPaused","pauseTimestamp":1767225600.25,"remainingTime":12.3})");
    // A whole remaining time keeps its ".0", whereas the rest durations and extensions below are
    // integers and print without one.
    EXPECT_EQ(json::dump(WorkoutEngineEvents::restTimerResumed(t, 12.0)),
              R"({"event":"restTimerResumed","resumeTimestamp":1767225600.25,"remainingTime":12.0})");
    EXPECT_EQ(json::dump(WorkoutEngineEvents::restDurationUpdated(45, t)),
              R"({"event":"restDurationUpdated","newDuration":45,"timestamp":1767225600.25})");
    // A negative amount shortens the rest and goes out with its sign.
    EXPECT_EQ(json::dump(WorkoutEngineEvents::restExtended(-10, 36, t)),
              R"({"event":"restExtended","extensionAmount":-10,"newRemaining":36,"timestamp":1767225600.25})");
    // These three events carry nothing but their name. The last branch of the choice below takes
    // whatever is not matched before it, so a name added here needs its own branch.
    for (const char* name : {"restTimerSkipped", "pauseLift", "resumeLift"}) {
        Json expected = Json::object();
        expected["event"] = name;
        const Json actual = std::string(name) == "restTimerSkipped" ? WorkoutEngineEvents::restTimerSkipped()
                            : std::string(name) == "pauseLift"      ? WorkoutEngineEvents::pauseLift()
                                                                    : WorkoutEngineEvents::resumeLift();
        EXPECT_EQ(actual, expected);
    }
}
