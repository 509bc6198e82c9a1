// The filter passes of the squat chain on built state, at their bounds.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HybridFlushSupport.hpp"
#include "HybridPassFixture.hpp"
#include "OrvexCore/Signal/Statistics.hpp"

using namespace orvex;
using namespace orvex::passtest;
using orvex::flushtest::MotionLog;

namespace {

// The gaps repeat in turn: first 10 with gaps 40 and 120 gives 10, 50, 170, 210 and so on. The
// first value is there even for a count of 0, and gaps must not be empty once count exceeds 1,
// because its size is the divisor.
std::vector<int64_t> stepped(int64_t first, const std::vector<int64_t>& gaps, size_t count) {
    std::vector<int64_t> out{first};
    for (size_t k = 1; k < count; ++k) out.push_back(out.back() + gaps[(k - 1) % gaps.size()]);
    return out;
}

// Descent and ascent get the same velocity, so a test using this does not depend on which of the
// two a filter reads.
Candidate withVelocity(int64_t sample, double velocity) {
    return cand(sample, 0.3, 0.3, velocity, velocity);
}

}  // namespace

// ---- Whole-set filters --------------------------------------------------------------------------

TEST(HybridLocomotionRateFilter, AllowsMoreForRegularRhythmAndOverEarThresholds) {
    // The limit on candidates per second depends on the rhythm and on the threshold set. 36
    // candidates in 3000 samples are 36 / 60 = 0.6 per second. Gaps of 40 and 120 average about
    // 80, so the irregular and the regular rows have nearly the same rate and differ in rhythm
    // only.
    MotionLog log;
    struct Case {
        const char* name;
        bool overear;
        std::vector<int64_t> gaps;
        size_t count;
        bool cleared;
    };
    // 60 s of samples.
    for (const Case& c :
         std::vector<Case>{{"0.6/s irregular, in-ear", false, {40, 120}, 36, true},
                           {"0.6/s regular, in-ear", false, {80}, 36, false},
                           {"0.6/s irregular, over-ear", true, {40, 120}, 36, false},
                           {"0.5/s irregular, in-ear", false, {40, 120}, 30, false},
                           {"0.8/s regular, over-ear", true, {60}, 48, true},
                           {"two candidates, 2/60 s", false, {10}, 2, false}}) {
        SCOPED_TRACE(c.name);
        // One log serves all the rows, so lines from an earlier row have to go before the next is
        // judged.
        log.lines.clear();
        AirPodsHybridDetector d = builtState(c.overear, 3000);
        d.candidates = candsAt(stepped(10, c.gaps, c.count));
        d.filterLocomotionRate();
        EXPECT_EQ(d.candidates.empty(), c.cleared);
        if (c.cleared) {
            EXPECT_EQ(log.lines,
                      (std::vector<std::string>{"HybridDetector locomotion filter: clearing all " +
                                                std::to_string(c.count) + " candidates"}));
        } else {
            EXPECT_TRUE(log.lines.empty());
        }
    }
}

TEST(HybridVerticalAccelFilter, ClearsOnlyAboveTheSpreadLimit) {
    AirPodsHybridDetector d = builtState(false, 600);
    d.candidates = candsAt({100, 200});
    d.vertAccel = {0.8, -0.8, 0.8, -0.8};
    // Confirms that the input sits exactly on the limit. The mean is 0 and each value is 0.8 away
    // from it, which gives 0.8 when dividing by n; dividing by n - 1 would give about 0.92 and the
    // next check would no longer test the bound.
    ASSERT_EQ(standardDeviation(d.vertAccel), 0.8);
    d.filterVerticalAccelVariability();
    EXPECT_EQ(d.candidates.size(), 2u);
    d.vertAccel = {0.81, -0.81, 0.81, -0.81};
    d.filterVerticalAccelVariability();
    EXPECT_TRUE(d.candidates.empty());
    // No vertical acceleration at all keeps them.
    d.candidates = candsAt({100});
    d.vertAccel.clear();
    d.filterVerticalAccelVariability();
    EXPECT_EQ(d.candidates.size(), 1u);
}

TEST(HybridIsolatedSingleRepFilter, DropsALoneSlowOrShallowCandidate) {
    MotionLog log;
    // An expected count of 1 shields a slow lone candidate, a count of 2 does not. The depth rules
    // apply to over-ear thresholds only: the in-ear row keeps a descent of 0.02. Excursion is
    // descent plus ascent, so 0.1 + 0.069 = 0.169 falls short and 0.1 + 0.07 = 0.17 is enough.
    struct Case {
        const char* name;
        bool overear;
        std::optional<int64_t> expected;
        double velocity, descent, ascent;
        bool kept;
        bool logged;
    };
    for (const Case& c : std::vector<Case>{
             {"slow", false, std::nullopt, 0.039, 0.3, 0.3, false, true},
             {"just fast enough", false, std::nullopt, 0.04, 0.3, 0.3, true, false},
             {"slow but one expected", false, 1, 0.01, 0.3, 0.3, true, false},
             {"slow, two expected", false, 2, 0.01, 0.3, 0.3, false, true},
             {"in-ear, shallow", false, std::nullopt, 0.05, 0.02, 0.02, true, false},
             {"over-ear, descent below 0.03", true, std::nullopt, 0.05, 0.029, 0.3, false, false},
             {"over-ear, excursion 0.169", true, std::nullopt, 0.05, 0.1, 0.069, false, false},
             {"over-ear, excursion 0.17", true, std::nullopt, 0.05, 0.1, 0.07, true, false}}) {
        SCOPED_TRACE(c.name);
        log.lines.clear();
        AirPodsHybridDetector d = builtState(c.overear, 600);
        d.expectedReps = c.expected;
        // The ascent gets half the velocity. The row at 0.04 is kept with an ascent velocity of
        // 0.02, so a slow ascent alone does not condemn a candidate.
        d.candidates = {cand(200, c.descent, c.ascent, c.velocity, c.velocity / 2)};
        d.filterIsolatedSingleRep();
        EXPECT_EQ(d.candidates.size(), c.kept ? 1u : 0u);
        // Only removals for slowness write this message; the over-ear depth rows remove the
        // candidate without it.
        EXPECT_EQ(log.countStartingWith("HybridDetector isolated single rep filtered"),
                  c.logged ? 1 : 0);
    }
    // Two candidates are not isolated.
    AirPodsHybridDetector d = builtState(false, 600);
    d.candidates = {withVelocity(100, 0.01), withVelocity(200, 0.01)};
    d.filterIsolatedSingleRep();
    EXPECT_EQ(d.candidates.size(), 2u);
}

// ---- First repetition ---------------------------------------------------------------------------

TEST(HybridCadenceValidation, RemovesARescuedFirstRepOutOfStep) {
    MotionLog log;
    struct Case {
        const char* name;
        int64_t first;
        bool rescued;
        int64_t rescuedLater;  // how many of the later candidates are rescued
        bool removed;
    };
    // The later candidates are 100 samples apart. A first one at 100 is one interval before 200
    // and fits, one at 0 is two intervals before it and does not. At least three later candidates
    // that were not rescued are needed as references, so with two left the first stays whatever
    // its distance.
    for (const Case& c : std::vector<Case>{{"rescued, one interval early", 100, true, 0, false},
                                           {"rescued, two intervals early", 0, true, 0, true},
                                           {"not rescued", 0, false, 0, false},
                                           {"three references left", 0, true, 1, true},
                                           {"two references left", 0, true, 2, false}}) {
        SCOPED_TRACE(c.name);
        log.lines.clear();
        AirPodsHybridDetector d = builtState(false, 1000);
        std::vector<Candidate> later = candsAt({500, 300, 200, 400});  // any order
        // Marks 500 first and then 300. One mark leaves 200, 300 and 400 as references, still 100
        // apart; two leave just 200 and 400.
        for (int64_t k = 0; k < c.rescuedLater; ++k) later[static_cast<size_t>(k)].rescued = true;
        Candidate first = cand(c.first);
        first.rescued = c.rescued;
        d.candidates = later;
        // The first repetition sits second and last in the list, so it has to be found by its
        // centre, not by its position. Removal takes both entries, 6 down to 4, yet logs a single
        // line.
        d.candidates.insert(d.candidates.begin() + 1, first);
        d.candidates.push_back(first);  // a second entry at the same centre
        d.validateFirstRepCadence();
        EXPECT_EQ(d.candidates.size(), c.removed ? 4u : 6u);
        if (c.removed) {
            EXPECT_EQ(centres(d.candidates), (std::vector<int64_t>{500, 300, 200, 400}));
            EXPECT_EQ(log.lines,
                      (std::vector<std::string>{
                          "HybridDetector cadence validation: removed rescue first-rep sample=0"}));
        }
    }
}

TEST(HybridWeakFirstRepFilter, ComparesTheFirstWithTheNextFive) {
    struct Case {
        const char* name;
        double first;
        std::vector<double> rest;
        bool removed;
    };
    // The median of 0.1, 0.2 and 0.3 is 0.2, so the limit is 0.46 * 0.2 = 0.092, between 0.09 and
    // 0.093. In the row of seven, the median 0.55 of all six would raise the limit to 0.253 and
    // remove the first. Three candidates in total are too few for any comparison.
    for (const Case& c :
         std::vector<Case>{{"four: below 0.46 of the median of three", 0.09, {0.1, 0.2, 0.3}, true},
                           {"four: above it", 0.093, {0.3, 0.1, 0.2}, false},
                           // Only the first five after it count: their median is 0.1, not 0.55.
                           {"seven", 0.1, {0.1, 0.1, 0.1, 1.0, 1.0, 1.0}, false},
                           {"three only", 0.001, {0.1, 0.1}, false}}) {
        SCOPED_TRACE(c.name);
        AirPodsHybridDetector d = builtState(false, 1000);
        for (size_t k = 0; k < c.rest.size(); ++k) {
            d.candidates.push_back(withVelocity(200 + 100 * static_cast<int64_t>(k), c.rest[k]));
        }
        // Appended last although its centre is the earliest, so the filter must go by centre. Its
        // descent velocity is half the ascent velocity: judged on the descent, the second row
        // would be removed, as 0.0465 lies below 0.092.
        d.candidates.push_back(cand(100, 0.3, 0.3, c.first / 2, c.first));
        const size_t before = d.candidates.size();
        d.filterWeakFirstRep();
        EXPECT_EQ(d.candidates.size(), c.removed ? before - 1 : before);
        if (c.removed) {
            EXPECT_EQ(d.candidates.front().sample, 200);
        }
    }
}

// ---- Neighbours and single candidates -----------------------------------------------------------

TEST(HybridMidSetVelRescueFilter, KeepsAShallowRescueOnlyWhenIsolatedAndDeep) {
    MotionLog log;
    struct Case {
        const char* name;
        std::vector<int64_t> samples;
        double descent;
        int64_t dipAt;  // offset of a -0.15 dip from the middle candidate's end sample
        bool kept;
    };
    // Isolation needs 90 samples (1.8 s) on both sides; 89 on either side is too close. The dip
    // has to lie at the end sample itself, and one sample later it no longer counts. A descent of
    // 0.07 is not shallow, so the last row stays despite close neighbours and a misplaced dip.
    for (const Case& c :
         std::vector<Case>{{"isolated, dip at the end", {100, 190, 280}, 0.06, 0, true},
                           {"isolated, dip past the end", {100, 190, 280}, 0.06, 1, false},
                           {"too close before", {100, 189, 280}, 0.06, 0, false},
                           {"too close after", {100, 190, 279}, 0.06, 0, false},
                           {"not shallow", {100, 150, 200}, 0.07, 1, true}}) {
        SCOPED_TRACE(c.name);
        log.lines.clear();
        AirPodsHybridDetector d = builtState(false, 600, {}, 0.05, -0.14);
        d.candidates = candsAt(c.samples);
        for (Candidate& x : d.candidates) {
            // All three candidates are marked and shaped alike, so the outer two can survive only
            // because of their position.
            x.velocityRescue = true;
            x.descent = c.descent;
            x.ascent = 0.06;
        }
        // A reference into the candidate list, so it must not be used after the filter has run:
        // erasing elements can invalidate it.
        const Candidate& mid = d.candidates[1];
        d.smoothedVA[static_cast<size_t>(mid.endSample + c.dipAt)] = -0.15;
        d.filterMidSetVelRescues();
        // The first and the last are never touched.
        EXPECT_EQ(d.candidates.size(), c.kept ? 3u : 2u);
        EXPECT_EQ(d.candidates.front().sample, c.samples.front());
        EXPECT_EQ(d.candidates.back().sample, c.samples.back());
        if (!c.kept) {
            EXPECT_EQ(log.lines, (std::vector<std::string>{
                                     "HybridDetector mid-set vel rescue filter: removed 1 reps"}));
        }
    }
}

TEST(HybridUniversalHitchMerge, LongAndShortRulesMeetAt1_4Seconds) {
    MotionLog log;
    // A hitch shape: a big fall, a small inner rise and fall, a big rise. The long rule's shape
    // has equal ascent velocities so that the short rule never fits it; the short rule's shape
    // has a first half that is not mostly descent.
    const Candidate longA = cand(0, 0.4, 0.1, 0.05, 0.05);
    // The excursions are 0.4 + 0.1 = 0.5 for the first and 0.1 + 0.5 = 0.6 for the second, so the
    // first is the smaller one.
    const Candidate longB = cand(0, 0.1, 0.5, 0.05, 0.05);
    // Descent is 0.15 of 0.25, or 60 percent, against 80 percent in the long shape. The ascent
    // velocity of 0.02 against 0.05 in the second half is what the long shapes lack.
    const Candidate shortA = cand(0, 0.15, 0.1, 0.05, 0.02);
    const Candidate shortB = cand(0, 0.05, 0.6, 0.05, 0.05);
    struct Case {
        const char* name;
        Candidate a, b;
        int64_t gap;
        std::vector<int64_t> left;
    };
    // The long rule drops the smaller of the two: here the first.
    for (const Case& c :
         std::vector<Case>{{"long rule at 1.4 s", longA, longB, 70, {170}},
                           {"long rule at 1.38 s", longA, longB, 69, {100, 169}},
                           {"long rule at 1.98 s", longA, longB, 99, {199}},
                           {"long rule at 2.0 s", longA, longB, 100, {100, 200}},
                           {"short rule at 1.38 s", shortA, shortB, 69, {169}},
                           {"short rule at 1.4 s", shortA, shortB, 70, {100, 170}}}) {
        SCOPED_TRACE(c.name);
        log.lines.clear();
        AirPodsHybridDetector d = builtState(false, 600);
        Candidate a = c.a;
        Candidate b = c.b;
        a.sample = 100;
        b.sample = 100 + c.gap;
        // Handed over in reverse, while the expected centres are in ascending order: the pass must
        // pair by centre.
        d.candidates = {b, a};
        d.mergeUniversalHitches();
        EXPECT_EQ(centres(d.candidates), c.left);
        EXPECT_EQ(log.countStartingWith("HybridDetector universal hitch merge: removed 1"),
                  c.left.size() == 1 ? 1 : 0);
    }
    // Here the second.
    AirPodsHybridDetector d = builtState(false, 600);
    // Now the first is larger, 0.6 against 0.55, so the later candidate is the one to go. Position
    // does not decide, excursion does.
    Candidate a = cand(100, 0.5, 0.1);
    Candidate b = cand(170, 0.1, 0.45);
    d.candidates = {a, b};
    d.mergeUniversalHitches();
    EXPECT_EQ(centres(d.candidates), (std::vector<int64_t>{100}));
}

TEST(HybridOverearHalfRepCleanup, DecidesByTheThresholdSetAlone) {
    struct Case {
        const char* name;
        Candidate a, b;
        std::vector<int64_t> left;
    };
    auto at = [](int64_t s, double d, double a, double dv, double av) {
        return cand(s, d, a, dv, av);
    };
    // Three separate reasons to drop a candidate, each next to a case just outside it. Halves: 0.3
    // + 0.1 = 0.4 is less than 0.05 + 0.4 = 0.45, so the first goes, but not at 85 samples (1.7
    // s). The shallow follower goes at 69 samples and stays at 70. The stalled follower goes with
    // a descent velocity of 0.061 and stays with 0.06.
    for (const Case& c : std::vector<Case>{{"halves 1 s apart: the smaller goes",
                                            at(100, 0.3, 0.1, 0.05, 0.05),
                                            at(150, 0.05, 0.4, 0.05, 0.05),
                                            {150}},
                                           {"halves 1.7 s apart",
                                            at(100, 0.3, 0.1, 0.05, 0.05),
                                            at(185, 0.05, 0.4, 0.05, 0.05),
                                            {100, 185}},
                                           {"shallow slow follower",
                                            at(100, 0.3, 0.3, 0.05, 0.05),
                                            at(169, 0.16, 0.3, 0.05, 0.034),
                                            {100}},
                                           {"shallow slow follower at 1.4 s",
                                            at(100, 0.3, 0.3, 0.05, 0.05),
                                            at(170, 0.16, 0.3, 0.05, 0.034),
                                            {100, 170}},
                                           {"stalled follower at 1.68 s",
                                            at(100, 0.3, 0.3, 0.05, 0.05),
                                            at(184, 0.3, 0.3, 0.061, 0.02),
                                            {100}},
                                           {"slow but not stalled",
                                            at(100, 0.3, 0.3, 0.05, 0.05),
                                            at(184, 0.3, 0.3, 0.06, 0.02),
                                            {100, 184}}}) {
        SCOPED_TRACE(c.name);
        AirPodsHybridDetector d = builtState(true, 600);
        // The flag contradicts the threshold set on purpose: over-ear thresholds on earbuds not
        // marked over-ear still clean up, and the reverse pairing below removes nothing.
        d._isOverear = false;
        d.candidates = {c.b, c.a};
        d.cleanOverearHalfReps();
        EXPECT_EQ(centres(d.candidates), c.left);

        AirPodsHybridDetector inEar = builtState(false, 600);
        inEar._isOverear = true;
        inEar.candidates = {c.b, c.a};
        inEar.cleanOverearHalfReps();
        EXPECT_EQ(inEar.candidates.size(), 2u);
    }
}

TEST(HybridOverearLowVelocityFilter, DecidesByTheEarbudsAlone) {
    auto run = [](bool isOverear, std::vector<Candidate> list) {
        // The opposite split to the half-rep cleanup: the state keeps in-ear thresholds
        // throughout, and only _isOverear switches this filter on.
        AirPodsHybridDetector d = builtState(false, 2000);
        d._isOverear = isOverear;
        d.candidates = std::move(list);
        d.filterOverearLowVelocity();
        return centres(d.candidates);
    };
    auto v = [](int64_t s, double dv, double av) { return cand(s, 0.3, 0.3, dv, av); };
    // Both velocities below 0.02.
    EXPECT_EQ(run(true, {v(100, 0.019, 0.019), v(300, 0.05, 0.05)}), (std::vector<int64_t>{300}));
    // One velocity at 0.02 is enough to stay, since both have to be below it.
    EXPECT_EQ(run(true, {v(100, 0.02, 0.019), v(300, 0.05, 0.05)}),
              (std::vector<int64_t>{100, 300}));
    // The candidate removed in the first check survives here, because the earbuds are not
    // over-ear.
    EXPECT_EQ(run(false, {v(100, 0.019, 0.019), v(300, 0.05, 0.05)}),
              (std::vector<int64_t>{100, 300}));
    // The last against the upper median of the others (0.3 of 0.1 and 0.3; a plain median
    // would give 0.2 and keep it).
    EXPECT_EQ(run(true, {v(100, 0.1, 0.1), v(300, 0.1, 0.3), v(500, 0.1, 0.1)}),
              (std::vector<int64_t>{100, 300}));
    // The last is measured by its ascent velocity: 0.14 of 0.3 is about 47 percent and stays,
    // where 0.1 of 0.3, a third, was dropped.
    EXPECT_EQ(run(true, {v(100, 0.1, 0.1), v(300, 0.1, 0.3), v(500, 0.1, 0.14)}),
              (std::vector<int64_t>{100, 300, 500}));
    // Others already dropped do not count: one left is too few.
    EXPECT_EQ(run(true, {v(100, 0.01, 0.01), v(300, 0.1, 0.3), v(500, 0.1, 0.1)}),
              (std::vector<int64_t>{300, 500}));
    // Neighbours under 1 s apart: the one with less than half the other's ascent velocity.
    EXPECT_EQ(run(true, {v(100, 0.1, 0.1), v(300, 0.1, 0.1), v(349, 0.1, 0.049), v(600, 0.1, 0.1)}),
              (std::vector<int64_t>{100, 300, 600}));
    // The weaker neighbour goes even when it comes first: 0.04 is below half of 0.1.
    EXPECT_EQ(run(true, {v(100, 0.1, 0.1), v(300, 0.1, 0.04), v(349, 0.1, 0.1), v(600, 0.1, 0.1)}),
              (std::vector<int64_t>{100, 349, 600}));
    // 350 - 300 = 50 samples is exactly 1 s, which is no longer close, so the same weak ascent
    // stays.
    EXPECT_EQ(run(true, {v(100, 0.1, 0.1), v(300, 0.1, 0.1), v(350, 0.1, 0.049), v(600, 0.1, 0.1)}),
              (std::vector<int64_t>{100, 300, 350, 600}));
}

TEST(HybridStalledAscentFilter, DropsAStalledFollowerOnce) {
    AirPodsHybridDetector d = builtState(false, 1000);
    // A fast descent followed by a slow ascent, 0.07 against 0.02. Both depths are an ordinary
    // 0.3, so only the velocities can mark it as stalled.
    auto stalled = [](int64_t s) { return cand(s, 0.3, 0.3, 0.07, 0.02); };
    // 160 stalls behind 100; 220 would stall behind 160, but 160 is already out (likewise 570
    // behind 484).
    d.candidates = {stalled(220), cand(100), stalled(160), cand(400), stalled(484), stalled(570)};
    d.filterStalledAscents();
    EXPECT_EQ(centres(d.candidates), (std::vector<int64_t>{100, 220, 400, 570}));
    // Out of order, the pairs are those of the centres' order: 200 sits behind 130 only in the
    // list, and in order it follows 150, which is already out.
    AirPodsHybridDetector u = builtState(false, 1000);
    // Paired in list order, 200 would follow 130 by 70 samples (1.4 s) and be dropped as stalled,
    // so its survival shows that the pass sorts before pairing.
    u.candidates = {cand(130), stalled(200), cand(100), stalled(150)};
    u.filterStalledAscents();
    EXPECT_EQ(centres(u.candidates), (std::vector<int64_t>{100, 130, 200}));
    // A follower 1.7 s behind stays; 1.68 s goes.
    AirPodsHybridDetector e = builtState(false, 1000);
    e.candidates = {cand(100), stalled(185), cand(300), stalled(384)};
    e.filterStalledAscents();
    EXPECT_EQ(centres(e.candidates), (std::vector<int64_t>{100, 185, 300}));
}
