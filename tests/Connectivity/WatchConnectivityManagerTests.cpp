/*
 * Drives the watch's side of the link: contexts and typed messages coming from the phone, events
 * going back, and what happens as reachability or activation changes. The phone's sends are made
 * on its session directly, so the watch's manager is tested without the phone manager's own send
 * path. Results are read from the watch's state, the log and the events the phone received. Tests
 * of start-up build the pair unstarted, because they must prepare the session before the manager
 * exists or activates.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/DeviceTestLog.hpp"
#include "OrvexConnectivity/Watch/LinkValues.hpp"
#include "Platform/Devices/WatchDevice.hpp"
#include "Platform/Runtime/NotificationCenter.hpp"
#include "Simulation/SimulatedWatchPair.hpp"

namespace orvex {
namespace {

using testing::LogCapture;
using testing::SimulatedWatchPair;

// Fixes the values the tests do not vary. The default device matters to the typed message test,
// which sends another one and compares with this default.
WorkoutConfig config(WorkoutType type, int64_t sets, int64_t reps, DeviceType device = DeviceType::watch) {
    return WorkoutConfig(type, sets, reps, 60, 3, true, device);
}

// Builds a context as the phone would push it, with the configuration as JSON bytes inside. The
// stamp and the version are separate arguments, so a test can pair an old stamp with a newer
// version and show that the stamp decides.
Json context(double stamp, int64_t version) {
    const std::string body = json::dump(Json(VersionedConfig(version, config(WorkoutType::squat, 3, 10))));
    return Json{{"timestamp", stamp}, {"versionedConfig", Json::binary(Bytes(body.begin(), body.end()))}};
}

struct WatchLink : ::testing::Test {
    TestEnvironment env;
    LogCapture log;
    SimulatedWatchPair pair{env};

    // Pushes from the phone's session, whose call returns a value that is false on success. A
    // failed ASSERT here leaves just this helper, and the calling test goes on.
    void pushContext(const Json& c) {
        ASSERT_FALSE(WatchSession::defaultSession()->updateApplicationContext(c));
        pair.settle(1.0);
    }
};

// The steps build on each other: each one is judged against the stamp left by those before it, so
// their order can't be changed freely.
TEST_F(WatchLink, AContextAppliesOnlyWithAStampGreaterThanTheLastAndANonFiniteStampCountsAsMissing) {
    struct Step {
        Json context;
        int64_t versionAfter;
        const char* line;
    };
    // These two bytes are not valid JSON, so no configuration comes out and version 100 stays.
    // Stamp 6.0 is used up all the same: the good context that follows with 6.0 is refused as
    // stale.
    Json undecodable{{"timestamp", 6.0}, {"versionedConfig", Json::binary({'{', 'x'})}};
    const std::vector<Step> steps{
        {context(0.0, 50), 0, "📱 Duplicate or stale application context — ignoring."},
        {context(5.0, 100), 100, "WATCH applied config v100: squat 3x10"},
        {context(5.0, 200), 100, "📱 Duplicate or stale application context — ignoring."},
        {undecodable, 100, nullptr},
        {context(6.0, 300), 100, "📱 Duplicate or stale application context — ignoring."},
        {Json{{"timestamp", "7"}, {"versionedConfig", context(7.0, 300)["versionedConfig"]}}, 100,
         "📱 Application context missing timestamp — ignoring."},
        {context(std::numeric_limits<double>::infinity(), 400), 100, "📱 Application context missing timestamp — ignoring."},
        {context(std::nan(""), 400), 100, "📱 Application context missing timestamp — ignoring."},
        {context(8.0, 500), 500, "WATCH applied config v500: squat 3x10"},
        {Json{{"timestamp", 9.0}, {"note", 1}}, 500, "Application context without versionedConfig — ignoring keys: [timestamp, note]"},
    };
    // Clearing the log on each step ties the expected line to that step. The refused stamps leave
    // no trace: had infinity been stored, no later stamp could be greater, yet 8.0 is still
    // applied.
    for (const auto& step : steps) {
        SCOPED_TRACE(link::describe(step.context));
        log.clear();
        pushContext(step.context);
        EXPECT_EQ(pair.watch()->configVersion(), step.versionAfter);
        if (step.line) {
            EXPECT_TRUE(log.has(step.line));
        }
        // Whatever the stamp decided, the session manager sees the whole context.
        EXPECT_EQ(log.containing("WatchWorkoutSessionManager received app context"), 1u);
    }
    // The last context had no configuration but a valid stamp, and that stamp is recorded too.
    EXPECT_EQ(pair.watchLink()->lastHandledTimestamp(), 9.0);
    EXPECT_EQ(log.containing("Error decoding versionedConfig from application context"), 0u);
}

// The context is put in the session before the manager is asked for, because the manager reads it
// while being created. The session is not activated at that point, so a configuration pushed
// before launch does not have to wait for activation.
TEST(WatchLinkStartUp, TheReceivedContextIsReadAtCreationBeforeActivationCompletes) {
    TestEnvironment env;
    LogCapture log;
    SimulatedWatchPair pair(env, false);
    WatchSession::watchDefaultSession()->simulateReceivedApplicationContext(context(3.0, 42));
    auto manager = pair.watchLink();
    EXPECT_EQ(WatchSession::watchDefaultSession()->activationState(), WatchSessionActivationState::notActivated);
    EXPECT_TRUE(log.has("📱 Found application context on startup: " + link::describe(context(3.0, 42))));
    env.runUntilIdle();
    EXPECT_EQ(pair.watch()->configVersion(), 42);
    env.advanceBy(1.0);
    EXPECT_TRUE(manager->isConnected.get());
    EXPECT_TRUE(log.has("WCSession activated with state: 2"));
    EXPECT_EQ(log.count("📱 Duplicate or stale application context — ignoring."), 1u);  // the re-read after activation
}

// Each row: with or without the mirrored workout session, the fault of the first carrier
// tried, the log line that shows the path taken. The phone applies the event once.
TEST_F(WatchLink, TheEventLadderEndsOnOneCarrierAndThePhoneAppliesTheEventOnce) {
    // A row holds whether the mirrored session runs, which carrier fails and how, and the log line
    // that proves the path.
    struct Case {
        bool workoutSession;
        LinkCarrier carrier;
        LinkFault fault;
        const char* line;
    };
    // Rows without the session come first because it is started once and then stays for the rest.
    // Drop and replyLost expect the same line, since the sender sees a missing answer in both. It
    // sends again either way, so after replyLost the phone holds two copies and has to apply one.
    const std::vector<Case> cases{
        {false, LinkCarrier::message, LinkFault::none, "🔴 DEBUG WATCH: Event sent successfully, received reply: {\"status\":\"received\"}"},
        {false, LinkCarrier::message, LinkFault::drop, "WATCH: sendMessage failed (The message reply took too long.) — queueing via transferUserInfo"},
        {false, LinkCarrier::message, LinkFault::unreachable, "WATCH: sendMessage failed (The counterpart device is not reachable.) — queueing via transferUserInfo"},
        {false, LinkCarrier::message, LinkFault::duplicate, "🔴 DEBUG WATCH: Event sent successfully, received reply: {\"status\":\"received\"}"},
        {false, LinkCarrier::message, LinkFault::replyLost, "WATCH: sendMessage failed (The message reply took too long.) — queueing via transferUserInfo"},
        {true, LinkCarrier::healthData, LinkFault::none, "🔴 DEBUG WATCH: Successfully sent event via HealthKit"},
        {true, LinkCarrier::healthData, LinkFault::drop, "🔴 DEBUG WATCH: HealthKit event send failed, falling back to WC: The message reply took too long."},
        {true, LinkCarrier::healthData, LinkFault::replyLost, "🔴 DEBUG WATCH: HealthKit event send failed, falling back to WC: The message reply took too long."},
        {true, LinkCarrier::healthData, LinkFault::duplicate, "🔴 DEBUG WATCH: Successfully sent event via HealthKit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(linkCarrierName(c.carrier)) + " " + std::string(linkFaultName(c.fault)));
        if (c.workoutSession && !pair.watch()->currentWorkoutSession()) {
            pair.watch()->startWorkoutSession();
            pair.settle(1.0);
        }
        // Done after the session start, so that whatever that caused does not count as part of the
        // row.
        pair.phoneEvents.clear();
        log.clear();
        // The fault is set on the first carrier alone, which leaves the fallback free to deliver.
        pair.link()->injectFault(c.carrier, c.fault);
        pair.watch()->sendEventToPhone("incrementRep", Json::object());
        pair.settle();
        EXPECT_TRUE(log.has(c.line));
        EXPECT_EQ(pair.phoneEvents, std::vector<std::string>{"incrementRep"});
    }
}

// Three sends meet an unreachable phone and fare differently: the event is queued, while the typed
// message and the log line are given up.
TEST_F(WatchLink, AnUnreachablePhoneGetsTheEventQueuedAndTypedMessagesDropped) {
    pair.link()->setReachable(false);
    pair.settle(1.0);
    pair.phoneEvents.clear();
    pair.watchLink()->sendSimpleEvent("watchRepDetected", Json{{"count", 4}});
    pair.watchLink()->sendMessage(WatchMessage{WatchMessage::WatchReady{}});
    pair.watch()->logToPhone("config", "unheard");
    pair.settle();
    EXPECT_TRUE(log.has("WATCH: iPhone not reachable — queueing event via transferUserInfo"));
    EXPECT_TRUE(log.has("Cannot send message - iPhone not reachable"));
    EXPECT_TRUE(pair.phoneEvents.empty());
    pair.link()->setReachable(true);
    pair.settle();
    // The exact list shows that the typed ready message was not kept for later. The return of
    // reachability adds none of its own either, as no workout is pending.
    EXPECT_EQ(pair.phoneEvents, std::vector<std::string>{"watchRepDetected 4"});
    EXPECT_EQ(log.containing("⌚ WATCH LOG [config]"), 0u);

    pair.watchLink()->sendMessage(WatchMessage{WatchMessage::WatchReady{}});
    pair.settle();
    EXPECT_TRUE(log.has("🔴 DEBUG WATCH: WC send successful"));
    EXPECT_EQ(pair.phoneEvents.back(), "watchReady");
}

// Runs the same fall and rise twice, with the pending flag as the one difference. The list is
// still empty after the first round, so the single "watchReady" at the end belongs to the second.
TEST_F(WatchLink, ReachabilitySendsReadyOnlyOnARiseWithAPendingWorkout) {
    auto manager = pair.watchLink();
    EXPECT_TRUE(manager->isConnected.get());
    pair.phoneEvents.clear();
    pair.link()->setReachable(false);
    pair.settle(1.0);
    pair.link()->setReachable(true);
    pair.settle();
    EXPECT_TRUE(pair.phoneEvents.empty());  // nothing pending
    manager->hasPendingWorkout = true;
    pair.link()->setReachable(false);
    pair.settle(1.0);
    EXPECT_FALSE(manager->isConnected.get());
    pair.link()->setReachable(true);
    pair.settle();
    EXPECT_TRUE(log.has("📱 Watch became reachable with pending workout - sending ready signal"));
    EXPECT_EQ(pair.phoneEvents, std::vector<std::string>{"watchReady"});
}

TEST(WatchLinkStartUp, AnActivationErrorLeavesItDisconnected) {
    TestEnvironment env;
    LogCapture log;
    SimulatedWatchPair pair(env, false);
    // Must be set before start(), which is what triggers the activation that is to fail.
    WatchSession::watchDefaultSession()->failNextActivation(LinkError{LinkError::Code::deviceNotPaired});
    pair.start();
    EXPECT_FALSE(pair.watchLink()->isConnected.get());
    EXPECT_TRUE(log.has("WCSession activation failed: The counterpart device is not paired."));
}

// Sends typed messages one after another to the same watch, so state carries over: the pending
// flag is raised, cleared by the ending and raised again by the launch.
TEST_F(WatchLink, TypedPhoneMessagesActOnTheWatch) {
    auto manager = pair.watchLink();
    int requested = 0;
    auto token = NotificationCenter::defaultCenter()->addObserver(WatchConnectivityManager::workoutRequestedNotification,
                                                                  [&] { ++requested; });
    pair.phoneEvents.clear();
    auto send = [&](const WatchMessage& m) {
        WatchSession::defaultSession()->sendMessageData(m.encoded(), nullptr, nullptr);
        pair.settle(1.0);
    };
    send(WatchMessage{WatchMessage::WorkoutStarted{config(WorkoutType::deadlift, 4, 6, DeviceType::airpods)}});
    EXPECT_TRUE(manager->hasPendingWorkout.get());
    // The message named airpods, but the stored configuration equals one for the watch: the watch
    // puts its own device in place of the one sent.
    EXPECT_EQ(pair.watch()->config.get(), config(WorkoutType::deadlift, 4, 6));
    EXPECT_EQ(requested, 1);
    EXPECT_TRUE(log.has("✅ Watch workout setup complete"));

    send(WatchMessage{WatchMessage::RestTimerUpdate{25, 60}});
    EXPECT_EQ(manager->restTimeRemaining.get(), 25);
    EXPECT_EQ(manager->restTimeTotal.get(), 60);
    // A type the watch does not expect from the phone is logged by name and goes no further.
    send(WatchMessage{WatchMessage::SkipRestRequest{}});
    EXPECT_TRUE(log.has("Unexpected message from iPhone: skipRestRequest"));

    // Gives the ending a running session to end. No set is being recorded, so the transfer of a
    // set file is skipped with a log line and the session still ends.
    pair.watch()->startWorkoutSession();
    pair.settle(1.0);
    send(WatchMessage{WatchMessage::WorkoutEnded{}});
    EXPECT_FALSE(manager->hasPendingWorkout.get());
    EXPECT_TRUE(log.has("WATCH: endSetAndTransferCSV called with no active recorder — skipping"));
    EXPECT_EQ(pair.watch()->currentWorkoutSession()->state(), HealthWorkoutSessionState::ended);

    send(WatchMessage{WatchMessage::LaunchWatchUI{}});
    EXPECT_TRUE(manager->hasPendingWorkout.get());
    EXPECT_EQ(requested, 2);
    pair.settle();
    // Two messages asked for a workout, and two ready answers are due. Counting rather than
    // comparing the list leaves room for other events in between.
    EXPECT_EQ(std::count(pair.phoneEvents.begin(), pair.phoneEvents.end(), "watchReady"), 2);
}

// A start without a confirmed configuration is remembered instead of refused, and the arrival of
// one sets it going.
TEST_F(WatchLink, MotionCaptureWaitsForAConfirmedConfigurationAndNeedsTheSensors) {
    auto watch = pair.watch();
    pair.watchLink()->startMotionCapture();
    EXPECT_TRUE(watch->pendingDetectorStart());
    EXPECT_TRUE(log.has("🎯 WATCH: detector build deferred — awaiting confirmed config"));
    // Has to come before the context, because pushing that starts the deferred detector at once.
    // The pending flag is cleared even though the sensors are missing, so the request is used up
    // by the failed try.
    SimulatedWatchMotion::shared()->setMotionAvailable(false);
    pushContext(context(1.0, 7));
    EXPECT_TRUE(log.has("WATCH config confirmed — starting deferred detector"));
    EXPECT_FALSE(watch->pendingDetectorStart());
    EXPECT_TRUE(log.has("Device motion not available on Watch"));
    pair.phoneEvents.clear();
    pair.settle();
    EXPECT_TRUE(log.has("⌚ Watch error: Motion sensors not available"));
}

}  // namespace
}  // namespace orvex
