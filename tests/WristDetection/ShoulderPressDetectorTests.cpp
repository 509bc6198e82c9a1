#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "OrvexCore/WristDetection/ShoulderPressDetector.hpp"
#include "support/WristMotionGenerator.hpp"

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
        EXPECT_EQ(r.count, c.reps) << "period " << c.period << (c.noisy ? " noisy" : "");
        EXPECT_EQ(r.completed.size(), static_cast<size_t>(c.reps)) << "period " << c.period;
        // Each press is counted on its way up.
        for (size_t i = 0; i < r.reps.size() && i < g.repetitions().size(); ++i) {
            const auto& t = g.repetitions()[i];
            EXPECT_GE(r.reps[i], t.startSample);
            EXPECT_LE(r.reps[i], t.turnSample);
        }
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

    // With two presses it stays counted but is not complete.
    auto two = pressSet();
    two.hold(2.0).reps(WristExercise::shoulderPress, 1, {2.5, 1.0, 0.0, 0.0, -0.4})
        .reps(WristExercise::shoulderPress, 1, {2.5})
        .hold(2.0);
    auto t = run(two.samples());
    ASSERT_EQ(t.count, 2);
    EXPECT_FALSE(contains(t.completed, t.reps[0]));
    EXPECT_TRUE(contains(t.completed, t.reps[1]));
}

TEST(ShoulderPressDetector, PressStillRisingAtTheEndIsCountedButNotComplete) {
    auto g = pressSet();
    g.hold(2.0).reps(WristExercise::shoulderPress, 4, {2.5})
        .partialRep(WristExercise::shoulderPress, 0.35, {2.5});
    auto r = run(g.samples());
    ASSERT_EQ(r.count, 5);
    // Placed at the last sample: the velocity is still rising there.
    EXPECT_EQ(r.reps.back(), g.sampleCount() - 1);
    EXPECT_FALSE(contains(r.completed, r.reps.back()));
    for (int64_t c : r.completed) EXPECT_TRUE(contains(r.reps, c));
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
