/*
 * Drives the phone's side of the link against a simulated watch and checks what each call or
 * incoming event leaves behind. All tests but the last share one fixture: they call the phone
 * manager or send from the watch's end, let virtual time pass, and then read the results. Those
 * are completion outcomes, the pair's phoneEvents list, log lines and the state of either end.
 * Delivery runs on virtual time, so a check placed before the settle would still see the old
 * state. A fault is armed on a named carrier before the send it should hit.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/DeviceTestLog.hpp"
#include "OrvexConnectivity/Phone/ConfigVersionSource.hpp"
#include "OrvexConnectivity/Watch/LinkValues.hpp"
#include "OrvexCore/Status/WatchStatusManager.hpp"
#include "Platform/Devices/AppBundle.hpp"
#include "Platform/Devices/WatchDevice.hpp"
#include "Simulation/SimulatedWatchPair.hpp"

namespace orvex {
namespace {

using testing::LogCapture;
using testing::SimulatedWatchPair;

// Built afresh on each call, so a test can send one value and later compare the watch's copy with
// an equal one.
WorkoutConfig squat() { return WorkoutConfig(WorkoutType::squat, 3, 10, 45, 3, true, DeviceType::watch); }

// The order of the members matters: pair is constructed with env, so env has to come first, and it
// is destroyed after pair because C++ tears members down in reverse.
struct PhoneEnd : ::testing::Test {
    TestEnvironment env;
    LogCapture log;
    SimulatedWatchPair pair{env};
    std::vector<std::string> outcomes;

    // Gives a completion that appends one string per call, so the vector shows how often
    // completions ran as well as how they ended. The callback captures the fixture by pointer and
    // must not run after the test is over.
    PhoneConnectivityManager::Completion record() {
        return [this](const std::optional<PhoneLinkFailure>& failure) {
            EXPECT_EQ(QueueBackend::currentQueueId(), 0u);  // on the main queue
            if (!failure) {
                outcomes.push_back("ok");
            } else {
                // The prefix keeps the kind of failure in the string: an error with the expected
                // text but of the wrong kind still fails the comparison.
                outcomes.push_back(std::string(failure->isWatchLaunchError() ? "launch: " : "other: ") +
                                   failure->localizedDescription());
            }
        };
    }
};

// Follows one start from the call to the watch: the completion reports success, and the version
// the phone remembers, the version the watch holds and the configuration itself must agree.
TEST_F(PhoneEnd, StartingOnTheWatchPushesTheVersionedConfigurationAndWaitsForReady) {
    pair.phone()->startWorkoutOnWatch(squat(), record());
    pair.settle(1.0);
    EXPECT_EQ(outcomes, std::vector<std::string>{"ok"});
    const auto sent = pair.phone()->lastSentConfig();
    ASSERT_TRUE(sent);
    // The version is the clock in milliseconds at the time of the call. The settle above has since
    // moved the clock by 1.0 s, hence the 1000 taken off.
    EXPECT_EQ(sent->version, static_cast<int64_t>(env.now().timeIntervalSince1970() * 1000.0) - 1000);
    EXPECT_EQ(pair.watch()->configVersion(), sent->version);
    EXPECT_EQ(pair.watch()->config.get(), squat());
    EXPECT_TRUE(pair.watchLink()->hasPendingWorkout.get());
    const Json context = WatchSession::watchDefaultSession()->receivedApplicationContext();
    EXPECT_TRUE(link::readDouble(context, "timestamp"));
    EXPECT_TRUE(link::readData(context, "versionedConfig"));

    // Within one millisecond versions still grow; later ones follow the clock again.
    auto source = ConfigVersionSource::shared();
    // The last version given out was now - 1000, so the clock is ahead and the next one is now
    // itself. A second call in the same millisecond can't repeat it and gives now + 1. One second
    // later the clock reads now + 1000, which is past now + 1, so it is used again.
    const int64_t now = static_cast<int64_t>(env.now().timeIntervalSince1970() * 1000.0);
    EXPECT_EQ(source->nextVersion(), now);
    EXPECT_EQ(source->nextVersion(), now + 1);
    env.advanceBy(1.0);
    EXPECT_EQ(source->nextVersion(), now + 1000);
}

// Covers two kinds of failure: those known at the time of the call, which need no waiting, and the
// one that is known only when the ready wait runs out.
TEST_F(PhoneEnd, StartingFailsWithALaunchErrorAtOnceOrAfterTheReadyWait) {
    WatchSession::defaultSession()->setReachable(false);
    pair.phone()->startWorkoutOnWatch(squat(), record());
    // The session is still unreachable here, yet the second outcome names the missing app, so that
    // reason is reported ahead of reachability.
    WatchSession::defaultSession()->setWatchAppInstalled(false);
    pair.phone()->launchWatchApp(record());
    env.runUntilIdle();
    EXPECT_EQ(outcomes, (std::vector<std::string>{
                            "launch: " + WatchLaunchError{WatchLaunchError::Reason::watchNotReachable}.localizedDescription(),
                            "launch: " + WatchLaunchError{WatchLaunchError::Reason::watchAppNotInstalled}.localizedDescription()}));
    // A start refused at once must not leave a configuration behind as if it had been sent.
    EXPECT_FALSE(pair.phone()->lastSentConfig());

    // Reachable, but the watch never answers with "watchReady".
    outcomes.clear();
    WatchSession::defaultSession()->setWatchAppInstalled(true);
    WatchSession::defaultSession()->setReachable(true);
    // A probability of 1.0 drops each send on both carriers. An event goes out as a message first
    // and is queued as user info when that fails, so closing just one would let the ready event
    // through by the other.
    pair.link()->setFaultPlan([] {
        LinkFaultPlan plan;
        plan[LinkCarrier::message].drop = 1.0;
        plan[LinkCarrier::userInfo].drop = 1.0;
        return plan;
    }());
    pair.phone()->startWorkoutOnWatch(squat(), record());
    // Brackets the deadline: 0.1 s before it nothing may be reported, and the next 0.2 s end 0.1 s
    // after it, when exactly one failure is due.
    env.advanceBy(PhoneConnectivityManager::readyTimeout - 0.1);
    EXPECT_TRUE(outcomes.empty());
    env.advanceBy(0.2);
    EXPECT_EQ(outcomes, std::vector<std::string>{
                            "launch: " + WatchLaunchError{WatchLaunchError::Reason::noReadySignal}.localizedDescription()});
}

TEST_F(PhoneEnd, EveryWatchEventFeedsItsSlot) {
    struct Case {
        const char* event;
        Json payload;
        std::vector<std::string> slots;
    };
    // Each row is an event, its payload and the exact slot lines it may cause, in order. An empty
    // list means the event must not reach a slot. Field names and types are strict:
    // "pauseTimestamp" is not "pauseTimeStamp", and a count of 3.5 is not taken as 3. One event
    // can cause two lines, as when "workoutStarting" resets the workout before announcing the new
    // one.
    const std::vector<Case> cases{
        {"lifting", Json{{"workoutType", "deadlift"}}, {"type deadlift", "lifting"}},
        {"lifting", Json{{"workoutType", ""}}, {"lifting"}},
        {"paused", Json::object(), {"paused"}},
        {"pauseRestTimer", Json{{"pauseTimeStamp", 1767225601.5}}, {"pauseRestTimer 1767225601.5"}},
        {"resumeRestTimer", Json{{"resumeTimeStamp", 1767225602.0}}, {"resumeRestTimer 1767225602.0"}},
        {"pauseRestTimer", Json{{"pauseTimestamp", 1.0}}, {}},
        {"skipRest", Json::object(), {"skipRest"}},
        {"aboutToReLift", Json::object(), {"aboutToReLift"}},
        {"incrementRep", Json::object(), {"incrementRep"}},
        {"decrementRep", Json::object(), {"decrementRep"}},
        {"endSetEarly", Json::object(), {"endSetEarly"}},
        {"finishAndSave", Json::object(), {"finishAndSave"}},
        {"finishAndDiscard", Json::object(), {"finishAndDiscard"}},
        {"watchReady", Json::object(), {"watchReady"}},
        {"workoutStarting", Json{{"sessionMode", "sdk"}}, {"workoutReset", "workoutStarting"}},
        {"watchRepDetected", Json{{"count", 3}}, {"watchRepDetected 3"}},
        {"watchRepCountReset", Json{{"count", 2}, {"reason", "workoutTypeSwap"}}, {"watchRepCountReset 2"}},
        {"watchRepDetected", Json{{"count", 3.5}}, {}},
        {"reviewVerdict", Json{{"setIndex", 2}, {"verdict", "actual"}, {"reps", 7}}, {"reviewVerdict 2 actual 7"}},
        {"reviewVerdict", Json{{"setIndex", 2}, {"verdict", "dismissed"}}, {"reviewVerdict 2 dismissed"}},
        {"watchLog", Json{{"tag", "HK"}, {"msg", "hello"}}, {}},
        {"teleport", Json::object(), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.event) + " " + link::describe(c.payload));
        // Without this, lines from the row before would be counted against this one. The log is
        // left to grow, because the checks after the loop look for lines written by single rows.
        pair.phoneEvents.clear();
        pair.watchLink()->sendSimpleEvent(c.event, c.payload);
        pair.settle();
        EXPECT_EQ(pair.phoneEvents, c.slots);
    }
    EXPECT_TRUE(log.has("⌚ WATCH LOG [HK]: hello"));
    EXPECT_TRUE(log.has("🔴 DEBUG PHONE: Unknown event from Watch: teleport"));
    // The table has three rows with this event or its resume twin, but just the misspelled key may
    // be reported, so the count has to be exactly one.
    EXPECT_EQ(log.containing("🔴 DEBUG PHONE: Watch event pauseRestTimer missing fields"), 1u);
}

// Sends a whole headless workout before letting time run, so the expected list also checks that
// the events keep the order they were sent in.
TEST_F(PhoneEnd, HeadlessEventsReachTheSlotWithTheSetsCounted) {
    auto send = [&](const char* name, Json payload) { pair.watchLink()->sendSimpleEvent(name, std::move(payload)); };
    send("headlessWorkoutStarted", Json::object());
    send("headlessSetStarted", Json{{"exercise", "bicep_curl"}, {"targetReps", 8}, {"goalMode", "fixed"}, {"goalLo", 8},
                                    {"goalHi", 8}, {"setIndex", 1}});
    send("headlessRep", Json{{"count", 1}, {"setIndex", 1}});
    send("headlessSetEnded", Json{{"exercise", "bicep_curl"}, {"reps", 8}, {"targetReps", 8}, {"setIndex", 1},
                                  {"duration", 21.5}, {"startedAt", 1767225600.0}});
    // "curl" in place of "bicep_curl" is the one difference that matters here: the fields are
    // complete, but the set gives no slot line. The final "workoutEnded 1" shows it is not counted
    // either, nor is cancelled set 3, which leaves set 1 alone.
    send("headlessSetEnded", Json{{"exercise", "curl"}, {"reps", 8}, {"targetReps", 8}, {"setIndex", 2},
                                  {"duration", 21.5}, {"startedAt", 1767225600.0}});
    send("headlessSetCancelled", Json{{"setIndex", 3}});
    send("headlessWorkoutEnded", Json::object());
    pair.settle();
    EXPECT_EQ(pair.phoneEvents, (std::vector<std::string>{"headless workoutStarted", "headless setStarted bicep_curl 8 1",
                                                          "headless rep 1 1", "headless setEnded 8/8 1",
                                                          "headless setCancelled 3", "headless workoutEnded 1"}));
    // An exercise this build does not know is the coordinator's to refuse, not a missing field.
    EXPECT_EQ(log.containing("🔴 DEBUG PHONE: Watch event headlessSetEnded missing fields"), 0u);
}

// The watch starts the session, and the phone gets its mirrored end once time has passed. While
// that exists, a configuration travels over it, which shows in the absence of a direct message
// line on the watch.
TEST_F(PhoneEnd, WhileTheMirroredSessionRunsMessagesTakeItAndFallBackToTheLink) {
    pair.watch()->startWorkoutSession();
    pair.settle(1.0);
    ASSERT_TRUE(pair.phone()->mirroredSession());
    pair.phone()->sendVersionedConfigEvent(VersionedConfig(12, squat()));
    pair.settle(1.0);
    EXPECT_EQ(pair.watch()->configVersion(), 12);
    EXPECT_EQ(log.containing("🔴 DEBUG WATCH: Received direct message from iPhone"), 0u);

    // Fails the next mirrored send, so version 13 has to go by message. The log is not cleared in
    // between: a count of one direct message therefore belongs to this send, as the check for
    // version 12 found none.
    pair.link()->injectFault(LinkCarrier::healthData, LinkFault::unreachable);
    pair.phone()->sendVersionedConfigEvent(VersionedConfig(13, squat()));
    pair.settle();
    EXPECT_EQ(pair.watch()->configVersion(), 13);
    EXPECT_TRUE(log.has("🔴 DEBUG PHONE: Mirrored session send failed, using WatchConnectivity: The counterpart device is not reachable."));
    EXPECT_EQ(log.containing("🔴 DEBUG WATCH: Received direct message from iPhone"), 1u);

    pair.watch()->currentWorkoutSession()->end();
    pair.settle(1.0);
    EXPECT_FALSE(pair.phone()->mirroredSession());
}

// The two faults look alike to the sender, which gets no answer in either case and sends again.
// With drop the second copy is the first to arrive; with replyLost the watch has already applied
// the event and must ignore the copy.
TEST_F(PhoneEnd, AnEventWhoseMessageFailsGoesAgainAndIsAppliedOnce) {
    for (const LinkFault fault : {LinkFault::drop, LinkFault::replyLost}) {
        SCOPED_TRACE(std::string(linkFaultName(fault)));
        // Haptics are cleared on each pass so that the list below holds this pass alone. It then
        // proves both that the event arrived and that it was applied once.
        WatchDevice::current()->clearPlayedHaptics();
        pair.link()->injectFault(LinkCarrier::message, fault);
        pair.phone()->sendRawMessage(Json{{"event", "setCompleted"}, {"set", 2}});
        pair.settle();
        EXPECT_EQ(pair.watch()->completedSets.get(), 2);
        // The set's haptic plays once: the copy of a delivered message is not applied again.
        EXPECT_EQ(WatchDevice::current()->playedHaptics(), std::vector<WatchHapticType>{WatchHapticType::success});
        pair.watch()->resetToReady();
    }
}

// Both calls use the same method. The phone compares the name with the squat configuration it sent
// last, so "squat" goes out as a confirmation and "deadlift" as a correction. The configuration
// has to be sent first to give it something to compare with.
TEST_F(PhoneEnd, TheExerciseIsConfirmedOrCorrectedAgainstTheLastConfigurationSent) {
    pair.phone()->sendVersionedConfigToWatch(VersionedConfig(1, squat()));
    pair.phone()->confirmWorkoutTypeToWatch("squat");
    pair.phone()->confirmWorkoutTypeToWatch("deadlift");
    pair.settle();
    EXPECT_TRUE(log.has("🔴 DEBUG WATCH: handleEventMessage processing: confirmWorkoutType"));
    EXPECT_TRUE(log.has("🔴 DEBUG WATCH: handleEventMessage processing: correctWorkoutType"));
}

TEST_F(PhoneEnd, EndingTheWorkoutReachesTheWatchAsTypedMessageAndEvent) {
    // Set by hand so that finding it false afterwards is proof that the ending reached the watch.
    pair.watchLink()->hasPendingWorkout = true;
    pair.phone()->endWorkoutOnWatch(std::nullopt);
    pair.settle();
    EXPECT_FALSE(pair.watchLink()->hasPendingWorkout.get());
    EXPECT_TRUE(log.has("🔴 DEBUG WATCH: handleEventMessage processing: workoutEnded"));
    pair.phone()->updateRestTimer(20, 45);
    pair.settle();
    EXPECT_EQ(pair.watchLink()->restTimeRemaining.get(), 20);
}

// Changes the link rather than the session, so the new value has to travel through the phone's end
// to the status manager. It goes down and up again, since a status that only ever fell would pass
// the first half.
TEST_F(PhoneEnd, ReachabilityChangesRefreshTheStatusTheEngineGateReads) {
    auto status = WatchStatusManager::shared();
    env.runUntilIdle();
    EXPECT_TRUE(status->isWatchReachable.get());
    pair.link()->setReachable(false);
    pair.settle(1.0);
    EXPECT_FALSE(status->isWatchReachable.get());
    pair.link()->setReachable(true);
    pair.settle(1.0);
    EXPECT_TRUE(status->isWatchReachable.get());
}

TEST_F(PhoneEnd, ASetFileIsDeliveredOnceAndOnlyWithUsableMetadata) {
    const auto file = temporaryDirectory(LinkSide::watch) / "watch_set_1_ABCDEF12.csv";
    // The call returns a value that is false on success. The text is 6 + 1 + 4 + 1 + 4 = 16 bytes,
    // which is the "16B" in the expected slot lines.
    ASSERT_FALSE(Files::writeAtomically(file, std::string_view("header\nrow1\nrow2")));
    const Json metadata{{"type", "watchSetCSV"}, {"workoutType", "squat"}, {"setIndex", 1}, {"reps", 9},
                        {"liveRepCount", 9}, {"samples", 2}, {"restVerdict", "extra1"}, {"restExtraReps", 1}};
    // Hits the first transfer, which then arrives twice. The second arrival must be recognised and
    // ignored, so set 1 appears once in the list.
    pair.link()->injectFault(LinkCarrier::file, LinkFault::duplicate);
    WatchSession::watchDefaultSession()->transferFile(file, metadata);
    // A headless set names its exercise under "exercise" instead of "workoutType", and either key
    // is enough. The new set index keeps it from being the same set as the first.
    Json headless = metadata;
    headless.erase("workoutType");
    headless["exercise"] = "bicep_curl";
    headless["setIndex"] = 2;
    WatchSession::watchDefaultSession()->transferFile(file, headless);
    Json mistyped = metadata;
    // A number inside a string is not converted: the file is refused and logged, and no slot line
    // for set 3 appears.
    mistyped["setIndex"] = "3";
    WatchSession::watchDefaultSession()->transferFile(file, mistyped);
    pair.settle();
    EXPECT_EQ(pair.phoneEvents, (std::vector<std::string>{"watchSetCSV 1 16B extra1 1 squat 9",
                                                          "watchSetCSV 2 16B extra1 1 bicep_curl 9"}));
    EXPECT_EQ(log.containing("🔴 DEBUG PHONE: File from Watch with unusable metadata"), 1u);
    EXPECT_EQ(log.containing("already delivered — ignoring the copy"), 1u);
}

TEST(WatchAppChecker, ReadsTheSessionOnEachCheckAndNamesTheApp) {
    TestEnvironment env;
    auto checker = WatchAppChecker::shared();
    EXPECT_FALSE(checker->isWatchAppInstalled());
    WatchSession::defaultSession()->simulateReadyWatch();
    // The answer is a stored one. The session already has a ready watch here, but the checker says
    // no until checkWatchAppAvailability() reads the session again.
    EXPECT_FALSE(checker->isWatchAppInstalled());
    checker->checkWatchAppAvailability();
    EXPECT_TRUE(checker->isWatchAppInstalled());
    EXPECT_EQ(checker->clientAppName(), "");
    // The app's name, unlike the installed flag, follows the bundle values without a new check.
    // CFBundleDisplayName wins over CFBundleName once both are set, which is why the message says
    // "Lift Coach" and not "Lifts".
    SimulatedHostApp::shared()->setInfoValue("CFBundleName", "Lifts");
    EXPECT_EQ(checker->clientAppName(), "Lifts");
    SimulatedHostApp::shared()->setInfoValue("CFBundleDisplayName", "Lift Coach");
    EXPECT_EQ(checker->getMissingWatchAppMessage(),
              "The Lift Coach app is not installed on your Apple Watch. Install it from the Watch app on your iPhone.");
}

}  // namespace
}  // namespace orvex
