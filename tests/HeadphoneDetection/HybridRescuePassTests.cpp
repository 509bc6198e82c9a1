// The rescue passes of the squat chain on built state, at their bounds, and the clipped-range
// helpers they share.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HybridFlushSupport.hpp"
#include "HybridPassFixture.hpp"
#include "OrvexCore/HeadphoneDetection/HybridPassSupport.hpp"

using namespace orvex;
using namespace orvex::passtest;
using orvex::flushtest::MotionLog;

// ---- Shared helpers ----------------------------------------------------------------------------

TEST(HybridPassSupport, RangesAreHalfOpenAndClipped) {
    using hybrid::clippedInclusive;
    using hybrid::clippedRange;
    struct Case {
        int64_t lo, hi, n, begin, size;
    };
    for (const Case& c : std::vector<Case>{{2, 5, 10, 2, 3},
                                           {-3, 4, 10, 0, 4},
                                           {7, 20, 10, 7, 3},
                                           {5, 5, 10, 5, 0},
                                           {6, 2, 10, 6, 0},
                                           {12, 15, 10, 12, 0},
                                           {0, 3, 0, 0, 0}}) {
        const hybrid::IndexRange r = clippedRange(c.lo, c.hi, c.n);
        EXPECT_EQ(r.size(), c.size) << c.lo << ".." << c.hi << " of " << c.n;
        if (c.size > 0) {
            EXPECT_EQ(r.begin, c.begin);
        }
    }
    EXPECT_EQ(clippedInclusive(2, 5, 10).size(), 4);
    EXPECT_EQ(clippedInclusive(8, 12, 10).size(), 2);
    EXPECT_TRUE(clippedInclusive(4, 3, 10).empty());

    const std::vector<double> v{-1.0, -2.0, 3.0, -4.0};
    EXPECT_EQ(hybrid::largestOver(v, 0, 2), 0.0);  // the running maximum starts at 0
    EXPECT_EQ(hybrid::largestOver(v, 0, 3), 3.0);
    EXPECT_EQ(hybrid::largestOver(v, 3, 99), 0.0);
    EXPECT_EQ(hybrid::smallestOver(v, 1, 4), -4.0);
    EXPECT_EQ(hybrid::smallestOver(v, 1, 3), -2.0);
    EXPECT_FALSE(hybrid::smallestOver(v, 4, 9).has_value());
}

TEST(HybridPassSupport, ExtremumLookupsTakeTheLaterEntryOfARepeatedPosition) {
    const std::vector<hybrid::Extremum> e{{10, 0.1}, {20, 0.2}, {20, 0.25}, {30, 0.3}};
    EXPECT_EQ(hybrid::lastBelow(e, 30), (hybrid::Extremum{20, 0.25}));
    EXPECT_EQ(hybrid::firstAbove(e, 10), (hybrid::Extremum{20, 0.25}));
    EXPECT_FALSE(hybrid::lastBelow(e, 10).has_value());
    EXPECT_FALSE(hybrid::firstAbove(e, 30).has_value());
    EXPECT_TRUE(hybrid::anyAbove(e, 29));
    EXPECT_FALSE(hybrid::anyAbove(e, 30));
    EXPECT_EQ(hybrid::guardedRatio(0.3, 0.001), 300.0);
    EXPECT_EQ(hybrid::guardedRatio(0.3, 0.0), 300.0);
    EXPECT_EQ(hybrid::guardedRatio(0.3, 0.1), 0.3 / 0.1);
}

// ---- Over-ear pair merge ------------------------------------------------------------------------

namespace {

struct PairCase {
    const char* name;
    int64_t aStart, aSample, bSample, bEnd;
    double minVA;
    bool joined;
};

// A mostly-descent half at aSample and a mostly-ascent half at bSample over a curve that is 0.2
// at the outer peaks and 0 at both troughs.
AirPodsHybridDetector pairState(const PairCase& c, bool overear = true) {
    AirPodsHybridDetector d = builtState(overear, 600, {}, 0.0, 0.0);
    d.smoothedPitch[static_cast<size_t>(c.aStart)] = 0.2;
    d.smoothedPitch[static_cast<size_t>(c.bEnd)] = 0.2;
    // Slow descent, fast rise: the ascent window starts at the first half's trough.
    fillRange(d.velMag, c.aStart, c.aSample - 1, 0.02);
    fillRange(d.velMag, c.aSample + 1, c.bSample - 1, 0.09);
    d.smoothedVA[static_cast<size_t>((c.aSample + c.bSample) / 2)] = c.minVA;
    Candidate a = cand(c.aSample, 0.2, 0.05);
    a.startSample = c.aStart;
    a.endSample = c.aSample + 10;
    Candidate b = cand(c.bSample, 0.04, 0.2);
    b.startSample = c.bSample - 10;
    b.endSample = c.bEnd;
    d.pairHalves = {b, a};  // sorted by the pass
    return d;
}

}  // namespace

TEST(HybridPairMerge, JoinsCloseOppositeHalvesAtItsBounds) {
    for (const PairCase& c :
         std::vector<PairCase>{{"84 apart", 100, 120, 204, 250, -0.07, true},
                               {"85 apart (1.7 s)", 100, 120, 205, 250, -0.07, false},
                               {"span 39, deep dip", 100, 110, 125, 139, -1.0, false},
                               {"span 40, dip -0.06", 100, 110, 125, 140, -0.06, true},
                               {"span 40, dip -0.059", 100, 110, 125, 140, -0.059, false},
                               {"span 200, dip -0.025", 100, 120, 180, 300, -0.025, true},
                               {"span 199, dip -0.03", 100, 120, 180, 299, -0.03, false}}) {
        SCOPED_TRACE(c.name);
        AirPodsHybridDetector d = pairState(c);
        d.mergeOverearPairHalves();
        ASSERT_EQ(d.candidates.size(), c.joined ? 1u : 0u);
        if (!c.joined) continue;
        const Candidate& j = d.candidates[0];
        EXPECT_EQ(j.sample, c.aSample);
        EXPECT_EQ(j.startSample, c.aStart);
        EXPECT_EQ(j.endSample, c.bEnd);
        // Halves are re-measured on the curve, not copied from the pair.
        EXPECT_DOUBLE_EQ(j.descent, 0.2);
        EXPECT_DOUBLE_EQ(j.ascent, 0.2);
        EXPECT_DOUBLE_EQ(j.symmetry, 1.0);
        EXPECT_DOUBLE_EQ(j.excursion, 0.4);
        EXPECT_EQ(j.descentVelocity, 0.02);
        EXPECT_EQ(j.ascentVelocity, 0.09);
        EXPECT_EQ(j.acceptedAtSample, 0);
        EXPECT_TRUE(j.rescued);
        EXPECT_TRUE(j.pairMerged);
        EXPECT_EQ(flagCount(j), 2);
    }
}

TEST(HybridPairMerge, NeedsOverEarThresholdsFreeTroughsAndDominantHalves) {
    const PairCase base{"ok", 100, 120, 204, 250, -0.07, true};
    {
        AirPodsHybridDetector d = pairState(base, false);
        d.mergeOverearPairHalves();
        EXPECT_TRUE(d.candidates.empty());
    }
    {
        // The second half's trough is already counted.
        AirPodsHybridDetector d = pairState(base);
        d.candidates = {cand(204)};
        d.mergeOverearPairHalves();
        EXPECT_EQ(d.candidates.size(), 1u);
    }
    {
        // A descent only twice its ascent is not mostly descent.
        AirPodsHybridDetector d = pairState(base);
        for (Candidate& h : d.pairHalves) {
            if (h.sample == 120) h.ascent = 0.1;
        }
        d.mergeOverearPairHalves();
        EXPECT_TRUE(d.candidates.empty());
    }
    {
        // A zero ascent divides by 0.001 and still counts as mostly descent.
        AirPodsHybridDetector d = pairState(base);
        for (Candidate& h : d.pairHalves) {
            if (h.sample == 120) h.ascent = 0.0;
        }
        d.mergeOverearPairHalves();
        EXPECT_EQ(d.candidates.size(), 1u);
    }
    {
        // Too shallow on the curve.
        AirPodsHybridDetector d = pairState(base);
        d.smoothedPitch[250] = 0.029;
        d.mergeOverearPairHalves();
        EXPECT_TRUE(d.candidates.empty());
    }
}

// ---- Terminal rescue ----------------------------------------------------------------------------

namespace {

// Candidates 20 s apart (times 0, 20, 40), a peak 50 samples before the trough and n values.
AirPodsHybridDetector terminalState(int64_t t, int64_t n) {
    AirPodsHybridDetector d = builtState(false, n);
    d.candidates = candsAt({0, 1000, 2000});
    d.peaks = {{1000, 0.3}, {t - 50, 0.3}};
    d.troughs = {{1000, 0.0}, {t, 0.0}};
    return d;
}

}  // namespace

TEST(HybridTerminalRescue, TakesATroughOneIntervalOnWithinTolerance) {
    MotionLog log;
    // 27 s after the last candidate with a median interval of 20 s: exactly 35 % off.
    ASSERT_EQ(std::abs(3350.0 / 50.0 - 40.0 - 20.0) / 20.0, 0.35);
    AirPodsHybridDetector d = terminalState(3350, 3420);
    d.rescueTerminalTrough();
    ASSERT_EQ(d.candidates.size(), 4u);
    const Candidate& c = d.candidates.back();
    EXPECT_EQ(c.sample, 3350);
    EXPECT_EQ(c.startSample, 3300);
    EXPECT_DOUBLE_EQ(c.descent, 0.3);
    EXPECT_TRUE(c.rescued);
    EXPECT_TRUE(c.terminalRescue);
    EXPECT_EQ(flagCount(c), 2);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"HybridDetector terminal rescue: sample=3350"}));

    // 27.2 s is 36 % off.
    AirPodsHybridDetector late = terminalState(3360, 3430);
    late.rescueTerminalTrough();
    EXPECT_EQ(late.candidates.size(), 3u);
}

TEST(HybridTerminalRescue, StillnessAfterTheTroughDecides) {
    struct Case {
        const char* name;
        int64_t tail;  // values from the trough to the end
        bool restless;
        bool rescued;
    };
    // A curve that ends soon after the trough is no reason by itself: it must be still too.
    for (const Case& c : std::vector<Case>{{"1.4 s left, restless", 70, true, false},
                                           {"1.4 s left, still", 70, false, true},
                                           {"2 s left, still", 100, false, true},
                                           {"2 s left, restless", 100, true, false}}) {
        SCOPED_TRACE(c.name);
        AirPodsHybridDetector d = terminalState(3350, 3350 + c.tail);
        if (c.restless) {
            for (int64_t i = 3350; i < d.smoothedCount; ++i) {
                d.smoothedPitch[static_cast<size_t>(i)] = (i % 2 == 0) ? -0.05 : 0.05;
            }
        }
        d.rescueTerminalTrough();
        EXPECT_EQ(d.candidates.size(), c.rescued ? 4u : 3u);
    }
}

TEST(HybridTerminalRescue, AscentRunsToTheNextPeakOrTheHighestLaterPoint) {
    {
        // No later peak and a flat tail: the ascent is floored at 0.01 and ends at the trough.
        AirPodsHybridDetector d = terminalState(3350, 3420);
        d.rescueTerminalTrough();
        ASSERT_EQ(d.candidates.size(), 4u);
        EXPECT_EQ(d.candidates.back().ascent, 0.01);
        EXPECT_EQ(d.candidates.back().endSample, 3350);
    }
    {
        // No later peak: the highest later point of the curve (a rise still within the
        // stillness), the first where it is reached.
        AirPodsHybridDetector d = terminalState(3350, 3420);
        fillRange(d.smoothedPitch, 3390, 3400, 0.02);
        fillRange(d.velMag, 3395, 3395, 0.3);
        d.rescueTerminalTrough();
        ASSERT_EQ(d.candidates.size(), 4u);
        EXPECT_DOUBLE_EQ(d.candidates.back().ascent, 0.02);
        EXPECT_EQ(d.candidates.back().endSample, 3390);
        EXPECT_EQ(d.candidates.back().ascentVelocity, 0.05);  // the window ends at 3390
    }
    {
        // The last trough is too shallow; the walk goes on to an earlier one, which a later
        // peak closes.
        AirPodsHybridDetector d = terminalState(3350, 3420);
        d.peaks = {{1000, 0.3}, {2950, 0.3}, {3300, 0.05}};
        d.troughs = {{1000, 0.0}, {3000, 0.0}, {3350, 0.0}};
        fillRange(d.velMag, 3200, 3200, 0.2);
        d.rescueTerminalTrough();
        ASSERT_EQ(d.candidates.size(), 4u);
        const Candidate& c = d.candidates.back();
        EXPECT_EQ(c.sample, 3000);
        EXPECT_EQ(c.startSample, 2950);
        EXPECT_EQ(c.endSample, 3300);
        EXPECT_DOUBLE_EQ(c.ascent, 0.05);
        EXPECT_EQ(c.ascentVelocity, 0.2);
    }
    {
        // Troughs at or before the last candidate end the walk.
        AirPodsHybridDetector d = terminalState(3350, 3420);
        d.troughs = {{1000, 0.0}, {2000, 0.0}};
        d.rescueTerminalTrough();
        EXPECT_EQ(d.candidates.size(), 3u);
    }
    {
        // Fewer than 3 candidates.
        AirPodsHybridDetector d = terminalState(3350, 3420);
        d.candidates.pop_back();
        d.rescueTerminalTrough();
        EXPECT_EQ(d.candidates.size(), 2u);
    }
}

// ---- Lone-rep rescue ----------------------------------------------------------------------------

namespace {

AirPodsHybridDetector loneState(int64_t n) {
    AirPodsHybridDetector d = builtState(false, n);
    d.peaks = {{100, 0.3}};
    d.troughs = {{200, 0.0}, {496, -0.1}};
    d.smoothedPitch[350] = 0.25;
    return d;
}

}  // namespace

TEST(HybridLoneRepRescue, TakesTheLastTroughWithADeepFallAndARiseAfter) {
    {
        // The last trough has only 4 values after it: the earlier one is taken.
        AirPodsHybridDetector d = loneState(500);
        fillRange(d.velMag, 300, 300, 0.4);
        fillRange(d.velMag, 351, 351, 0.9);
        d.rescueLoneRep();
        ASSERT_EQ(d.candidates.size(), 1u);
        const Candidate& c = d.candidates[0];
        EXPECT_EQ(c.sample, 200);
        EXPECT_EQ(c.startSample, 100);
        EXPECT_EQ(c.endSample, 350);
        EXPECT_DOUBLE_EQ(c.descent, 0.3);
        EXPECT_DOUBLE_EQ(c.ascent, 0.25);
        EXPECT_EQ(c.ascentVelocity, 0.4);  // [200, 351)
        EXPECT_TRUE(c.loneRepRescue);
        EXPECT_TRUE(c.rescued);
        EXPECT_EQ(flagCount(c), 2);
    }
    {
        // Five values after the last trough are enough.
        AirPodsHybridDetector d = loneState(501);
        d.smoothedPitch[498] = 0.15;
        d.rescueLoneRep();
        ASSERT_EQ(d.candidates.size(), 1u);
        EXPECT_EQ(d.candidates[0].sample, 496);
        EXPECT_DOUBLE_EQ(d.candidates[0].ascent, 0.25);
        EXPECT_EQ(d.candidates[0].endSample, 498);
    }
}

TEST(HybridLoneRepRescue, PassesOverTroughsWithAPeakAfterOrAShallowFall) {
    {
        AirPodsHybridDetector d = loneState(500);
        d.peaks.push_back({300, 0.3});
        d.rescueLoneRep();
        EXPECT_TRUE(d.candidates.empty());
    }
    {
        AirPodsHybridDetector d = loneState(500);
        d.peaks = {{100, 0.19}};
        d.rescueLoneRep();
        EXPECT_TRUE(d.candidates.empty());
    }
    {
        AirPodsHybridDetector d = loneState(500);
        d.smoothedPitch[350] = 0.19;
        d.rescueLoneRep();
        EXPECT_TRUE(d.candidates.empty());
    }
    {
        // Only when nothing else is left.
        AirPodsHybridDetector d = loneState(500);
        d.candidates = {cand(50)};
        d.rescueLoneRep();
        EXPECT_EQ(centres(d.candidates), (std::vector<int64_t>{50}));
    }
}

// ---- Rejected-candidate rhythm rescue -----------------------------------------------------------

namespace {

Candidate rejectAt(int64_t sample, double descent = 0.3, double velocity = 0.05) {
    Candidate r = cand(sample, descent, 0.3, velocity, velocity);
    r.startSample = sample - 30;
    r.endSample = sample + 35;
    return r;
}

}  // namespace

TEST(HybridRhythmRescue, PromotesRejectsOneIntervalBeforeOrAfterTheSet) {
    AirPodsHybridDetector d = builtState(false, 1000);
    d.candidates = candsAt({200, 300, 400, 500});  // every 2 s
    Candidate first = rejectAt(100, 0.2);
    first.acceptedAtSample = 77;
    first.velocityRescue = true;
    first.symmetry = 0.0;
    first.excursion = 0.0;
    d.rejected = {first, rejectAt(600),
                  // 4 s after the last: too far, also once 600 is promoted
                  rejectAt(700),
                  // in rhythm but slower than half the slowest candidate
                  rejectAt(110, 0.3, 0.024)};
    d.rescueRejectedInRhythm();
    EXPECT_EQ(centres(d.candidates), (std::vector<int64_t>{200, 300, 400, 500, 100, 600}));
    EXPECT_EQ(d.rejected.size(), 4u);
    const Candidate& p = d.candidates[4];
    EXPECT_EQ(p.startSample, 70);
    EXPECT_EQ(p.endSample, 135);
    EXPECT_DOUBLE_EQ(p.symmetry, 0.2 / 0.3);
    EXPECT_DOUBLE_EQ(p.excursion, 0.5);
    EXPECT_EQ(p.acceptedAtSample, 0);
    EXPECT_TRUE(p.rescued);
    EXPECT_EQ(flagCount(p), 1);
}

TEST(HybridRhythmRescue, FillsADoubleGapOrTheMiddleOfTheWidestPause) {
    {
        AirPodsHybridDetector d = builtState(false, 1000);
        d.candidates = candsAt({100, 200, 400, 500});  // a 4 s gap in a 2 s rhythm
        d.rejected = {rejectAt(300), rejectAt(350), rejectAt(360)};
        d.rescueRejectedInRhythm();
        // 3 s into the gap is still within 55 % of one interval; 3.2 s is not, and too
        // lopsided for the wide-pause rule.
        EXPECT_EQ(centres(d.candidates), (std::vector<int64_t>{100, 200, 400, 500, 300, 350}));
    }
    {
        AirPodsHybridDetector d = builtState(false, 1000);
        d.candidates = candsAt({100, 150, 200, 400});  // 1 s rhythm, then a 4 s pause
        d.rejected = {rejectAt(300), rejectAt(310, 0.05)};
        d.rescueRejectedInRhythm();
        EXPECT_EQ(centres(d.candidates), (std::vector<int64_t>{100, 150, 200, 400, 300}));
    }
    {
        AirPodsHybridDetector d = builtState(false, 1000);
        d.candidates = candsAt({100, 200});
        d.rejected = {rejectAt(300)};
        d.rescueRejectedInRhythm();
        EXPECT_EQ(d.candidates.size(), 2u);
    }
}

// ---- Trailing trough rescue ---------------------------------------------------------------------

namespace {

// Candidates every 2 s up to 6 s; the last trough at t rises to 0.2 over the next 30 values.
AirPodsHybridDetector trailingState(int64_t t, int64_t n, double descent = 0.2,
                                    int64_t prevGap = 50) {
    AirPodsHybridDetector d =
        builtState(false, n, knotCurve(n, {{0, 0.0}, {t, 0.0}, {t + 30, 0.2}}));
    d.candidates = candsAt({100, 200, 300});
    d.peaks = {{250, 0.3}, {t - prevGap, descent}};
    d.troughs = {{300, 0.0}, {t, 0.0}};
    return d;
}

}  // namespace

TEST(HybridTrailingTroughRescue, AddsTheLastTroughInRhythm) {
    MotionLog log;
    struct Case {
        const char* name;
        int64_t t, n;
        double descent;
        bool added;
    };
    for (const Case& c :
         std::vector<Case>{{"0.99 interval", 399, 700, 0.2, true},
                           {"1.11 interval", 411, 700, 0.2, true},
                           {"1.13 interval, far from the end", 413, 700, 0.2, false},
                           // Near the end a deep descent no longer makes up for the rhythm.
                           {"1.13 interval, 99 from the end, deep", 413, 512, 0.2, false},
                           {"1.11 interval, 99 from the end", 411, 510, 0.2, true},
                           {"11 values left", 399, 410, 0.2, true},
                           {"10 values left", 399, 409, 0.2, false}}) {
        SCOPED_TRACE(c.name);
        log.lines.clear();
        AirPodsHybridDetector d = trailingState(c.t, c.n, c.descent);
        d.rescueTrailingTrough();
        ASSERT_EQ(d.candidates.size(), c.added ? 4u : 3u);
        if (!c.added) {
            EXPECT_TRUE(log.lines.empty());
            continue;
        }
        const Candidate& r = d.candidates.back();
        EXPECT_EQ(r.sample, c.t);
        EXPECT_EQ(r.startSample, c.t - 50);
        EXPECT_DOUBLE_EQ(r.descent, c.descent);
        EXPECT_TRUE(r.rescued);
        EXPECT_EQ(flagCount(r), 1);
        EXPECT_EQ(log.lines,
                  (std::vector<std::string>{"HybridDetector trailing trough rescue: sample=" +
                                            std::to_string(c.t)}));
    }
}

TEST(HybridTrailingTroughRescue, NeedsNoLaterPeakAndAFullCycle) {
    {
        AirPodsHybridDetector d = trailingState(399, 700);
        d.peaks.push_back({430, 0.2});
        d.rescueTrailingTrough();
        EXPECT_EQ(d.candidates.size(), 3u);
    }
    {
        // From the start peak to the top: 39 values is too short, 40 is enough.
        AirPodsHybridDetector d = trailingState(399, 700, 0.2, 9);
        d.rescueTrailingTrough();
        EXPECT_EQ(d.candidates.size(), 3u);
        AirPodsHybridDetector e = trailingState(399, 700, 0.2, 10);
        e.rescueTrailingTrough();
        EXPECT_EQ(e.candidates.size(), 4u);
    }
    {
        // A trough at the last candidate is never added again.
        AirPodsHybridDetector d = trailingState(300, 700);
        d.rescueTrailingTrough();
        EXPECT_EQ(d.candidates.size(), 3u);
    }
}
