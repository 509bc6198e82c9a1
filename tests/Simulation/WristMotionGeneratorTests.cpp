/*
 * Checks a scripted generator of wrist motion against physics rather than against stored samples.
 * Gravity, attitude quaternion, rotation rate and acceleration are separate fields of a sample, so
 * the tests derive one from another: gravity from roll and pitch, rotation rate from successive
 * quaternions, height from acceleration integrated twice. The repetition list is then compared
 * with the sample positions that the script implies. The sample rate is 50 a second, which the
 * constants below rely on.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Simulation/WristMotionGenerator.hpp"

using namespace orvex;
using namespace orvex::testing;

namespace {

// Passes through several postures and exercises, so tests that loop over its samples cover the
// transitions between them as well as the repetitions.
WristMotionGenerator mixedSet(WristMotionGenerator::Options options) {
    WristMotionGenerator g(options);
    g.walk(3.0)
        .turn(1.2, 1.5)
        .hold(WristPosture::bicepCurl, 1.0)
        .reps(WristExercise::bicepCurl, 3, {2.0, 1.0, 0.1})
        .reps(WristExercise::shoulderPress, 2, {2.5})
        .reps(WristExercise::squat, 2, {3.0})
        .reps(WristExercise::deadlift, 2, {3.0})
        .reps(WristExercise::benchPress, 2, {2.0})
        .fidget(2.0);
    return g;
}

}  // namespace

TEST(WristMotionGenerator, SameSeedSameSamplesOtherSeedOtherNoise) {
    auto a = mixedSet(WristMotionGenerator::realistic(42));
    auto b = mixedSet(WristMotionGenerator::realistic(42));
    auto c = mixedSet(WristMotionGenerator::realistic(43));
    EXPECT_EQ(a.samples(), b.samples());
    EXPECT_NE(a.samples(), c.samples());
}

TEST(WristMotionGenerator, GravityAndAttitudeAgree) {
    // Default options here, not the realistic ones: tolerances of 1e-9 and below leave no room for
    // sensor noise.
    auto g = mixedSet(WristMotionGenerator::Options{});
    for (const WristSample& s : g.samples()) {
        ASSERT_NEAR(std::hypot(s.gravX, s.gravY, s.gravZ), 1.0, 1e-12);
        // With roll and pitch both 0 these three formulas give gravity (0, 0, -1).
        ASSERT_NEAR(s.gravX, std::sin(s.roll) * std::cos(s.pitch), 1e-9);
        ASSERT_NEAR(s.gravY, -std::sin(s.pitch), 1e-9);
        ASSERT_NEAR(s.gravZ, -std::cos(s.roll) * std::cos(s.pitch), 1e-9);
        ASSERT_TRUE(s.quatW.has_value());
        ASSERT_NEAR(*s.quatW * *s.quatW + *s.quatX * *s.quatX + *s.quatY * *s.quatY +
                        *s.quatZ * *s.quatZ,
                    1.0, 1e-12);
    }
    // With quaternions turned off the field is left empty, not filled with an identity, so readers
    // have to test it before use.
    WristMotionGenerator::Options replay;
    replay.quaternion = false;
    WristMotionGenerator r(replay);
    r.hold(1.0);
    EXPECT_FALSE(r.samples().front().quatW.has_value());
}

TEST(WristMotionGenerator, RotationRateIsTheAttitudesDerivative) {
    auto g = mixedSet(WristMotionGenerator::Options{});
    const auto& s = g.samples();
    // Stops one short of the end because each step compares a sample with its successor.
    for (size_t k = 0; k + 1 < s.size(); ++k) {
        // Body-frame rotation from sample k to k + 1: conj(q_k) * q_k+1.
        const double w0 = *s[k].quatW, x0 = -*s[k].quatX, y0 = -*s[k].quatY, z0 = -*s[k].quatZ;
        const double w1 = *s[k + 1].quatW, x1 = *s[k + 1].quatX, y1 = *s[k + 1].quatY,
                     z1 = *s[k + 1].quatZ;
        double w = w0 * w1 - x0 * x1 - y0 * y1 - z0 * z1;
        double x = w0 * x1 + x0 * w1 + y0 * z1 - z0 * y1;
        double y = w0 * y1 - x0 * z1 + y0 * w1 + z0 * x1;
        double z = w0 * z1 + x0 * y1 - y0 * x1 + z0 * w1;
        // q and -q are the same rotation. Making w positive picks the short way round, without
        // which the small-angle estimate below would come out with its sign flipped.
        if (w < 0) {
            w = -w;
            x = -x;
            y = -y;
            z = -z;
        }
        // A turn of θ between samples leaves about θ / 2 in the vector part, and the rate is θ ·
        // 50, hence the factor 100. The result is an average over the interval, so it is compared
        // with the mean of the rates at its two ends.
        const double scale = 2.0 * 50.0;  // small angles: vector part ≈ angle / 2
        EXPECT_NEAR(x * scale, (s[k].rotX + s[k + 1].rotX) / 2.0, 0.05) << k;
        EXPECT_NEAR(y * scale, (s[k].rotY + s[k + 1].rotY) / 2.0, 0.05) << k;
        EXPECT_NEAR(z * scale, (s[k].rotZ + s[k + 1].rotZ) / 2.0, 0.05) << k;
    }
}

TEST(WristMotionGenerator, UserAccelerationIntegratesToThePressHeight) {
    WristMotionGenerator::Options o;
    o.startPosture = WristPosture::shoulderPress;
    WristMotionGenerator g(o);
    // The hold after the press is needed: the loop below reads one sample past the end of the
    // repetition.
    g.hold(1.0).reps(WristExercise::shoulderPress, 1, {2.5, 0.8}).hold(1.0);
    const TrueRep& rep = g.repetitions().at(0);
    double velocity = 0.0, height = 0.0, top = 0.0;
    for (int64_t k = rep.startSample; k <= rep.endSample + 1; ++k) {
        const WristSample& s = g.samples()[k];
        // The watch reports minus the kinematic acceleration, and gravity points down, so the
        // upward acceleration (m/s²) is the plain projection on gravity.
        const double up = (s.gravX * s.accelX + s.gravY * s.accelY + s.gravZ * s.accelZ) * 9.80665;
        // Velocity is updated before height, both from zero, so the sums are only valid because
        // the arm is at rest when the repetition starts.
        velocity += up / 50.0;
        height += velocity / 50.0;
        if (k == rep.turnSample) top = height;
    }
    // The 0.8 scales the full press of 0.45 m, so the top is expected at 0.36 m; the arm then has
    // to come back to height 0 at rest.
    EXPECT_NEAR(top, 0.45 * 0.8, 0.02);
    EXPECT_NEAR(height, 0.0, 0.02);
    EXPECT_NEAR(velocity, 0.0, 0.02);  // rectangle-rule error at the start's jerk
}

TEST(WristMotionGenerator, KnowsWhereItsRepetitionsAre) {
    WristMotionGenerator g;
    g.hold(WristPosture::deadlift, 2.0).reps(WristExercise::deadlift, 3, {3.0, 1.0, 0.0, 1.0});
    // One second of transition from the hanging arm, then 2 s of holding.
    const auto& reps = g.repetitions();
    ASSERT_EQ(reps.size(), 3u);
    // (1 + 2) s · 50 = 150.
    EXPECT_EQ(reps[0].startSample, 150);
    for (size_t i = 0; i < reps.size(); ++i) {
        EXPECT_EQ(reps[i].exercise, WristExercise::deadlift);
        // A lift of 3 s fills 150 samples and endSample is the last of them, not one past it, so
        // the difference is 149.
        EXPECT_EQ(reps[i].endSample - reps[i].startSample, 149);
        EXPECT_LT(reps[i].startSample, reps[i].turnSample);
        EXPECT_LT(reps[i].turnSample, reps[i].endSample);
        if (i > 0) {
            EXPECT_EQ(reps[i].startSample, reps[i - 1].endSample + 51);  // 1 s pause
        }
    }
    // Each repetition takes 150 samples plus 50 of pause, the last one included, which makes 750
    // in all.
    EXPECT_EQ(g.sampleCount(), 150 + 3 * 200);
    // A partial repetition is listed with the others but marked incomplete, so the length of the
    // list and the complete count differ from here on.
    g.partialRep(WristExercise::deadlift, 0.5, {3.0});
    EXPECT_EQ(g.completeRepCount(), 3);
    EXPECT_FALSE(g.repetitions().back().complete);
}
