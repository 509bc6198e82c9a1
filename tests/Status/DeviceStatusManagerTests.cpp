/*
 * Checks how headphone and watch state reach their published values. The headphone manager only
 * schedules a refresh, whoever asks, and publishes when the main queue runs; the watch manager
 * does its first read on the main queue but later checks publish before they return. Subscribing
 * delivers the current value at once, so each recorded list begins with the value from before the
 * first refresh. Publishers deliver unchanged values too, which makes the length of a list count
 * the refreshes.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/DeviceTestLog.hpp"
#include "OrvexCore/Status/HeadphoneMotionManager.hpp"
#include "OrvexCore/Status/WatchStatusManager.hpp"
#include "OrvexCore/Model/WorkoutTypes.hpp"
#include "OrvexCore/Model/DeviceAvailability.hpp"
#include "Platform/Devices/AudioSession.hpp"
#include "Platform/Devices/HeadphoneMotion.hpp"
#include "Platform/Link/WatchSession.hpp"
#include "Platform/Runtime/TestEnvironment.hpp"

using namespace orvex;
using orvex::testing::LogCapture;

namespace {

AudioRoute routeOf(std::vector<AudioPortDescription> outputs) {
    AudioRoute route;
    route.outputs = std::move(outputs);
    return route;
}

// Every value each publisher delivered.
struct HeadphoneRecorder {
    // The vectors are declared ahead of the tokens because subscribing calls back at once: in the
    // other order the first value would be pushed into a vector not yet constructed. The callbacks
    // hold `this`, so a recorder must stay where it was built.
    explicit HeadphoneRecorder(const HeadphoneMotionManager& m)
        : connectedToken(m.isHeadphoneConnected.subscribe([this](bool v) { connected.push_back(v); })),
          inEarToken(m.isHeadphoneInEar.subscribe([this](bool v) { inEar.push_back(v); })) {}
    std::vector<bool> connected;
    std::vector<bool> inEar;
    Subscription connectedToken;
    Subscription inEarToken;
};

}  // namespace

TEST(HeadphoneMotionManager, RefreshIsAsynchronousAndBothValuesPublish) {
    TestEnvironment env;
    LogCapture log;
    SimulatedHeadphones::shared()->connect("Jo's AirPods Pro");
    auto manager = HeadphoneMotionManager::shared();
    HeadphoneRecorder seen(*manager);
    EXPECT_FALSE(manager->isHeadphoneConnected.get());  // until the first refresh has run
    EXPECT_FALSE(manager->isHeadphoneInEar.get());

    env.runUntilIdle();
    EXPECT_TRUE(manager->isHeadphoneConnected.get());
    EXPECT_TRUE(manager->isHeadphoneInEar.get());
    EXPECT_EQ(log.count("🎧 Headphone Status Changed - Connected: true, In Ear: true"), 1u);
    EXPECT_TRUE(log.has("Device: Jo's AirPods Pro"));

    // Called on the main thread, it still only schedules the refresh.
    SimulatedHeadphones::shared()->setMotionAvailable(false);
    // Until the queue runs, the old value stays readable although the hardware state has already
    // changed.
    manager->checkHeadphoneStatus();
    EXPECT_TRUE(manager->isHeadphoneConnected.get());
    env.runUntilIdle();
    EXPECT_FALSE(manager->isHeadphoneConnected.get());
    EXPECT_FALSE(manager->isHeadphoneInEar.get());

    // An unchanged refresh publishes both again and writes the debug line.
    log.clear();
    manager->checkHeadphoneStatus();
    env.runUntilIdle();
    // In order: the value at subscription, the first refresh, the loss of motion, and the refresh
    // that changed nothing.
    EXPECT_EQ(seen.connected, (std::vector<bool>{false, true, false, false}));
    EXPECT_EQ(seen.inEar, (std::vector<bool>{false, true, false, false}));
    EXPECT_EQ(log.count("🎧 Headphone Status - Connected: false, In Ear: false"), 1u);
    EXPECT_EQ(log.containing("Headphone Status Changed"), 0u);
}

TEST(HeadphoneMotionManager, InEarNeedsMotionAndAnA2DPOrLEOutput) {
    // Connected follows motion alone, even with no output at all, while in-ear also needs an A2DP
    // or LE port. A hands-free port is not enough for in-ear yet still gives the name, and the
    // name is found without motion too.
    struct Case {
        bool motion;
        std::vector<AudioPortDescription> outputs;
        bool connected, inEar;
        std::optional<std::string> name;
    };
    const AudioPortDescription speaker{AudioPortType::builtInSpeaker, "Speaker"};
    const Case cases[] = {
        {false, {{AudioPortType::bluetoothA2DP, "AirPods"}}, false, false, "AirPods"},
        {true, {{AudioPortType::bluetoothHFP, "AirPods Pro"}}, true, false, "AirPods Pro"},
        {true, {speaker, {AudioPortType::bluetoothLE, "Buds LE"}}, true, true, "Buds LE"},
        {true, {speaker}, true, false, std::nullopt},
        {true, {}, true, false, std::nullopt},
    };
    for (const auto& c : cases) {
        TestEnvironment env;
        SimulatedHeadphones::shared()->setMotionAvailable(c.motion);
        AudioSession::sharedInstance()->simulateRouteChange(routeOf(c.outputs), AudioRouteChangeReason::unknown);
        // Fetched after motion and route are set, so that its first refresh already reads the
        // state of this case.
        auto manager = HeadphoneMotionManager::shared();
        env.runUntilIdle();
        EXPECT_EQ(manager->isHeadphoneConnected.get(), c.connected);
        EXPECT_EQ(manager->isHeadphoneInEar.get(), c.inEar);
        EXPECT_EQ(manager->getHeadphoneDeviceName(), c.name);
        // The device counts as available only when it is in the ear; connected alone does not do,
        // as the hands-free row shows.
        EXPECT_EQ(isAvailable(DeviceType::airpods), c.inEar);
    }
}

TEST(HeadphoneMotionManager, RouteChangeFromAnyThreadPublishesOnTheMainQueue) {
    TestEnvironment env;
    LogCapture log;
    SimulatedHeadphones::shared()->connect();
    auto manager = HeadphoneMotionManager::shared();
    env.runUntilIdle();
    ASSERT_TRUE(manager->isHeadphoneInEar.get());

    std::thread other([] { SimulatedHeadphones::shared()->takeOutOfEars(); });
    // After the join the other thread has done all it will do, so the value still being true below
    // is no matter of timing.
    other.join();
    EXPECT_TRUE(manager->isHeadphoneInEar.get());  // the observer only posted
    env.runUntilIdle();
    EXPECT_FALSE(manager->isHeadphoneInEar.get());
    EXPECT_TRUE(manager->isHeadphoneConnected.get());
    EXPECT_EQ(log.count("🎧 Headphone Status Changed - Connected: true, In Ear: false"), 1u);
    // A change of the in-ear value gets a line of its own beside the combined one.
    EXPECT_EQ(log.count("🔄 Headphone In-Ear Status Changed: false"), 1u);
}

TEST(WatchStatusManager, WithoutSupportOneLineAndAllFalse) {
    TestEnvironment env;
    LogCapture log;
    WatchSession::setSupported(false);
    // The session is made fully ready so that the false values below can only come from the
    // missing support, not from an absent watch.
    WatchSession::defaultSession()->simulateReadyWatch();
    auto manager = WatchStatusManager::shared();
    EXPECT_EQ(manager->session(), nullptr);
    env.runUntilIdle();
    // Counts every captured line, so any further logging on this path would fail the test.
    EXPECT_EQ(log.lines.size(), 1u);
    EXPECT_TRUE(log.has("WatchConnectivity not supported on this device"));
    for (auto* value : {&manager->isWatchPaired, &manager->isWatchAppInstalled, &manager->isWatchReachable,
                        &manager->isWatchAvailable}) {
        EXPECT_FALSE(value->get());
    }
}

TEST(WatchStatusManager, ReadsTheSessionOnTheFirstMainTurnAndOnEachCheck) {
    TestEnvironment env;
    LogCapture log;
    auto session = WatchSession::defaultSession();
    session->setPaired(true);
    session->setWatchAppInstalled(true);  // never activated, not reachable
    auto manager = WatchStatusManager::shared();
    // Declared ahead of the token, whose callback holds a reference to it.
    std::vector<bool> reachable;
    auto token = manager->isWatchReachable.subscribe([&](bool v) { reachable.push_back(v); });
    EXPECT_FALSE(manager->isWatchAvailable.get());

    env.runUntilIdle();
    EXPECT_TRUE(manager->isWatchPaired.get());
    EXPECT_TRUE(manager->isWatchAppInstalled.get());
    EXPECT_FALSE(manager->isWatchReachable.get());
    // Paired and installed are enough for available: the watch is not reachable here.
    EXPECT_TRUE(manager->isWatchAvailable.get());
    EXPECT_TRUE(isAvailable(DeviceType::watch));
    EXPECT_TRUE(log.has("🔍 WCSession state: 0, delegate: nil"));
    EXPECT_TRUE(log.has("Watch paired: true, app installed: true, reachable: false, available: true"));
    // Reading the state must not activate the session or, as the logged nil shows, take over its
    // delegate.
    EXPECT_EQ(session->activationState(), WatchSessionActivationState::notActivated);

    // Nothing refreshes by itself; a check reads again and publishes all four.
    session->setReachable(true);
    // A minute of simulated time shows that no timer polls the session.
    env.advanceBy(60.0);
    EXPECT_FALSE(manager->isWatchReachable.get());
    // No queue turn is needed after this call; the new value is there when it returns.
    manager->checkWatchAppAvailability();
    EXPECT_TRUE(manager->isWatchReachable.get());
    manager->checkWatchAppAvailability();
    // The value at subscription, the first main turn, then the two checks, the second of which
    // publishes an unchanged true.
    EXPECT_EQ(reachable, (std::vector<bool>{false, false, true, true}));
}

