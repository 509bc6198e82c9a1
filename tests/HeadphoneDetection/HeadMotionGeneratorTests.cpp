#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

#include "HybridFlushSupport.hpp"
#include "OrvexCore/HeadphoneDetection/AirPodsHybridDetector.hpp"
#include "Simulation/HeadMotionGenerator.hpp"

using namespace orvex;
using namespace orvex::synth;

namespace {

double dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

bool same(const HeadMotionSample& a, const HeadMotionSample& b) {
    return a.timestamp == b.timestamp && a.pitch == b.pitch && a.yaw == b.yaw &&
           a.userAcceleration.x == b.userAcceleration.x &&
           a.userAcceleration.z == b.userAcceleration.z && a.gravity.x == b.gravity.x &&
           a.gravity.y == b.gravity.y && a.rotationRate.x == b.rotationRate.x;
}

HeadMotionGenerator burstSet(HeadMotionOptions options) {
    HeadMotionGenerator g(options);
    g.stand(2).squats(5).pause(4).squats(5).stand(2);
    return g;
}

}  // namespace

TEST(SplitMix64, ReferenceSequenceAndNormals) {
    SplitMix64 r(0);
    EXPECT_EQ(r.next(), 0xE220A8397B1DCDAFULL);
    EXPECT_EQ(r.next(), 0x6E789E6AA1B965F4ULL);
    EXPECT_EQ(r.next(), 0x06C45D188009454FULL);

    SplitMix64 g(42);
    double sum = 0, sq = 0;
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
    EXPECT_NEAR(along, 0.45 * std::pow(2 * std::numbers::pi / 2.0, 2) / 2 / 9.80665, 1e-9);
    const auto& start = g.samples()[100];
    EXPECT_LT(dot(start.userAcceleration, start.gravity), -0.2);  // accelerating down

    HeadMotionGenerator dl({.startPitch = 0.1, .pitchNoise = 0.0});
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
        ASSERT_NEAR(std::sqrt(dot(s.gravity, s.gravity)), 1.0, 1e-12);
    }
    for (const auto& s : overEar.samples()) ASSERT_LT(std::fabs(s.gravity.x), 0.02);
}

// ---- The live detector on synthetic sets ---------------------------------------------------

namespace {

bool nearSomeRep(int64_t sample, const std::vector<RepMark>& reps, int64_t slack) {
    for (const auto& r : reps) {
        if (std::llabs(sample - r.centre) <= slack) return true;
    }
    return false;
}

}  // namespace

TEST(HybridLive, SquatBurstsOnBothFits) {
    struct Case {
        EarbudFit fit;
        std::optional<std::string> model;
        bool overear;
        int64_t shift;  // live positions after a switch at the 25th sample run 21 behind
    };
    for (const auto& c : {Case{EarbudFit::inEar, std::nullopt, false, 0},
                          Case{EarbudFit::inEar, "pro", false, 0},
                          Case{EarbudFit::overEar, std::nullopt, true, 21},
                          Case{EarbudFit::overEar, "max", true, 0}}) {
        auto g = burstSet({.seed = 3, .fit = c.fit});
        AirPodsHybridDetector d("squat", c.model, std::nullopt);
        std::vector<int64_t> reported;
        d.onRepDetected = [&](int64_t n) { reported.push_back(n); };
        feed(d, g.samples());

        EXPECT_EQ(d._isOverear, c.overear);
        EXPECT_EQ(d.gyroRepCount, 10);
        EXPECT_EQ(reported, (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
        // The live gate thins a brisk rhythm, but what it keeps sits on true repetitions.
        EXPECT_GE(d.candidates.size(), 6u);
        EXPECT_EQ(d.repCount, static_cast<int64_t>(d.candidates.size()));
        for (const auto& cand : d.candidates) {
            EXPECT_TRUE(nearSomeRep(cand.sample + c.shift, g.reps(), 4)) << cand.sample;
        }
    }
}

TEST(HybridLive, FirstRepetitionSeededFromAStartOffset) {
    // A start below zero: the smoother's warm-up falls, so the first maximum comes only after
    // the first trough, which is then seeded from position 0.
    HeadMotionGenerator g({.seed = 3, .startPitch = -0.05});
    g.stand(0.6).squats(4, {.rest = 1.0}).stand(2);
    AirPodsHybridDetector d("squat", "pro", std::nullopt);
    feed(d, g.samples());
    EXPECT_TRUE(d.firstRepSeeded);
    ASSERT_FALSE(d.candidates.empty());
    EXPECT_EQ(d.candidates[0].startSample, 0);
    EXPECT_TRUE(nearSomeRep(d.candidates[0].sample, {g.reps()[0]}, 3));
}

TEST(HybridLive, DeadliftsAreInvertedTriples) {
    HeadMotionGenerator g({.seed = 5});
    g.stand(2).deadlifts(3, {.duration = 2.4, .depth = 0.6, .travel = 0.35, .rest = 2.0}).stand(2);
    AirPodsHybridDetector d("deadlift", "pro", std::nullopt);
    feed(d, g.samples());
    ASSERT_GE(d.candidates.size(), 2u);
    for (const auto& c : d.candidates) {
        EXPECT_TRUE(nearSomeRep(c.sample, g.reps(), 4)) << c.sample;
        EXPECT_GT(c.descent, 0.5);
    }
}

TEST(HybridLive, NoRepetitionsFromOtherMotion) {
    struct Case {
        const char* name;
        bool overear;
        HeadMotionGenerator g;
    };
    std::vector<Case> cases;
    cases.push_back({"walking", false, HeadMotionGenerator({.seed = 2})});
    cases.back().g.stand(1).walk(12).stand(1);
    cases.push_back({"nodding", false, HeadMotionGenerator({.seed = 2})});
    cases.back().g.stand(1).nod(8).stand(1);
    cases.push_back({"shaking", true, HeadMotionGenerator({.seed = 2, .fit = EarbudFit::overEar})});
    cases.back().g.stand(1).shake(6).stand(1);
    for (auto& c : cases) {
        AirPodsHybridDetector d("squat", c.overear ? "max" : "pro", std::nullopt);
        feed(d, c.g.samples());
        EXPECT_TRUE(c.g.reps().empty());
        EXPECT_TRUE(d.candidates.empty()) << c.name << " " << d.candidates.size();
    }
}

// Slow continuous sway moves the head like shallow squats without a pause. It has no step
// rhythm, so the recount's locomotion test leaves its cycles alone; what the recount keeps sits
// on its pitch dips, never more than one a cycle.
TEST(HybridLive, SlowSwayIsNoWalking) {
    flushtest::MotionLog log;
    for (uint64_t seed : {1, 2, 3, 4, 5}) {
        HeadMotionGenerator g({.seed = seed});
        g.stand(1).sway(12).stand(1);
        AirPodsHybridDetector d("squat", "pro", std::nullopt);
        feed(d, g.samples());
        EXPECT_LE(d.flush(), 3) << seed;
        for (const auto& c : d.candidates) {
            // The dips of sin(2 pi t / 4) after the first second: 4 s apart, from 4 s on.
            const double t = static_cast<double>(c.sample) / 50.0 - 1.0;
            EXPECT_NEAR(std::fmod(t, 4.0), 3.0, 0.2) << seed;
        }
    }
    EXPECT_EQ(log.countStartingWith("HybridDetector loco/mono filter: removed "), 0);
}
