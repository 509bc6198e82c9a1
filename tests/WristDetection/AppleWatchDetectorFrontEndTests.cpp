/*
 * Feeds hand-made samples one at a time into a fresh detector and compares its public buffers,
 * filter state and flags with values worked out by hand. The samples are indexed from zero across
 * parallel buffers, while centred smoothing makes some outputs arrive later than their input. The
 * last two tests place a waiting deadlift entry in the detector first, because the end of a set is
 * visible in what happens to that entry. Expected values depend on feed order, since the filters,
 * held values and run counters carry over from sample to sample.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "AppleWatchDetectorTestAccess.hpp"

using namespace orvex;

TEST(AppleWatchDetectorFrontEnd, GoalComesFromGoalOrExpectedReps) {
    EXPECT_EQ(AppleWatchDetector().goal, RepGoal::none());
    EXPECT_EQ(AppleWatchDetector("squat", 8).goal, RepGoal::fixed(8));
    // Zero expected repetitions mean no goal, not a goal of zero.
    EXPECT_EQ(AppleWatchDetector("squat", 0).goal, RepGoal::none());
    // An explicit goal wins over the expected count of 8.
    EXPECT_EQ(AppleWatchDetector("squat", 8, RepGoal::range(6, 10)).goal, RepGoal::range(6, 10));
    AppleWatchDetector d("deadlift");
    EXPECT_EQ(d.workoutType, "deadlift");
    EXPECT_TRUE(d.firstSample);
    EXPECT_EQ(d.peakDetector.prominence, 0.04);
    EXPECT_EQ(d.rollSmoother.windowSize, 11);
    EXPECT_EQ(d.rollSmoother.halfWindow, 5);
}

// The 11-wide window needs five samples after its centre, so output 0 can appear only with the
// sixth sample.
TEST(AppleWatchDetectorFrontEnd, FewerThanSixSamplesMakeNoSmoothedOutput) {
    AppleWatchDetector d;
    for (int i = 0; i < 5; ++i) feed(d, {.pitch = 0.1 * i, .roll = 0.2 * i});
    EXPECT_TRUE(d.smoothedRoll.empty());
    EXPECT_TRUE(d.smoothedVA.empty());
    EXPECT_TRUE(d.vertical.vHist.empty());
    EXPECT_EQ(d.smoothedPitch, d.pitchRaw);
    EXPECT_EQ(d.nTotalSamples, 5);
    EXPECT_EQ(d.velMag.size(), 5u);
    EXPECT_EQ(d.rawRot.size(), 5u);
    EXPECT_EQ(d.rawQuat.size(), 5u);
    EXPECT_EQ(d.smoothedCount, 0);
}

// Pitch gets an entry for every sample, so its index runs ahead: smoothedPitch[5] holds the
// smoothed value centred on sample 0. Code that pairs pitch with roll by index has to allow for
// this shift.
TEST(AppleWatchDetectorFrontEnd, SmoothedPitchLagsFiveSamplesBehindTheOtherSmoothers) {
    AppleWatchDetector d;
    std::vector<double> pitches;
    for (int i = 0; i < 30; ++i) {
        pitches.push_back(0.01 * i * i);
        feed(d, {.pitch = pitches.back(), .roll = pitches.back()});
    }
    ASSERT_EQ(d.smoothedPitch.size(), 30u);
    ASSERT_EQ(d.smoothedRoll.size(), 25u);
    // The first five entries are raw pitch, as no smoothed value exists yet.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(d.smoothedPitch[static_cast<size_t>(i)], pitches[static_cast<size_t>(i)]);
    // Entry i of smoothedPitch holds what entry i - 5 of smoothedRoll holds.
    for (size_t i = 5; i < 30; ++i) EXPECT_DOUBLE_EQ(d.smoothedPitch[i], d.smoothedRoll[i - 5]) << i;
}

TEST(AppleWatchDetectorFrontEnd, VerticalAccelerationIsTheProjectionOnGravity) {
    AppleWatchDetector d;
    feed(d, {.accelZ = -0.5, .gravZ = -1});                          // along gravity: +0.5
    // The dot product is 2 and gravity has length 2, giving 1.0; without the division it would be
    // 2.
    feed(d, {.accelX = 0.3, .accelZ = -1, .gravX = 0, .gravZ = -2});  // 2 / 2
    feed(d, {.accelZ = 1, .gravZ = 0});                              // no gravity
    feed(d, {.accelZ = 1, .gravZ = 0.009});                          // below 0.01
    feed(d, {.accelY = 0.4, .gravY = 0.6, .gravZ = -0.8});           // 0.24
    ASSERT_EQ(d.vertAccel.size(), 5u);
    EXPECT_DOUBLE_EQ(d.vertAccel[0], 0.5);
    EXPECT_DOUBLE_EQ(d.vertAccel[1], 1.0);
    EXPECT_EQ(d.vertAccel[2], 0.0);
    EXPECT_EQ(d.vertAccel[3], 0.0);
    EXPECT_DOUBLE_EQ(d.vertAccel[4], 0.4 * 0.6 / std::sqrt(0.6 * 0.6 + 0.8 * 0.8));
}

TEST(AppleWatchDetectorFrontEnd, LeakyVelocityStartsWithTheSecondSample) {
    AppleWatchDetector d;
    feed(d, {.accelZ = -1});
    EXPECT_EQ(d.velMag[0], 0.0);
    EXPECT_EQ(d.velVert, 0.0);
    // The high-pass filter computes 0.9755 × (input + previous output − previous input) from zero
    // state, so an input of 1 gives 0.9755. Velocity still stays 0 on this first sample.
    EXPECT_DOUBLE_EQ(d.hpVert.prevOut, 0.9755);
    feed(d, {.accelZ = -1});
    const double y2 = 0.9755 * (1.0 + 0.9755 - 1.0);
    EXPECT_DOUBLE_EQ(d.velVert, 0.02 * y2);
    feed(d, {.accelZ = 2});  // va -2
    const double y3 = 0.9755 * (-2.0 + y2 - 1.0);
    // The old velocity leaks by 0.999 before the new step is added: about −0.03996 + 0.01901 =
    // −0.02095, whose magnitude goes to velMag.
    const double v3 = 0.02 * y3 + 0.999 * (0.02 * y2);
    EXPECT_DOUBLE_EQ(d.velVert, v3);
    EXPECT_DOUBLE_EQ(d.velMag[2], std::fabs(v3));
}

TEST(AppleWatchDetectorFrontEnd, QuaternionRows) {
    AppleWatchDetector d;
    feed(d, {.gravX = 0.1, .gravY = 0.2, .gravZ = -0.9, .quatW = std::nullopt, .quatX = 0.5});
    feed(d, {.quatW = 0.7, .quatX = 0.1, .quatY = std::nullopt, .quatZ = 0.3});
    ASSERT_EQ(d.rawQuat.size(), 2u);
    // Without quatW the whole row falls back to 1 and the gravity vector, so the given quatX of
    // 0.5 is dropped.
    EXPECT_EQ(d.rawQuat[0], (AppleWatchDetector::Quat{1.0, 0.1, 0.2, -0.9}));
    // With quatW present, only the missing component becomes 0.
    EXPECT_EQ(d.rawQuat[1], (AppleWatchDetector::Quat{0.7, 0.1, 0.0, 0.3}));
}

TEST(AppleWatchDetectorFrontEnd, NonFiniteValuesTakeTheChannelsLastFiniteValue) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    AppleWatchDetector d;
    // Before any finite value a channel reads 0.
    feed(d, {.accelX = nan, .gravX = inf, .gravZ = -1, .pitch = nan, .quatW = nan, .quatX = 0.5});
    feed(d, {.accelX = 0.1, .gravX = 0.2, .gravZ = -0.9, .pitch = 0.3, .roll = 0.4, .quatW = 0.9,
             .quatX = 0.1, .quatZ = 0.2});
    for (int i = 0; i < 40; ++i) {
        feed(d, {.accelX = nan, .accelZ = inf, .rotY = -inf, .gravX = nan, .gravZ = -inf,
                 .pitch = nan, .roll = inf, .quatW = nan, .quatZ = inf});
    }
    EXPECT_EQ(d.rawAccel[0], (AppleWatchDetector::Vec3{0, 0, 0}));
    EXPECT_EQ(d.rawGrav[0], (AppleWatchDetector::Vec3{0, 0, -1}));
    // A NaN quatW still counts as present, so it reads 0 and quatX is kept instead of the gravity
    // fallback.
    EXPECT_EQ(d.rawQuat[0], (AppleWatchDetector::Quat{0, 0.5, 0, 0}));
    EXPECT_EQ(d.pitchRaw[0], 0.0);
    for (size_t k = 2; k < d.rawAccel.size(); ++k) {
        EXPECT_EQ(d.rawAccel[k], (AppleWatchDetector::Vec3{0.1, 0, 0})) << k;
        EXPECT_EQ(d.rawGrav[k], (AppleWatchDetector::Vec3{0.2, 0, -0.9})) << k;
        EXPECT_EQ(d.rawRot[k], (AppleWatchDetector::Vec3{0, 0, 0})) << k;
        // Holding applies to non-finite values only: the absent quatX reads 0, not its earlier
        // 0.1.
        EXPECT_EQ(d.rawQuat[k], (AppleWatchDetector::Quat{0.9, 0, 0, 0.2})) << k;  // quatX absent
        EXPECT_EQ(d.pitchRaw[k], 0.3) << k;
    }
    for (double x : d.smoothedRoll) EXPECT_TRUE(std::isfinite(x));
    for (double x : d.velMag) EXPECT_TRUE(std::isfinite(x));
    EXPECT_EQ(d.flush(true), 0);
}

TEST(AppleWatchDetectorFrontEnd, DeadliftGravityTestEndsTheSetAndResolvesAsFinal) {
    struct Case {
        const char* type;
        int64_t repCount;
        double gravX;
        bool ends;
    };
    // Each case after the first changes one condition: gravX at the 0.85 limit, which is not below
    // it, too few repetitions, or another exercise.
    for (const Case& c : {Case{"deadlift", 2, 0.84, true}, Case{"deadlift", 2, 0.85, false},
                          Case{"deadlift", 1, 0.5, false}, Case{"squat", 2, 0.5, false}}) {
        AppleWatchDetector d(c.type);
        d.repCount = c.repCount;
        PendingDeadliftEntry e;
        e.candidate.troughIdx = 200;
        e.refIdx = 10000;  // far ahead: only the final resolution decides
        e.standIdx = 3;
        d.pendingDeadlift.push_back(e);
        feed(d, {.gravX = 0.9, .gravZ = -0.4});  // hanging: the set goes on
        EXPECT_FALSE(d.postSetDetected);
        feed(d, {.gravX = c.gravX, .gravZ = -0.5});
        EXPECT_EQ(d.postSetDetected, c.ends) << c.type << " " << c.gravX;
        EXPECT_EQ(d.pendingDeadlift.empty(), c.ends);
        // A resolved entry moves to the candidates; otherwise it keeps waiting.
        EXPECT_EQ(d.candidates.size(), c.ends ? 1u : 0u);
    }
}

// The entries still waiting are the set's last pulls: they are resolved as at the set's end.
TEST(AppleWatchDetectorFrontEnd, DeadliftLowPitchForTenSamplesResolvesTheWaitingEntries) {
    AppleWatchDetector d("deadlift");
    // With one repetition the gravity test cannot fire, which leaves pitch as the only trigger.
    d.repCount = 1;
    PendingDeadliftEntry e;
    e.refIdx = 10000;
    e.standIdx = 0;
    d.pendingDeadlift.push_back(e);
    for (int i = 0; i < 5; ++i) feed(d, {.pitch = -0.3});
    feed(d, {.pitch = -0.25});  // not below: the run restarts
    EXPECT_EQ(d.pitchStandupRun, 0);
    // Fourteen low samples have now been seen, but only nine in a row, so the set continues until
    // the next one.
    for (int i = 0; i < 9; ++i) feed(d, {.pitch = -0.3});
    EXPECT_FALSE(d.postSetDetected);
    feed(d, {.pitch = -0.3});
    EXPECT_TRUE(d.postSetDetected);
    EXPECT_TRUE(d.pendingDeadlift.empty());
    EXPECT_EQ(d.candidates.size(), 1u);  // standing: confirmed
    // The count rises from the preset 1, although only one candidate is stored.
    EXPECT_EQ(d.repCount, 2);
}
