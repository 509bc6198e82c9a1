/*
 * Feeds generated wrist motion to a bare watch detector and to a full processor, and expects both
 * to announce equally often. The bare detector supplies the expected number, so the test checks
 * the path through the processor and not the accuracy of the counting.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "OrvexCore/Engine/EnhancedMotionProcessor.hpp"
#include "OrvexCore/WristDetection/AppleWatchDetector.hpp"
#include "Platform/Runtime/TestEnvironment.hpp"
#include "Simulation/WristMotionGenerator.hpp"

using namespace orvex;
using namespace orvex::testing;

namespace {

class RepCounter : public MotionProcessorDelegate {
public:
    void motionProcessorDidDetectRep(MotionSource&, double confidence) override {
        confidences.push_back(confidence);
    }
    std::vector<double> confidences;
};

// Copies each motion channel of the generated sample. Sensor time, magnetometer and heading stay
// unset, so the timestamp passed in is the only time the processor gets.
MotionPayload payloadOf(const WristSample& s, double t) {
    MotionPayload p;
    p.timestamp = Date::fromTimeIntervalSinceReferenceDate(t);
    p.accelerationX = s.accelX;
    p.accelerationY = s.accelY;
    p.accelerationZ = s.accelZ;
    p.rotationX = s.rotX;
    p.rotationY = s.rotY;
    p.rotationZ = s.rotZ;
    p.gravityX = s.gravX;
    p.gravityY = s.gravY;
    p.gravityZ = s.gravZ;
    p.pitch = s.pitch;
    p.roll = s.roll;
    p.yaw = s.yaw;
    p.quatW = s.quatW;
    p.quatX = s.quatX;
    p.quatY = s.quatY;
    p.quatZ = s.quatZ;
    return p;
}

}  // namespace

// Streamed watch samples reach the phone's own Apple Watch detector (no exercise, no expected
// count, no goal): every count it announces becomes one repetition call.
TEST(WatchSampleCounting, StreamedSamplesBecomeRepetitionCalls) {
    TestEnvironment env;
    WristMotionGenerator::Options options = WristMotionGenerator::realistic(7);
    options.startPosture = postureOf(WristExercise::squat);
    WristMotionGenerator g(options);
    RepStyle style;
    style.period = 2.5;
    g.hold(2.0).reps(WristExercise::squat, 6, style).hold(WristPosture::armsDown, 3.0);

    // Built without any of its three optional settings, to match the detector the processor
    // creates; a different setup could count differently and make the comparison meaningless.
    AppleWatchDetector reference(std::nullopt, std::nullopt, std::nullopt);
    int64_t referenceCalls = 0;
    reference.onRepDetected = [&](int64_t) { ++referenceCalls; };
    for (const auto& s : g.samples()) reference.processSample(s);
    // Without this, two silent detectors would agree on zero and the test would pass without
    // proving anything.
    ASSERT_GT(referenceCalls, 0);

    auto delegate = std::make_shared<RepCounter>();
    auto processor = EnhancedMotionProcessor::create(WorkoutType::squat, DeviceType::watch);
    processor->delegate = delegate;
    processor->startProcessing();
    env.runUntilIdle();
    double t = 100.0;
    for (const auto& s : g.samples()) {
        processor->processMotionData(payloadOf(s, t));
        // Keeps the payload times rising evenly by 0.02 s per sample.
        t += 0.02;
    }
    env.runUntilIdle();
    EXPECT_EQ(static_cast<int64_t>(delegate->confidences.size()), referenceCalls);
    for (double c : delegate->confidences) EXPECT_EQ(c, 1.0);
}
