/*
 * Runs generated wrist motion through BicepCurlDetector and checks the result against the
 * generator's own record of where each repetition starts, turns and ends. Each test builds a set,
 * feeds all or part of its samples, and calls flush() before reading repetitions, bottoms or
 * candidates. Together the tests pin the count over cadence and noise, the shortest usable stream,
 * an unfinished last curl, the gate and a repeated flush.
 */
#include <gtest/gtest.h>

#include <vector>

#include "OrvexCore/WristDetection/BicepCurlDetector.hpp"
#include "Simulation/WristMotionGenerator.hpp"

using namespace orvex;
using namespace orvex::testing;

namespace {

// Overwrites the start posture whatever the caller passed, so noisy and plain options both begin
// in the curl position.
WristMotionGenerator curlSet(WristMotionGenerator::Options options = {}) {
    options.startPosture = WristPosture::bicepCurl;
    return WristMotionGenerator(options);
}

}  // namespace

TEST(BicepCurlDetector, CountsGeneratedSetsAtSeveralCadences) {
    struct Case {
        double period;
        int64_t reps;
        bool noisy;
    };
    for (const auto& c : {Case{1.2, 12, false}, Case{2.0, 10, false}, Case{3.5, 8, false},
                          Case{6.0, 5, false}, Case{1.5, 12, true}, Case{2.5, 10, true},
                          Case{4.0, 6, true}}) {
        auto options = c.noisy ? WristMotionGenerator::realistic(5) : WristMotionGenerator::Options{};
        auto g = curlSet(options);
        g.hold(1.5).reps(WristExercise::bicepCurl, c.reps, {c.period, 1.0, c.noisy ? 0.08 : 0.0})
            .hold(1.5);
        BicepCurlDetector d;
        feed(d, g.samples());
        EXPECT_EQ(d.flush(), c.reps) << "period " << c.period << (c.noisy ? " noisy" : "");
        EXPECT_EQ(d.confirmedBottomSamples().size(), static_cast<size_t>(c.reps));
        EXPECT_EQ(d.completedSamples(), d.repSamples());
        // Each curl is counted at its top.
        const auto reps = d.repSamples();
        // A failed EXPECT_EQ does not stop the test, so the loop is bounded by both lists to stay
        // in range when the counts differ.
        for (size_t i = 0; i < reps.size() && i < g.repetitions().size(); ++i) {
            EXPECT_NEAR(static_cast<double>(reps[i]),
                        static_cast<double>(g.repetitions()[i].turnSample), 10.0);
        }
    }
}

TEST(BicepCurlDetector, NeedsAtLeastOneHundredSamples) {
    auto g = curlSet();
    g.hold(0.2).reps(WristExercise::bicepCurl, 1, {1.4}).hold(1.0);
    std::span<const WristSample> all(g.samples());
    BicepCurlDetector d99, d100;
    // Both detectors see the same motion and differ by one sample, so the length alone decides
    // between 0 and 1.
    feed(d99, all.first(99));
    feed(d100, all.first(100));
    EXPECT_EQ(d99.flush(), 0);
    EXPECT_TRUE(d99.repSamples().empty());
    EXPECT_TRUE(d99.confirmedBottomSamples().empty());
    EXPECT_EQ(d100.flush(), 1);
}

TEST(BicepCurlDetector, LastCurlStillUpIsCountedWithoutABottom) {
    auto g = curlSet();
    // Four full curls and a partial one that ends the stream: five tops, but four bottoms.
    g.hold(1.0).reps(WristExercise::bicepCurl, 4, {2.0}).partialRep(WristExercise::bicepCurl, 0.7,
                                                                   {2.0});
    BicepCurlDetector d;
    feed(d, g.samples());
    EXPECT_EQ(d.flush(), 5);
    EXPECT_EQ(d.confirmedBottomSamples().size(), 4u);

    // Two curls are never gated; the count stays 2 even with the second bottom unconfirmed.
    auto two = curlSet();
    two.hold(1.0).reps(WristExercise::bicepCurl, 1, {2.0}).partialRep(WristExercise::bicepCurl,
                                                                     0.7, {2.0});
    BicepCurlDetector d2;
    feed(d2, two.samples());
    EXPECT_EQ(d2.flush(), 2);
    EXPECT_EQ(d2.confirmedBottomSamples().size(), 1u);
}

TEST(BicepCurlDetector, GateDropsAnAbnormalCurlAndTheBottomInsideItsWindow) {
    auto g = curlSet();
    g.hold(1.0).reps(WristExercise::bicepCurl, 3, {2.5, 0.4})
        .reps(WristExercise::bicepCurl, 1, {2.5, 1.0})
        .reps(WristExercise::bicepCurl, 3, {2.5, 0.4})
        .hold(1.5);
    BicepCurlDetector d;
    feed(d, g.samples());
    EXPECT_EQ(d.flush(), 6);
    // Index 3 is the fourth curl, the one performed at 1.0 between two groups of three at 0.4;
    // dropping it turns 7 into 6.
    const auto& deep = g.repetitions()[3];
    for (int64_t r : d.repSamples()) EXPECT_FALSE(r >= deep.startSample && r <= deep.endSample);
    // After the gate has dropped a curl, the remaining candidates carry a prominence of exactly 0,
    // so it no longer tells their depth.
    for (const auto& c : d.candidates()) EXPECT_EQ(c.prominence, 0.0);
    // The deep curl's own bottom lay inside its window and went with it.
    EXPECT_EQ(d.confirmedBottomSamples().size(), 6u);
    for (int64_t b : d.confirmedBottomSamples()) {
        // The 5 extra samples also catch a bottom placed slightly after the curl's recorded end.
        EXPECT_FALSE(b > deep.turnSample && b <= deep.endSample + 5) << b;
    }

    // All curls alike: nothing is gated and prominences stay as found.
    auto even = curlSet();
    even.hold(1.0).reps(WristExercise::bicepCurl, 6, {2.5}).hold(1.5);
    BicepCurlDetector e;
    feed(e, even.samples());
    EXPECT_EQ(e.flush(), 6);
    for (const auto& c : e.candidates()) EXPECT_GT(c.prominence, 0.6);
}

TEST(BicepCurlDetector, ExpectedRepsDoesNotLimitAndSecondFlushKeepsTheResult) {
    auto g = curlSet();
    g.hold(1.0).reps(WristExercise::bicepCurl, 8, {2.0}).hold(1.0);
    // The expectation of 5 is set below the 8 curls performed, so a cap would show in the count.
    BicepCurlDetector d(5);
    EXPECT_EQ(d.expectedReps(), 5);
    EXPECT_EQ(BicepCurlDetector(0).expectedReps(), std::nullopt);
    feed(d, g.samples());
    EXPECT_EQ(d.flush(), 8);
    // Eight more curls go in after the flush; a recount could exceed 8.
    feed(d, g.samples());
    EXPECT_EQ(d.flush(), 8);
}
