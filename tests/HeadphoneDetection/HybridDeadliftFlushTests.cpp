/*
 * Exercises the deadlift passes of the flush one at a time: rebuilding candidates from peaks and
 * troughs, merging double peaks, rescuing short spans, reconciling with an expected count and
 * trimming the tail. Each test builds a detector on an artificial pitch curve, sets the candidates
 * or extrema the pass reads, calls that pass directly and compares the centres left in the
 * candidate list. The passes share that list, and not each of them leaves it sorted, so several
 * tests feed it out of order on purpose. Distances are in samples, 50 to the second.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "HybridFlushSupport.hpp"
#include "OrvexCore/HeadphoneDetection/AirPodsHybridDetector.hpp"

using namespace orvex;
using namespace orvex::flushtest;

namespace {

using Ints = std::vector<int64_t>;

// A deadlift detector whose stored extrema are set by hand on a curve of 0 with chosen values.
AirPodsHybridDetector extremaArena(const std::vector<std::pair<int64_t, double>>& points,
                                   const Ints& peakPositions, const Ints& troughPositions,
                                   double vel = 0.05, int64_t n = 600) {
    // Extrema take their values from the finished curve, so a stored peak and the pitch under it
    // agree. Positions are not range-checked: each one must lie within 0 to n - 1.
    std::vector<double> pitch(static_cast<size_t>(n), 0.0);
    for (const auto& [i, v] : points) pitch[static_cast<size_t>(i)] = v;
    AirPodsHybridDetector d = detectorWithCurve("deadlift", std::nullopt, pitch, vel);
    for (int64_t p : peakPositions) d.peaks.emplace_back(p, pitch[static_cast<size_t>(p)]);
    for (int64_t t : troughPositions) d.troughs.emplace_back(t, pitch[static_cast<size_t>(t)]);
    return d;
}

}  // namespace

TEST(HybridDeadliftRebuild, PullsFromStandingAreOpenedAndClosedByTheStance) {
    // Three pulls from a still stance at 0: no minimum before the first or after the last.
    auto rebuilt = [](double startJump, const Ints& troughs) {
        // Trough 200 separates the first two peaks and trough 300 the last two. Peak 150 therefore
        // has no trough before it and peak 350 none after it, and both depend on the stance for
        // their missing side.
        AirPodsHybridDetector d =
            detectorWithCurve("deadlift", std::nullopt, bumpCurve(600, {{150, 0.3}, {250, 0.3}, {350, 0.3}}, 0.0));
        d._isFlushing = true;
        d.initialPitchSamples.assign(25, 0.0);
        // One sample out of the 25 is enough to make the start count as moving; with startJump at
        // 0 the stance stays perfectly still.
        d.initialPitchSamples[5] = startJump;
        d.rebuildDeadliftCandidates(d.smoothedPitch, {150, 250, 350}, troughs);
        return d.candidates;
    };
    const std::vector<Candidate> steady = rebuilt(0.0, {200, 300});
    ASSERT_EQ(samplesOf(steady), (Ints{150, 250, 350}));
    EXPECT_EQ(steady[0].startSample, 0);
    EXPECT_DOUBLE_EQ(steady[0].ascent, 0.3);
    EXPECT_EQ(steady[2].endSample, 400);  // where the fall reaches the stance
    EXPECT_DOUBLE_EQ(steady[2].descent, 0.3);
    // A start that moved opens nothing; only the first peak is opened from the start.
    EXPECT_EQ(samplesOf(rebuilt(0.1, {200, 300})), (Ints{250, 350}));
    // Without the trough at 200, peak 250 has no trough in front of it and is not the first peak
    // either, so it gets no start and drops out.
    EXPECT_EQ(samplesOf(rebuilt(0.0, {300})), (Ints{150, 350}));
}

TEST(HybridDeadliftMerge, JoinsNeighbouringUntakenPeaksUnder17Seconds) {
    struct Case {
        int64_t secondPeak;
        double vel;
        bool merged;
    };
    // The limit is 1.7 s, or 85 samples: 184 - 100 = 84 still merges, 185 - 100 = 85 does not. The
    // third row has the spacing of the first and fails on velocity alone.
    for (const Case c : {Case{184, 0.05, true}, Case{185, 0.05, false}, Case{184, 0.012, false}}) {
        SCOPED_TRACE(c.secondPeak);
        const int64_t b = c.secondPeak;
        // The trough at 140 between the two tops, at 0.2, is the shallow inner dip. The merged
        // repetition has to reach over it, from 60 to 260.
        auto d = extremaArena({{100, 0.3}, {b, 0.35}, {60, -0.05}, {140, 0.2}, {260, -0.1}},
                              {100, b}, {60, 140, 260}, c.vel);
        d.mergeDeadliftDoublePeaks();
        if (!c.merged) {
            EXPECT_TRUE(d.candidates.empty());
            continue;
        }
        ASSERT_EQ(d.candidates.size(), 1u);
        const Candidate& m = d.candidates[0];
        // The centre stays at the first peak although the second is higher, while the depths are
        // taken from the higher top: descent 0.45, ascent 0.40, excursion 0.85 and symmetry 0.40 /
        // 0.45, about 0.89.
        EXPECT_EQ(m.sample, 100);
        EXPECT_EQ(m.startSample, 60);
        EXPECT_EQ(m.endSample, 260);
        EXPECT_DOUBLE_EQ(m.descent, 0.35 - (-0.1));  // from the higher top
        EXPECT_DOUBLE_EQ(m.ascent, 0.35 - (-0.05));
        EXPECT_DOUBLE_EQ(m.excursion, m.descent + m.ascent);
        EXPECT_DOUBLE_EQ(m.symmetry, m.ascent / m.descent);
        EXPECT_EQ(m.descentVelocity, 0.05);
        EXPECT_EQ(m.acceptedAtSample, 0);
        EXPECT_TRUE(m.rescued);
        EXPECT_FALSE(m.gapFilled || m.shortCycleRescue || m.pairMerged || m.velocityRescue);
    }
}

TEST(HybridDeadliftMerge, TakenPeaksAndOtherWorkoutsAddNothingWhileChainsMergeTwice) {
    const std::vector<std::pair<int64_t, double>> pts = {
        {100, 0.3}, {180, 0.3}, {260, 0.3}, {60, 0.0}, {140, 0.0}, {220, 0.0}, {300, 0.0}};
    {
        // The peaks are 80 samples (1.6 s) apart, so both neighbouring pairs qualify. The peak at
        // 180 closes the first pair and still opens the second, whose span runs from trough 140 to
        // trough 300.
        auto d = extremaArena(pts, {100, 180, 260}, {60, 140, 220, 300});
        d.mergeDeadliftDoublePeaks();
        EXPECT_EQ(samplesOf(d.candidates), (Ints{100, 180}));
        EXPECT_EQ(d.candidates[1].startSample, 140);
        EXPECT_EQ(d.candidates[1].endSample, 300);
    }
    {
        auto d = extremaArena(pts, {100, 180, 260}, {60, 140, 220, 300});
        // With 180 taken, the remaining two peaks are 160 samples or 3.2 s apart, well over the
        // limit, so being next to each other in the list is not enough.
        d.candidates = {at(180)};
        d.mergeDeadliftDoublePeaks();  // 100 and 260 are neighbours in the list, 160 apart
        EXPECT_EQ(samplesOf(d.candidates), (Ints{180}));
    }
    {
        auto d = extremaArena(pts, {100, 180, 260}, {60, 140, 220, 300});
        // The same extrema gave two merges above, so the empty result comes from the workout type
        // alone.
        d.workoutType = "squat";
        d.mergeDeadliftDoublePeaks();
        EXPECT_TRUE(d.candidates.empty());
    }
}

TEST(HybridDeadliftShortSpans, TroughsThirtyToThirtyNineApart) {
    // Both bounds belong to the range: 30 and 39 samples (0.6 s and 0.78 s) are rescued, 29 and 40
    // are not.
    for (int64_t span : {29, 30, 39, 40}) {
        SCOPED_TRACE(span);
        const int64_t t1 = 390;
        const int64_t t2 = t1 + span;
        auto d = extremaArena({{400, 0.2}, {t1, 0.0}, {t2, 0.0}}, {}, {});
        // Spaced 100 samples apart, these set a rhythm of 2 s, quick enough for the rescue to run.
        // They go in unsorted and come out sorted even when nothing is added, which is also why
        // the new repetition can be read at index 3 below.
        d.candidates = {at(300), at(100), at(200)};
        d.rescueDeadliftShortSpans(d.smoothedPitch, {100, 200, 300, 400}, {50, 150, 250, t1, t2});
        const bool added = span >= 30 && span <= 39;
        EXPECT_EQ(samplesOf(d.candidates), added ? (Ints{100, 200, 300, 400}) : (Ints{100, 200, 300}));
        if (added) {
            EXPECT_TRUE(d.candidates[3].rescued);
            EXPECT_TRUE(d.candidates[3].shortCycleRescue);
            EXPECT_EQ(d.candidates[3].startSample, t1);
            EXPECT_EQ(d.candidates[3].endSample, t2);
        }
    }
}

TEST(HybridDeadliftShortSpans, NeedsARhythmUnderTwoAndAHalfSeconds) {
    auto d = extremaArena({{500, 0.2}, {490, 0.0}, {525, 0.0}}, {}, {});
    // In order these are 100, 225 and 350, so both intervals are 125 samples. The troughs at 490
    // and 525 are 35 apart, a span the pass would accept, which leaves the rhythm as the only
    // reason to refuse.
    d.candidates = {at(350), at(100), at(225)};  // median interval exactly 2.5 s
    d.rescueDeadliftShortSpans(d.smoothedPitch, {500}, {490, 525});
    EXPECT_EQ(samplesOf(d.candidates), (Ints{350, 100, 225}));  // untouched, not even sorted
}

TEST(HybridDeadliftReconcile, NoExpectedCountChangesNothing) {
    // A missing count and a count of zero are treated alike. The pair 100 and 130 is close enough
    // to be trimmed under a real count, so a pass that did not stop early would show here.
    for (std::optional<int64_t> expected : {std::optional<int64_t>{}, std::optional<int64_t>{0}}) {
        auto d = extremaArena({}, {}, {});
        d.expectedReps = expected;
        d.candidates = {at(300), at(100), at(130), at(200)};
        d.reconcileDeadliftWithExpectedReps(d.smoothedPitch, {});
        EXPECT_EQ(samplesOf(d.candidates), (Ints{300, 100, 130, 200}));
    }
}

TEST(HybridDeadliftReconcile, TrimsTheWeakerOfTheClosestPairsFirst) {
    struct Case {
        int64_t expected;
        Ints remaining;
    };
    // Ten regular candidates 100 apart plus two close weak extras: 130 (gap 30) and 520 (gap 20).
    for (const Case& c : {Case{10, {}}, Case{11, {130}}, Case{12, {130, 520}}}) {
        auto d = extremaArena({}, {}, {}, 0.05, 1200);
        d.expectedReps = c.expected;
        for (int64_t s = 100; s <= 1000; s += 100) d.candidates.push_back(at(s, 0.5, 0.5));
        d.candidates.push_back(at(130, 0.25, 0.25));
        d.candidates.push_back(at(520, 0.25, 0.25));
        d.reconcileDeadliftWithExpectedReps(d.smoothedPitch, {});
        Ints expected;
        for (int64_t s = 100; s <= 1000; s += 100) expected.push_back(s);
        for (int64_t extra : c.remaining) expected.push_back(extra);
        std::sort(expected.begin(), expected.end());
        Ints got = samplesOf(d.candidates);
        std::sort(got.begin(), got.end());  // with nothing to trim the list stays as it was
        EXPECT_EQ(got, expected) << c.expected << " expected";
    }
}

TEST(HybridDeadliftReconcile, EqualStrengthDropsTheLaterOfThePair) {
    auto d = extremaArena({}, {}, {}, 0.05, 1200);
    d.expectedReps = 4;
    // Five candidates for four expected: 200 and 230 form the closest pair, and equal strength
    // leaves only their order to decide.
    d.candidates = {at(100), at(200), at(230), at(300), at(400)};
    d.reconcileDeadliftWithExpectedReps(d.smoothedPitch, {});
    EXPECT_EQ(samplesOf(d.candidates), (Ints{100, 200, 300, 400}));
}

TEST(HybridDeadliftReconcile, FillsRhythmGapsLargestFirst) {
    // Peaks every 100 samples from 100 to 800; the one at 800 is the largest.
    std::vector<std::pair<int64_t, double>> bumps;
    for (int64_t c = 100; c <= 800; c += 100) bumps.emplace_back(c, c == 800 ? 0.4 : 0.3);
    const auto pitch = bumpCurve(900, bumps, 0.0);
    Ints troughList;
    for (int64_t t = 50; t <= 850; t += 100) troughList.push_back(t);
    struct Case {
        int64_t expected;
        Ints samples;
    };
    // The candidates lack 400 and 800. With 8 expected both are filled; with 7 there is room for
    // one, and the peak of 0.4 at 800 goes before the 0.3 at 400. With 20 expected the result
    // stops at the eight peaks of the curve: the count is a ceiling for filling, and no repetition
    // is made up to reach it.
    for (const Case& c : {Case{8, {100, 200, 300, 400, 500, 600, 700, 800}},
                          Case{7, {100, 200, 300, 500, 600, 700, 800}},
                          Case{20, {100, 200, 300, 400, 500, 600, 700, 800}}}) {
        auto d = detectorWithCurve("deadlift", c.expected, pitch);
        for (int64_t s : {100, 200, 300, 500, 600, 700}) d.candidates.push_back(at(s));
        d.reconcileDeadliftWithExpectedReps(d.smoothedPitch, troughList);
        EXPECT_EQ(samplesOf(d.candidates), c.samples) << c.expected << " expected";
        for (const Candidate& k : d.candidates) {
            // Only the two filled repetitions carry the flags and bounds checked below. Their
            // bounds are the troughs on either side, 50 samples away: 350 and 450 for the peak at
            // 400.
            if (k.sample != 400 && k.sample != 800) continue;
            EXPECT_TRUE(k.rescued && k.gapFilled);
            EXPECT_EQ(k.descentVelocity, 0.0);
            EXPECT_EQ(k.startSample, k.sample - 50);
            EXPECT_EQ(k.endSample, k.sample + 50);
        }
    }
}

TEST(HybridDeadliftReconcile, NeverFillsWithinThirtySamplesOfTheStart) {
    // Expected positions 30 (first - interval) and 430 (last + interval); a peak at 20 lies
    // within tolerance of 30 but too close to the start.
    const auto pitch = bumpCurve(600, {{20, 0.3}, {130, 0.3}, {230, 0.3}, {330, 0.3}, {430, 0.3}}, 0.0);
    auto d = detectorWithCurve("deadlift", 5, pitch);
    d.candidates = {at(130), at(230), at(330)};
    // Troughs at 5 and 75 enclose the peak at 20, so it is not left out for lack of bounds. The
    // list ends at four although five were expected.
    d.reconcileDeadliftWithExpectedReps(d.smoothedPitch, {5, 75, 180, 280, 380, 480});
    EXPECT_EQ(samplesOf(d.candidates), (Ints{130, 230, 330, 430}));
}

TEST(HybridDeadliftTail, DropsALatestRepThatEndsHigh) {
    struct Case {
        double lastEndPitch;
        double othersEndPitch;
        bool dropped;
    };
    // An end at -0.4 is high against others at -0.8, while -0.65 is still close enough to stay.
    // The last two rows share the same final end and differ by 0.01 in the others, which is enough
    // to change the outcome.
    for (const Case c : {Case{-0.4, -0.8, true}, Case{-0.65, -0.8, false}, Case{-0.29, -0.5, false},
                         Case{-0.29, -0.51, true}}) {
        auto d = extremaArena({{150, c.othersEndPitch}, {250, c.othersEndPitch}, {350, c.lastEndPitch}},
                              {}, {});
        d.candidates = {at(100, 0.3, 0.3, 50, 150), at(200, 0.3, 0.3, 150, 250),
                        at(300, 0.3, 0.3, 250, 350)};
        d.trimDeadliftTail(d.smoothedPitch);
        EXPECT_EQ(samplesOf(d.candidates), c.dropped ? (Ints{100, 200}) : (Ints{100, 200, 300}))
            << c.lastEndPitch << " after " << c.othersEndPitch;
    }
}

// Of the other repetitions' end pitches the upper median decides, whatever their order.
TEST(HybridDeadliftTail, TheUpperMedianOfTheOtherEndsDecides) {
    struct Case {
        std::vector<double> otherEnds;
        bool dropped;
    };
    // The upper median is the element at index n / 2 after sorting. For -0.8, -0.8, -0.1, -0.1
    // that is index 2, so -0.1, and the last end of -0.4 does not lie above it. With three of four
    // at -0.8, index 2 holds -0.8 and the repetition goes.
    for (const Case& c : {Case{{-0.8, -0.1, -0.8}, true}, Case{{-0.1, -0.8, -0.1}, false},
                          Case{{-0.8, -0.8, -0.1, -0.1}, false}, Case{{-0.1, -0.8, -0.8, -0.8}, true},
                          Case{{-0.8, -0.1}, false}, Case{{-0.8, -0.8, -0.1, -0.1, -0.8}, true}}) {
        std::vector<std::pair<int64_t, double>> ends;
        std::vector<Candidate> reps;
        for (size_t k = 0; k < c.otherEnds.size(); ++k) {
            // Repetition k runs from 100k + 50 to 100k + 150, so each one begins where the
            // previous one ends.
            const auto end = static_cast<int64_t>(100 * k + 150);
            ends.emplace_back(end, c.otherEnds[k]);
            reps.push_back(at(end - 50, 0.3, 0.3, end - 100, end));
        }
        const auto lastEnd = static_cast<int64_t>(100 * c.otherEnds.size() + 150);
        ends.emplace_back(lastEnd, -0.4);
        reps.push_back(at(lastEnd - 50, 0.3, 0.3, lastEnd - 100, lastEnd));
        // Five other ends put the last one at 5 * 100 + 150 = 650, past the default 600 samples,
        // hence the longer curve.
        auto d = extremaArena(ends, {}, {}, 0.05, 1000);
        d.candidates = reps;
        d.trimDeadliftTail(d.smoothedPitch);
        EXPECT_EQ(d.candidates.size(), reps.size() - (c.dropped ? 1 : 0)) << ::testing::PrintToString(c.otherEnds);
    }
}

// The merge appends out of order; the tail is the latest repetition wherever it sits.
TEST(HybridDeadliftTail, UnsortedListLosesItsLatestRepetitionOnly) {
    auto d = extremaArena({{150, -0.8}, {250, -0.8}, {350, -0.4}}, {}, {});
    d.candidates = {at(300, 0.3, 0.3, 250, 350), at(100, 0.3, 0.3, 50, 150),
                    at(200, 0.3, 0.3, 150, 250)};
    d.trimDeadliftTail(d.smoothedPitch);
    EXPECT_EQ(samplesOf(d.candidates), (Ints{100, 200}));

    // Ends outside the curve are not collected, and a latest end outside it is never dropped.
    auto e = extremaArena({{150, -0.8}}, {}, {});
    e.candidates = {at(100, 0.3, 0.3, 50, 150), at(200, 0.3, 0.3, 150, 9999)};
    e.trimDeadliftTail(e.smoothedPitch);
    EXPECT_EQ(e.candidates.size(), 2u);
    // The end at -1 is skipped, so the latest repetition has no other end to be measured against
    // and stays.
    e.candidates = {at(100, 0.3, 0.3, 50, -1), at(200, 0.3, 0.3, 150, 150)};
    e.trimDeadliftTail(e.smoothedPitch);
    EXPECT_EQ(e.candidates.size(), 2u);
}
