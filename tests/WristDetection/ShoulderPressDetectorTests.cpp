#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <cstdlib>
#include <vector>

#include "OrvexCore/WristDetection/ShoulderPressDetector.hpp"
#include "Simulation/WristMotionGenerator.hpp"

using namespace orvex;
using namespace orvex::testing;

namespace {

WristMotionGenerator pressSet(WristMotionGenerator::Options options = {}) {
    options.startPosture = WristPosture::shoulderPress;
    return WristMotionGenerator(options);
}

struct Result {
    int64_t count;
    std::vector<int64_t> reps, completed, lowerings;
};

Result run(std::span<const WristSample> samples) {
    ShoulderPressDetector d;
    feed(d, samples);
    const int64_t count = d.flush();
    return {count, d.repSamples(), d.completedSamples(), d.confirmedLoweringSamples()};
}

bool contains(const std::vector<int64_t>& v, int64_t x) {
    return std::find(v.begin(), v.end(), x) != v.end();
}

}  // namespace

// A set starts with the weights at the shoulders and ends with them held there. The watch's
// user acceleration points against the movement, so its projection on gravity is positive
// upwards: each press is counted at its fastest rise, before the lockout, and complete once its
// lowering has ended, at the bottom of the repetition.
TEST(ShoulderPressDetector, CountsGeneratedSetsAtSeveralCadences) {
    struct Case {
        double period;
        int64_t reps;
        bool noisy;
    };
    for (const auto& c : {Case{1.4, 10, false}, Case{2.0, 8, false}, Case{3.5, 6, false},
                          Case{5.0, 5, false}, Case{1.6, 10, true}, Case{2.5, 8, true},
                          Case{4.0, 6, true}}) {
        auto options = c.noisy ? WristMotionGenerator::realistic(3) : WristMotionGenerator::Options{};
        auto g = pressSet(options);
        g.hold(2.0).reps(WristExercise::shoulderPress, c.reps,
                         {c.period, 1.0, c.noisy ? 0.08 : 0.0})
            .hold(2.0);
        auto r = run(g.samples());
        const auto& truth = g.repetitions();
        ASSERT_EQ(r.count, c.reps) << "period " << c.period << (c.noisy ? " noisy" : "");
        for (int64_t i = 0; i < c.reps; ++i) {
            EXPECT_GT(r.reps[i], truth[i].startSample) << "period " << c.period << " rep " << i;
            EXPECT_LT(r.reps[i], truth[i].turnSample) << "period " << c.period << " rep " << i;
        }
        // The set ends with a hold: every lowering has ended well before its end.
        EXPECT_EQ(r.completed, r.reps);
        ASSERT_GE(r.lowerings.size(), static_cast<size_t>(c.reps - 1));
        for (int64_t i = 0; i + 1 < c.reps; ++i) {
            EXPECT_LE(std::llabs(r.lowerings[i] - truth[i].endSample), 5)
                << "period " << c.period << " rep " << i;
        }
    }
}

TEST(ShoulderPressDetector, FinalLoweringOfTheArmsIsNotAPress) {
    for (bool noisy : {false, true}) {
        auto g = pressSet(noisy ? WristMotionGenerator::realistic(3)
                                : WristMotionGenerator::Options{});
        const RepStyle style{noisy ? 2.5 : 2.0, 1.0, noisy ? 0.08 : 0.0};
        g.hold(2.0).reps(WristExercise::shoulderPress, 8, style).hold(2.0);
        const int64_t loweringStart = g.sampleCount();
        g.hold(WristPosture::armsDown, 2.0);  // the arms come down to the sides
        auto r = run(g.samples());
        ASSERT_EQ(r.count, 8) << (noisy ? "noisy" : "clean");
        EXPECT_LT(r.reps.back(), loweringStart);
    }
}

TEST(ShoulderPressDetector, NeedsAtLeastOneHundredSamples) {
    auto g = pressSet();
    g.hold(0.2).reps(WristExercise::shoulderPress, 1, {1.4}).hold(1.0);
    std::span<const WristSample> all(g.samples());
    auto r99 = run(all.first(99));
    EXPECT_EQ(r99.count, 0);
    EXPECT_TRUE(r99.reps.empty() && r99.completed.empty() && r99.lowerings.empty());
    EXPECT_EQ(run(all.first(100)).count, 1);
}

TEST(ShoulderPressDetector, DoubtfulFirstPressIsDroppedFromThreeOrMore) {
    // The first press starts with the wrist still low (pitch near 0.05 against 0.45).
    auto g = pressSet();
    g.hold(2.0).reps(WristExercise::shoulderPress, 1, {2.5, 1.0, 0.0, 0.0, -0.4})
        .reps(WristExercise::shoulderPress, 4, {2.5})
        .hold(2.0);
    auto r = run(g.samples());
    EXPECT_EQ(r.count, 4);
    EXPECT_GT(r.reps.front(), g.repetitions()[0].endSample);

    // With two presses it stays counted but is not complete; the same first press raised as
    // high as the second is complete, like the second.
    for (double shift : {-0.4, 0.0}) {
        auto two = pressSet();
        two.hold(2.0).reps(WristExercise::shoulderPress, 1, {2.5, 1.0, 0.0, 0.0, shift})
            .reps(WristExercise::shoulderPress, 1, {2.5})
            .hold(2.0);
        auto t = run(two.samples());
        ASSERT_EQ(t.count, 2) << shift;
        EXPECT_EQ(contains(t.completed, t.reps[0]), shift == 0.0) << shift;
        EXPECT_TRUE(contains(t.completed, t.reps[1])) << shift;
    }
}

// Four presses, then the set stops inside a fifth (its lockout comes at half of it). The
// fifth counts once it is well under way: a press still rising when the set ends is rescued at
// the last sample, one past its fastest rise is counted there. Either way it is not complete.
TEST(ShoulderPressDetector, PressCutOffAtTheEndCountsOnceItIsWellUnderWay) {
    struct Case {
        double fraction;
        int64_t count;
    };
    for (const auto& c : {Case{0.25, 4}, Case{0.35, 5}, Case{0.7, 5}, Case{0.9, 5}}) {
        auto g = pressSet();
        g.hold(2.0).reps(WristExercise::shoulderPress, 4, {2.5})
            .partialRep(WristExercise::shoulderPress, c.fraction, {2.5});
        auto r = run(g.samples());
        ASSERT_EQ(r.count, c.count) << c.fraction;
        if (c.count == 5) {
            EXPECT_GT(r.reps.back(), g.repetitions().back().startSample);
            EXPECT_FALSE(contains(r.completed, r.reps.back()));
        }
        for (int64_t s : r.completed) EXPECT_TRUE(contains(r.reps, s));
    }
}

TEST(ShoulderPressDetector, ExpectedRepsDoesNotLimitAndSecondFlushKeepsTheResult) {
    auto g = pressSet();
    g.hold(2.0).reps(WristExercise::shoulderPress, 7, {2.0}).hold(2.0);
    ShoulderPressDetector d(3);
    EXPECT_EQ(d.expectedReps(), 3);
    feed(d, g.samples());
    EXPECT_EQ(d.flush(), 7);
    feed(d, g.samples());
    EXPECT_EQ(d.flush(), 7);
    EXPECT_EQ(d.repSamples().size(), 7u);
}


// Raising the arms from the sides into the start position is an upward movement too, but the
// lowering after it belongs to the first press: every press keeps its own lowering, whether
// the first press follows the raise at once or after a moment at the shoulders, and whether
// the arms come down after the set or stay up.
TEST(ShoulderPressDetector, RaisingTheArmsIntoPositionIsNoPress) {
    for (double holdAtShoulders : {0.0, 1.5}) {
        for (bool armsDownAfter : {false, true}) {
            for (uint64_t seed : {1u, 2u}) {
                for (int64_t reps : {3, 10}) {
                    WristMotionGenerator g(WristMotionGenerator::realistic(seed));
                    g.hold(2.0);
                    if (holdAtShoulders > 0.0) g.hold(WristPosture::shoulderPress, holdAtShoulders);
                    g.reps(WristExercise::shoulderPress, reps, {4.0, 1.0, 0.06});
                    if (armsDownAfter) {
                        g.hold(WristPosture::armsDown, 3.0);
                    } else {
                        g.hold(2.0);
                    }
                    const auto r = run(g.samples());
                    SCOPED_TRACE(std::to_string(holdAtShoulders) + " " +
                                 std::to_string(armsDownAfter) + " " + std::to_string(seed) +
                                 " " + std::to_string(reps));
                    ASSERT_EQ(r.count, reps);
                    EXPECT_GT(r.reps.front(), g.repetitions().front().startSample);
                    EXPECT_LT(r.reps.back(), g.repetitions().back().endSample);
                }
            }
        }
    }
}

// Walking away after the set bobs the wrist up and down at every step; those are no presses,
// nor is the small upward movement the high-passed velocity shows once the arms have come
// down, with the forearm hanging instead of upright.
TEST(ShoulderPressDetector, WalkingAwayAfterTheSetIsNoPress) {
    for (uint64_t seed : {1u, 2u, 3u}) {
        for (int64_t reps : {3, 10}) {
            auto g = pressSet(WristMotionGenerator::realistic(seed));
            g.hold(2.0).reps(WristExercise::shoulderPress, reps, {3.0, 1.0, 0.06}).walk(8.0);
            const auto r = run(g.samples());
            ASSERT_EQ(r.count, reps) << seed << " " << reps;
            EXPECT_LT(r.reps.back(), g.repetitions().back().endSample);
        }
    }
}

namespace {

// Runs of presses with a breather between them until `seconds`, every acceleration carrying a
// sensor bias of `bias` g along gravity.
std::vector<WristSample> longPressSet(double seconds, double bias) {
    auto g = pressSet(WristMotionGenerator::realistic(7));
    g.hold(2.0);
    while (static_cast<double>(g.sampleCount()) / 50.0 < seconds - 45.0) {
        g.reps(WristExercise::shoulderPress, 16, {2.5, 1.0, 0.08}).hold(3.0);
    }
    g.hold(2.0);
    std::vector<WristSample> samples = g.samples();
    for (WristSample& s : samples) {
        const double len = std::sqrt(s.gravX * s.gravX + s.gravY * s.gravY + s.gravZ * s.gravZ);
        s.accelX += bias * s.gravX / len;
        s.accelY += bias * s.gravY / len;
        s.accelZ += bias * s.gravZ / len;
    }
    return samples;
}

}  // namespace

// The drift-free velocity is the high-pass of the integrated vertical acceleration with the
// set's mean taken out, however the detector arranges the sums: to within rounding on long sets
// and with a sensor bias that makes the plain sums large.
TEST(ShoulderPressDetector, HighPassedVelocityIsThatOfTheMeanFreeIntegral) {
    for (const auto& [seconds, bias] : {std::pair{60.0, 0.0}, std::pair{400.0, 0.1},
                                        std::pair{1200.0, 0.1}}) {
        const std::vector<WristSample> samples = longPressSet(seconds, bias);
        ShoulderPressDetector d;
        feed(d, samples);
        d.flush();
        std::vector<double> va;
        double sum = 0.0;
        for (size_t i = 0; i < d.ax.size(); ++i) {
            const double g = std::sqrt(d.gx[i] * d.gx[i] + d.gy[i] * d.gy[i] + d.gz[i] * d.gz[i]);
            va.push_back((d.gx[i] * d.ax[i] + d.gy[i] * d.ay[i] + d.gz[i] * d.az[i]) / g);
            sum += va.back();
        }
        const double mean = sum / static_cast<double>(va.size());
        std::vector<double> velocity;
        double integral = 0.0;
        for (double v : va) {
            integral += v - mean;
            velocity.push_back(integral / 50.0);
        }
        const std::vector<double> want = ShoulderPressDetector::zeroPhaseHighPass(velocity);
        const std::vector<double>& got = d.highPassedVelocity();
        ASSERT_EQ(got.size(), want.size());
        double scale = 0.0, worst = 0.0;
        for (size_t i = 0; i < want.size(); ++i) {
            scale = std::max(scale, std::fabs(want[i]));
            worst = std::max(worst, std::fabs(got[i] - want[i]));
        }
        EXPECT_LE(worst, 1e-11 * scale) << seconds << " s, bias " << bias;
    }
}

// Analysed every 10 samples as the live wrapper does, a long set ends with the very values and
// findings of one analysis of the whole set.
TEST(ShoulderPressDetector, AnalysingAsTheSetGrowsEndsWithTheWholeSetsValues) {
    const std::vector<WristSample> samples = longPressSet(400.0, 0.05);
    ShoulderPressDetector live;
    for (size_t i = 0; i < samples.size(); ++i) {
        live.processSample(samples[i]);
        if ((i + 1) % 10 == 0) live.analyseSoFar();
    }
    live.flush();
    ShoulderPressDetector whole;
    feed(whole, samples);
    whole.flush();
    EXPECT_GT(whole.repCount(), 100);
    EXPECT_EQ(live.highPassedVelocity(), whole.highPassedVelocity());
    EXPECT_EQ(live.repSamples(), whole.repSamples());
    EXPECT_EQ(live.completedSamples(), whole.completedSamples());
    EXPECT_EQ(live.confirmedLoweringSamples(), whole.confirmedLoweringSamples());
}
