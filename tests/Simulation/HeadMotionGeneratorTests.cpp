/*
 * Checks a scripted generator of head motion: first its random source, then that a seed fixes the
 * track, that repetitions and segments sit at the expected samples, and that gravity suits the
 * earbud fit. A track is built by chained calls that append samples, so the order of the calls
 * decides the indices asserted here. Time runs at 50 samples a second.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "Simulation/HeadMotionGenerator.hpp"

using namespace orvex;
using namespace orvex::synth;

namespace {

double dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Exact equality rather than a tolerance: an equal seed has to reproduce the values themselves,
// not come close to them.
bool same(const HeadMotionSample& a, const HeadMotionSample& b) {
    return a.timestamp == b.timestamp && a.pitch == b.pitch && a.yaw == b.yaw &&
           a.userAcceleration.x == b.userAcceleration.x &&
           a.userAcceleration.z == b.userAcceleration.z && a.gravity.x == b.gravity.x &&
           a.gravity.y == b.gravity.y && a.rotationRate.x == b.rotationRate.x;
}

HeadMotionGenerator burstSet(HeadMotionOptions options) {
    HeadMotionGenerator g(options);
    // At 50 samples a second and 2 s a squat, the five spans begin at samples 0, 100, 600, 800 and
    // 1300.
    g.stand(2).squats(5).pause(4).squats(5).stand(2);
    return g;
}

}  // namespace

TEST(SplitMix64, ReferenceSequenceAndNormals) {
    // The outputs for seed 0 are pinned exactly, so a change to the mixing steps shows here before
    // it quietly changes every seeded track.
    SplitMix64 r(0);
    EXPECT_EQ(r.next(), 0xE220A8397B1DCDAFULL);
    EXPECT_EQ(r.next(), 0x6E789E6AA1B965F4ULL);
    EXPECT_EQ(r.next(), 0x06C45D188009454FULL);

    SplitMix64 g(42);
    double sum = 0, sq = 0;
    // The standard error of the mean is 1 / sqrt(20000), about 0.007, so 0.03 is over four of
    // them. The seed is fixed, so the outcome does not vary between runs.
    const int n = 20000;
    for (int i = 0; i < n; ++i) {
        const double x = g.gaussian();
        sum += x;
        sq += x * x;
    }
    EXPECT_NEAR(sum / n, 0.0, 0.03);
    EXPECT_NEAR(std::sqrt(sq / n), 1.0, 0.03);
}

TEST(HeadMotionGenerator, SameSeedSameTrack) {
    auto a = burstSet({.seed = 9});
    auto b = burstSet({.seed = 9});
    auto c = burstSet({.seed = 10});
    ASSERT_EQ(a.sampleCount(), b.sampleCount());
    bool allSame = true, anyDiffer = false;
    for (int64_t i = 0; i < a.sampleCount(); ++i) {
        allSame = allSame && same(a.samples()[i], b.samples()[i]);
        anyDiffer = anyDiffer || !same(a.samples()[i], c.samples()[i]);
    }
    EXPECT_TRUE(allSame);
    EXPECT_TRUE(anyDiffer);
}

TEST(HeadMotionGenerator, KnowsItsRepetitionsAndSegments) {
    // The noise is switched off so that the pose checks below can hold to 1e-9.
    auto g = burstSet({.seed = 1, .pitchNoise = 0.0, .accelNoise = 0.0, .gravityNoise = 0.0});
    EXPECT_EQ(g.sampleCount(), 100 + 500 + 200 + 500 + 100);
    EXPECT_DOUBLE_EQ(g.samples()[50].timestamp, 1.0);
    ASSERT_EQ(g.reps().size(), 10u);
    EXPECT_EQ(g.reps()[0].start, 100);
    EXPECT_EQ(g.reps()[0].centre, 150);
    EXPECT_EQ(g.reps()[0].end, 200);
    EXPECT_EQ(g.reps()[5].start, 800);
    ASSERT_EQ(g.segments().size(), 5u);
    EXPECT_EQ(g.segments()[2].kind, SegmentKind::pause);
    EXPECT_EQ(g.segments()[2].start, 600);
    EXPECT_EQ(g.segments()[2].end, 800);

    // A squat: pitch dips by its depth while the head accelerates up at the bottom. User
    // acceleration is reported opposite to the motion (gravity + user acceleration reads 0 in
    // free fall), so accelerating up points it along gravity.
    const auto& bottom = g.samples()[150];
    EXPECT_NEAR(bottom.pitch, -0.3, 1e-9);
    const double along = dot(bottom.userAcceleration, bottom.gravity);
    // A dip of 0.45 m shaped as (1 - cos) / 2 over 2 s peaks at 0.45 · π² / 2 ≈ 2.22 m/s², about
    // 0.226 g.
    EXPECT_NEAR(along, 0.45 * std::pow(2 * std::numbers::pi / 2.0, 2) / 2 / 9.80665, 1e-9);
    const auto& start = g.samples()[100];
    EXPECT_LT(dot(start.userAcceleration, start.gravity), -0.2);  // accelerating down

    HeadMotionGenerator dl({.startPitch = 0.1, .pitchNoise = 0.0});
    // A new base pitch applies to what is appended after it: the lifts still peak 0.6 above the
    // starting 0.1, and the last stand ends at 0.2.
    dl.stand(1).deadlifts(2).setBasePitch(0.2).stand(1);
    EXPECT_NEAR(dl.samples()[0].pitch, 0.1, 1e-12);
    EXPECT_NEAR(dl.samples()[dl.reps()[0].centre].pitch, 0.7, 1e-9);  // the pitch rises
    EXPECT_NEAR(dl.samples().back().pitch, 0.2, 1e-12);
}

TEST(HeadMotionGenerator, EarbudGravityProfiles) {
    auto inEar = burstSet({.fit = EarbudFit::inEar});
    auto overEar = burstSet({.fit = EarbudFit::overEar});
    for (const auto& s : inEar.samples()) {
        ASSERT_LT(s.gravity.x, -0.2);
        // Gravity has to keep unit length in each sample, whatever tilt the fit gives it.
        ASSERT_NEAR(std::sqrt(dot(s.gravity, s.gravity)), 1.0, 1e-12);
    }
    for (const auto& s : overEar.samples()) ASSERT_LT(std::fabs(s.gravity.x), 0.02);
}
