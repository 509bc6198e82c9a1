/*
 * Checks the bench press counter against generated wrist motion whose true repetitions are known.
 * A test chains holds, repetitions and other movement on a generator, then run feeds the samples
 * to a new detector, flushes it and collects the count and lists. The count is compared with the
 * number generated, and where position matters the counted samples are compared with the true
 * spans. The cases cover cadence, recording length, goals, shallow repetitions at either end, and
 * movement around the set.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "OrvexCore/WristDetection/BenchpressDetector.hpp"
#include "Simulation/WristMotionGenerator.hpp"

using namespace orvex;
using namespace orvex::testing;

namespace {

// The posture in `options` is overwritten, so a test that starts with the arms down has to build
// its generator itself.
WristMotionGenerator benchSet(WristMotionGenerator::Options options = {}) {
    options.startPosture = WristPosture::benchPress;
    return WristMotionGenerator(options);
}

// Holds its own copies of the lists, so it stays valid after the detector in run is gone.
struct Result {
    int64_t count;
    std::vector<int64_t> reps, completed;
    std::vector<BenchpressDetector::RepCandidate> candidates;
};

// A new detector for each call keeps runs over the same samples independent, which lets a test
// compare goals or lengths on one recording. The lists are read only after flush.
Result run(std::span<const WristSample> samples, RepGoal goal = RepGoal::none()) {
    BenchpressDetector d(goal);
    feed(d, samples);
    const int64_t count = d.flush();
    return {count, d.repSamples(), d.completedSamples(), d.candidates()};
}

// Every counted repetition lies inside a distinct true one.
void expectMatches(const std::vector<int64_t>& reps, const std::vector<TrueRep>& truth) {
    // Both ends of a true span count as inside. This says nothing about missed repetitions, so
    // callers check the count as well.
    for (int64_t r : reps) {
        auto it = std::find_if(truth.begin(), truth.end(), [&](const TrueRep& t) {
            return r >= t.startSample && r <= t.endSample;
        });
        EXPECT_NE(it, truth.end()) << "repetition at " << r << " matches nothing";
    }
}

}  // namespace

TEST(BenchpressDetector, CountsGeneratedSetsAtSeveralCadences) {
    struct Case {
        double period;
        int64_t reps;
        bool noisy;
    };
    for (const auto& c : {Case{1.2, 10, false}, Case{2.0, 8, false}, Case{3.5, 6, false},
                          Case{6.0, 5, false}, Case{1.4, 10, true}, Case{2.5, 8, true},
                          Case{4.0, 6, true}}) {
        // The noisy cases use a fixed seed, so a failure can be reproduced.
        auto options = c.noisy ? WristMotionGenerator::realistic(11) : WristMotionGenerator::Options{};
        auto g = benchSet(options);
        g.hold(2.0).reps(WristExercise::benchPress, c.reps, {c.period, 1.0, c.noisy ? 0.08 : 0.0})
            .hold(2.0);
        auto r = run(g.samples());
        EXPECT_EQ(r.count, c.reps) << "period " << c.period << (c.noisy ? " noisy" : "");
        // The closing hold gives the last repetition time to complete, so both lists are equally
        // long here.
        EXPECT_EQ(r.completed.size(), r.reps.size()) << "period " << c.period;
        expectMatches(r.reps, g.repetitions());
    }
}

TEST(BenchpressDetector, NeedsAtLeastOneHundredSamples) {
    auto g = benchSet();
    g.hold(0.2).reps(WristExercise::benchPress, 1, {1.4}).hold(1.0);
    std::span<const WristSample> all(g.samples());
    // Both runs use the same recording, cut one sample apart, so the change from 0 to 1 comes from
    // the length limit and not from the motion. The recording must hold at least 100 samples for
    // first(100) to be valid.
    auto short99 = run(all.first(99));
    EXPECT_EQ(short99.count, 0);
    EXPECT_TRUE(short99.reps.empty());
    EXPECT_TRUE(short99.completed.empty());
    EXPECT_EQ(run(all.first(100)).count, 1);
}

TEST(BenchpressDetector, FlatPitchCountsNothingAndSecondFlushKeepsTheResult) {
    auto g = benchSet();
    g.hold(6.0);
    // A goal is only an upper limit: asking for 5 adds nothing to a still recording.
    EXPECT_EQ(run(g.samples(), RepGoal::fixed(5)).count, 0);

    auto h = benchSet();
    h.hold(1.0).reps(WristExercise::benchPress, 4, {2.0}).hold(1.0);
    BenchpressDetector d(RepGoal::none());
    feed(d, h.samples());
    EXPECT_EQ(d.flush(), 4);
    // Feeding the set again after the flush must change nothing; if these samples were counted
    // too, the result would be more than 4.
    feed(d, h.samples());
    EXPECT_EQ(d.flush(), 4);
    EXPECT_EQ(d.repSamples().size(), 4u);
}

TEST(BenchpressDetector, GoalCapKeepsTheMostProminentRepetitions) {
    // The shallow pair sits in the middle (4 + 2 + 4 = 10), so a cap that merely cut the first or
    // last repetitions would fail.
    auto g = benchSet();
    g.hold(2.0).reps(WristExercise::benchPress, 4, {2.0, 1.0})
        .reps(WristExercise::benchPress, 2, {2.0, 0.7})
        .reps(WristExercise::benchPress, 4, {2.0, 1.0})
        .hold(2.0);
    EXPECT_EQ(run(g.samples(), RepGoal::none()).count, 10);
    EXPECT_EQ(run(g.samples(), RepGoal::open()).count, 10);
    auto capped = run(g.samples(), RepGoal::fixed(8));
    EXPECT_EQ(capped.count, 8);
    const auto& truth = g.repetitions();
    for (int64_t r : capped.reps) {
        // The two shallow repetitions (indices 4 and 5) are the ones dropped.
        EXPECT_FALSE(r >= truth[4].startSample && r <= truth[5].endSample) << r;
    }
    // A range caps at its upper end, 10 down to 9. Zero and negative goals give 0 and are not read
    // as having no goal.
    EXPECT_EQ(run(g.samples(), RepGoal::range(6, 9)).count, 9);
    EXPECT_EQ(run(g.samples(), RepGoal::fixed(0)).count, 0);
    EXPECT_EQ(run(g.samples(), RepGoal::fixed(-3)).count, 0);
}

TEST(BenchpressDetector, ShallowFirstRepetitionIsRescuedOnTheSetsRhythm) {
    auto g = benchSet();
    g.hold(2.0).reps(WristExercise::benchPress, 1, {2.0, 0.45})
        .reps(WristExercise::benchPress, 5, {2.0, 1.0})
        .hold(2.0);
    auto r = run(g.samples());
    ASSERT_EQ(r.count, 6);
    // The flag shows that the first repetition came in through the rescue, while the full one
    // after it was found directly.
    EXPECT_TRUE(r.candidates.front().inferred);
    EXPECT_GT(r.candidates.front().prominence, 0.0);
    EXPECT_FALSE(r.candidates[1].inferred);

    // Off the rhythm (a long pause after it) it is not rescued.
    auto off = benchSet();
    // The 2.5 s pause puts the shallow repetition about 4.5 s before the next one instead of 2 s,
    // so it no longer fits the rhythm of the other five.
    off.hold(2.0).reps(WristExercise::benchPress, 1, {2.0, 0.45, 0.0, 2.5})
        .reps(WristExercise::benchPress, 5, {2.0, 1.0})
        .hold(2.0);
    EXPECT_EQ(run(off.samples()).count, 5);
}

TEST(BenchpressDetector, ShallowLastRepetitionIsRescuedOnlyWhenTheEndIsQuiet) {
    auto quiet = benchSet();
    quiet.hold(2.0).reps(WristExercise::benchPress, 5, {2.0, 1.0})
        .reps(WristExercise::benchPress, 1, {2.0, 0.45})
        .hold(2.5);
    auto r = run(quiet.samples());
    ASSERT_EQ(r.count, 6);
    EXPECT_TRUE(r.candidates.back().inferred);

    // The repetitions are the same as in the quiet set; only the fidgeting after 0.3 s differs, so
    // the drop from 6 to 5 is due to the unquiet end.
    auto busy = benchSet();
    busy.hold(2.0).reps(WristExercise::benchPress, 5, {2.0, 1.0})
        .reps(WristExercise::benchPress, 1, {2.0, 0.45})
        .hold(0.3)
        .fidget(2.0, 0.6);
    EXPECT_EQ(run(busy.samples()).count, 5);
}

TEST(BenchpressDetector, RepetitionEndingInTheLastSamplesIsNotCompleted) {
    // No hold follows the partial repetition, so the recording ends with its movement: it is
    // counted as the fifth but is missing from the completed list.
    auto g = benchSet();
    g.hold(2.0).reps(WristExercise::benchPress, 4, {2.0}).partialRep(WristExercise::benchPress,
                                                                     0.85, {2.0});
    auto r = run(g.samples());
    ASSERT_EQ(r.count, 5);
    EXPECT_EQ(r.completed.size(), 4u);
    // The size alone would not show which repetition is missing; this pins it to the last one.
    EXPECT_EQ(std::find(r.completed.begin(), r.completed.end(), r.reps.back()),
              r.completed.end());
}

// The arms come up into the bench posture before the set and go down after it; the gate's
// first and last windows stop half a rhythm out, so that tilt is not charged to the first or
// the last repetition.
TEST(BenchpressDetector, ArmsComingUpBeforeOrGoingDownAfterTheSetLoseNoRepetition) {
    for (bool fromArmsDown : {false, true}) {
        for (bool armsDownAfter : {false, true}) {
            // Half a rhythm is 1.25 s at the shorter period and 2 s at the longer, so the windows
            // are tried at two widths.
            for (double period : {2.5, 4.0}) {
                WristMotionGenerator::Options options = WristMotionGenerator::realistic(5);
                options.startPosture =
                    fromArmsDown ? WristPosture::armsDown : WristPosture::benchPress;
                WristMotionGenerator g(options);
                g.hold(2.0).reps(WristExercise::benchPress, 6, {period, 1.0, 0.06});
                if (armsDownAfter) {
                    g.hold(WristPosture::armsDown, 3.0);
                } else {
                    g.hold(2.0);
                }
                const auto r = run(g.samples());
                EXPECT_EQ(r.count, 6) << fromArmsDown << armsDownAfter << " " << period;
                // The count alone could hide a tilt counted in place of a lost repetition, as the
                // sum would still be 6.
                expectMatches(r.reps, g.repetitions());
            }
        }
    }
}

// Walking away from the bench swings the arm at every stride; those low points of the pitch
// are no repetitions, with or without a goal (a fixed goal would otherwise keep the most
// prominent low points, the strides, and drop real repetitions).
TEST(BenchpressDetector, WalkingAwayAfterTheSetIsNoRepetition) {
    for (uint64_t seed : {1u, 2u, 3u}) {
        for (int64_t reps : {3, 10}) {
            WristMotionGenerator::Options options = WristMotionGenerator::realistic(seed);
            options.startPosture = WristPosture::benchPress;
            WristMotionGenerator g(options);
            // The walk follows the last repetition with no hold between, so nothing still
            // separates the strides from the set.
            g.hold(2.0).reps(WristExercise::benchPress, reps, {3.0, 1.0, 0.06}).walk(8.0);
            // With the fixed goal the count could be right even if strides had replaced real
            // repetitions, so the position check below is what catches that.
            for (const RepGoal& goal : {RepGoal::none(), RepGoal::fixed(reps)}) {
                const auto r = run(g.samples(), goal);
                EXPECT_EQ(r.count, reps) << seed << " " << reps << " " << goal.isFixed();
                expectMatches(r.reps, g.repetitions());
            }
        }
    }
}
