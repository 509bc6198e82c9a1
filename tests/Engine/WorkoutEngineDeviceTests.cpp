/*
 * Switches the tracking device of a workout that is counting, ready or just ending a set, and
 * checks what becomes of the session, the motion processor and the delegate's record. Each test
 * builds an engine on simulated devices, drives it with the event environment and then makes the
 * switch. Configuration and processor change within the call and can be read at once, while
 * delegate notices arrive through the queue and need runUntilIdle() first. The simulated
 * headphones are one shared object, so the looping tests finish a workout before the next pass
 * begins.
 */
#include "EngineTestSupport.hpp"
#include "Platform/Foundation/RawValue.hpp"

using namespace orvex;
using namespace orvex::enginetest;

namespace {

class DeviceSwitchTest : public EngineTest {
protected:
    // The log level is global: what the constructor raises for the log checks, the destructor has
    // to lower again, or later tests would run at debug.
    DeviceSwitchTest() { OrvexLogger::setLogLevel(OrvexLogLevel::debug); }
    ~DeviceSwitchTest() override { OrvexLogger::setLogLevel(OrvexLogLevel::standard); }
};

}  // namespace

TEST_F(DeviceSwitchTest, SwitchingWhileCountingRestartsTheProcessorForTheNewDevice) {
    // Choosing the current device again counts as a switch too: AirPods to AirPods still logs a
    // change and replaces the detector.
    for (DeviceType to : {DeviceType::airpods, DeviceType::watch}) {
        SCOPED_TRACE(std::string(rawValue(to)));
        connectAirPods();
        readyWatch();
        auto engine = makeEngine(makeConfig(DeviceType::airpods, 3, 10, 30, 0));
        engine->startWorkout();
        env.runUntilIdle();
        rep(*engine, 2);
        env.runUntilIdle();
        // Kept from before the switch, so the AirPods pass can tell a replaced detector from a
        // reused one.
        const auto detector = engine->motionProcessor()->incrementalDetector();
        ASSERT_TRUE(detector);
        delegate->log.clear();
        logLines.clear();

        engine->updateDevice(to);
        const std::string name(rawValue(to));
        EXPECT_TRUE(logged("Updating device to: " + name));
        EXPECT_TRUE(logged("Device changed from AirPods to " + name));
        EXPECT_TRUE(logged("🔍 WorkoutConfig init - deviceType stored: " + name));
        EXPECT_EQ(engine->session().config.deviceType, to);
        // Comparing whole configurations shows that the 3 sets, 10 repetitions, 30 s rest and zero
        // countdown carry over and the device alone differs.
        EXPECT_EQ(engine->session().config, makeConfig(to, 3, 10, 30, 0));
        EXPECT_EQ(engine->motionProcessor()->deviceType(), to);
        EXPECT_TRUE(engine->motionProcessor()->isProcessing());
        if (to == DeviceType::airpods) {
            EXPECT_NE(engine->motionProcessor()->incrementalDetector(), detector);  // a fresh detector
        } else {
            EXPECT_FALSE(engine->motionProcessor()->incrementalDetector());
            EXPECT_TRUE(engine->motionProcessor()->watchDetector());
        }
        env.runUntilIdle();
        // The set goes on where it was; only the session is published.
        EXPECT_EQ(engine->session().currentSetRepsCompleted, 2);
        EXPECT_EQ(engine->session().state, WorkoutState::active());
        EXPECT_EQ(delegate->only({"session", "message", "error"}), (std::vector<std::string>{"session active"}));
        engine->finishWorkout(false);
        env.runUntilIdle();
    }
}

// The switch's flush confirms the set's last repetition: the set is over, so nothing is armed for
// the new device until the next set starts.
TEST_F(DeviceSwitchTest, ASwitchWhoseFlushEndsTheSetStartsNoCounting) {
    // A watch counter whose first flush confirms one more repetition.
    struct ConfirmingCounter : WatchSampleCounter {
        void processSample(double, double, double, double, double, double, double, double, double, double, double,
                           double, std::optional<double>, std::optional<double>, std::optional<double>,
                           std::optional<double>) override {}
        int64_t flush(bool) override {
            // The callback may be unset, and once a flush has run, later ones report nothing more.
            if (!flushed && onRepDetected) onRepDetected(1);
            flushed = true;
            return 1;
        }
        bool flushed = false;
    };
    // The target is 2 repetitions: rep() gives the first and the flush during the switch gives the
    // second. With one set that completes the workout, with two it begins the 5 s rest.
    for (int64_t sets : {1, 2}) {
        SCOPED_TRACE(sets);
        connectAirPods();
        readyWatch();
        WorkoutEngine::Collaborators collaborators;
        // The factory makes a new counter on each call, so no detector starts with a flushed flag
        // already spent by another.
        collaborators.motionProcessor.makeWatchDetector = [] { return std::make_shared<ConfirmingCounter>(); };
        auto engine = makeEngine(makeConfig(DeviceType::watch, sets, 2, 5, 0), nullptr, collaborators);
        engine->startWorkout();
        env.runUntilIdle();
        rep(*engine);
        env.runUntilIdle();

        engine->updateDevice(DeviceType::airpods);
        env.runUntilIdle();
        const auto& processor = engine->motionProcessor();
        EXPECT_EQ(engine->session().completedReps, (std::vector<int64_t>{2}));
        EXPECT_EQ(engine->session().state.is<WorkoutState::Completed>(), sets == 1);
        EXPECT_FALSE(processor->isProcessing());
        EXPECT_FALSE(processor->incrementalDetector());
        EXPECT_FALSE(processor->motionStreamActive());
        // Asks the simulated headphones themselves, so a stream left open there shows up
        // independently of what the processor reports.
        EXPECT_EQ(SimulatedHeadphones::shared()->activeStreamCount(), 0u);
        if (sets == 2) {
            env.advanceBy(5.0);  // the rest ends into the next set, counted with the earbuds
            EXPECT_EQ(engine->session().state, WorkoutState::active());
            EXPECT_TRUE(processor->isProcessing());
            EXPECT_TRUE(processor->incrementalDetector());
        }
        engine->finishWorkout(false);
        env.runUntilIdle();
    }
}

TEST_F(DeviceSwitchTest, SwitchingWhileReadyOnlyChangesTheConfiguration) {
    // The AirPods are left unconnected, so the start after the switch fails with 1002 if it checks
    // them, and would launch the watch if it still followed the old device.
    readyWatch();
    auto engine = makeEngine(makeConfig(DeviceType::watch, 3, 10, 30, 0));
    delegate->log.clear();
    engine->updateSelectedDevice(DeviceType::airpods);
    EXPECT_FALSE(engine->motionProcessor()->isProcessing());
    EXPECT_EQ(engine->motionProcessor()->deviceType(), DeviceType::airpods);
    EXPECT_EQ(engine->session().state, WorkoutState::ready());
    env.runUntilIdle();
    EXPECT_EQ(delegate->only({"session"}), (std::vector<std::string>{"session ready"}));
    // The next start takes the AirPods road (its gates), not the watch's.
    engine->startWorkout();
    env.runUntilIdle();
    ASSERT_EQ(delegate->errors.size(), 1u);
    EXPECT_EQ(delegate->errors[0].code, 1002);
    EXPECT_EQ(delegate->count("launchWatch"), 0);
}

TEST_F(DeviceSwitchTest, SwitchingToNoneWhileCounting) {
    connectAirPods();
    auto engine = makeEngine(makeConfig(DeviceType::airpods, 3, 10, 30, 0));
    engine->startWorkout();
    env.runUntilIdle();
    // One counted repetition puts the set under way, which is why the failed restart below pauses
    // it with its count instead of resetting it.
    rep(*engine);
    env.runUntilIdle();
    delegate->log.clear();

    engine->updateDevice(DeviceType::none);
    env.runUntilIdle();
    EXPECT_EQ(engine->session().config.deviceType, DeviceType::none);
    EXPECT_FALSE(engine->motionProcessor()->isProcessing());
    // The processor could not start without a device: the set is paused with its count.
    ASSERT_EQ(delegate->errors.size(), 1u);
    // A missing device reaches the delegate as the converted permission error, not as an error of
    // its own.
    EXPECT_EQ(delegate->errors[0], toOrvexError(PermissionError::denied));
    EXPECT_EQ(engine->session().state, WorkoutState::paused());
    EXPECT_EQ(engine->session().currentSetRepsCompleted, 1);

    // The reset leaves the device at none, so the next start is refused by the device check before
    // the processor is involved: it logs the reason and stays ready.
    engine->resetWorkoutState();
    logLines.clear();
    engine->startWorkout();
    env.runUntilIdle();
    EXPECT_TRUE(logged("No device selected, cannot start workout"));
    EXPECT_EQ(engine->session().state, WorkoutState::ready());
}
