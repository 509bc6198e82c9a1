/*
 * Calls reconcileWithExpectedReps directly on built detector state, with no samples fed and no
 * flush. Each test lays a smoothed pitch curve with troughs at known positions, places candidates
 * on some of them and sets an expected count above, at or below what is there. The call may then
 * promote uncounted troughs, through a gap fill between candidates or a backstop that ranks the
 * proposals by score. The tests read the outcome from the candidate list and, where it matters
 * which pass acted, from the log.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "HybridFlushSupport.hpp"
#include "OrvexCore/HeadphoneDetection/AirPodsHybridDetector.hpp"

using namespace orvex;
using namespace orvex::flushtest;

namespace {

using Ints = std::vector<int64_t>;

// Dips 100 apart from 100 to 1300 between peaks at 0: the known reps are 0.3 deep, the others
// give proposals scoring 0.9, 0.4, 0.7, 0.7 and 0.2 (a symmetric dip of depth D scores 2D).
std::vector<double> rankingCurve() {
    std::vector<std::pair<int64_t, double>> dips;
    // Thirteen equal spacings put the joints between dips at 150, 250 and so on, all at 0, so fall
    // and rise of a dip are the same.
    for (int64_t c = 100; c <= 1300; c += 100) {
        double depth = -0.3;
        if (c == 500) depth = -0.45;
        if (c == 600) depth = -0.2;
        if (c == 700 || c == 800) depth = -0.35;
        if (c == 1300) depth = -0.1;
        dips.emplace_back(c, depth);
    }
    return bumpCurve(1500, dips, -0.3);
}

AirPodsHybridDetector rankingDetector(std::optional<int64_t> expected) {
    auto d = detectorWithCurve("squat", expected, rankingCurve(), 0.01, -0.1);
    // These eight leave the dips at 500, 600, 700, 800 and 1300 uncounted, so an expected count of
    // 10 means two are missing and five compete.
    for (int64_t s : {100, 200, 300, 400, 900, 1000, 1100, 1200}) d.candidates.push_back(at(s));
    return d;
}

}  // namespace

TEST(HybridReconcile, PreconditionsLeaveTheCandidatesAlone) {
    struct Case {
        const char* name;
        std::optional<int64_t> expected;
        size_t curveLength;
        bool counted = true;
    };
    // The count of 8 equals the candidates already placed, so nothing is missing in that case.
    for (const Case& c : {Case{"no expected count", std::nullopt, 1500}, Case{"zero", 0, 1500},
                          Case{"already reached", 8, 1500}, Case{"short curve", 10, 49},
                          Case{"nothing counted", 10, 1500, false}}) {
        SCOPED_TRACE(c.name);
        MotionLog log;
        auto d = rankingDetector(c.expected);
        if (!c.counted) d.candidates.clear();
        // A length of 1500 changes nothing. At 49 the curve ends before the first candidate at
        // 100.
        d.smoothedPitch.resize(c.curveLength);
        const auto before = d.candidates;
        d.reconcileWithExpectedReps();
        EXPECT_EQ(d.candidates, before);
        EXPECT_TRUE(log.lines.empty());
    }
}

TEST(HybridReconcile, BackstopPromotesTheBestScoresAsManyAsMissing) {
    MotionLog log;
    auto d = rankingDetector(10);
    d.reconcileWithExpectedReps();
    // The dip at 500 wins with 0.9. Those at 700 and 800 tie at 0.7 and the earlier one takes the
    // second place. The promoted candidates are merged in by position, which puts 500 at index 4.
    EXPECT_EQ(samplesOf(d.candidates), (Ints{100, 200, 300, 400, 500, 700, 900, 1000, 1100, 1200}));
    const Candidate& p = d.candidates[4];
    EXPECT_TRUE(p.rescued);
    EXPECT_FALSE(p.gapFilled || p.terminalRescue || p.velocityRescue);
    // Start and end are the peaks on either side of the trough, here the joints halfway to the
    // dips at 400 and 600.
    EXPECT_EQ(p.startSample, 450);
    EXPECT_EQ(p.endSample, 550);
    EXPECT_DOUBLE_EQ(p.descent, 0.45);
    EXPECT_DOUBLE_EQ(p.ascent, 0.45);
    EXPECT_DOUBLE_EQ(p.symmetry, 1.0);
    EXPECT_DOUBLE_EQ(p.excursion, 0.9);
    // This is the uniform velocity given to detectorWithCurve.
    EXPECT_EQ(p.descentVelocity, 0.01);
    EXPECT_EQ(p.acceptedAtSample, 0);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"HybridDetector backstop: promoted 2 to reach 10/10"}));
}

TEST(HybridReconcile, BackstopNeverProposesWithin25OfAKnownRep) {
    // 475 lies exactly 25 from the trough at 500 and bars it, while 474 lies 26 away and does not.
    for (int64_t known : {475, 474}) {
        SCOPED_TRACE(known);
        auto d = rankingDetector(10);
        d.candidates.push_back(at(known));  // one missing: the best proposal, 500, unless barred
        d.reconcileWithExpectedReps();
        Ints s = samplesOf(d.candidates);
        const bool has500 = std::find(s.begin(), s.end(), 500) != s.end();
        EXPECT_EQ(has500, known == 474);
        EXPECT_EQ(s.size(), 10u);  // the next best, 700, takes its place when 500 is barred
    }
}

TEST(HybridReconcile, TrailingTroughRules) {
    struct Case {
        const char* name;
        double depth;
        int64_t tailRamp;   // samples over which the curve rises 0.05 (or 0.2 for "moving")
        double tailRise;
        int64_t tailLength; // samples from the trough to the end
        bool promoted;
    };
    const Case cases[] = {
        {"still tail", -0.3, 10, 0.05, 150, true},
        {"moving tail", -0.3, 100, 0.2, 150, false},
        {"short moving tail", -0.3, 60, 0.2, 70, true},
        {"shallow fall", -0.13, 10, 0.05, 150, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Three known dips, then a last one whose curve rises a little and never falls again.
        auto pitch = bumpCurve(400, {{100, -0.3}, {200, -0.3}, {300, -0.3}}, -0.3);
        // Cutting here removes the flat end, so the hand-made fall starts from 0 and its depth is
        // the full descent of the last trough.
        pitch.resize(350);  // ends at the joint after the third dip: value 0
        const int64_t t = 400;
        for (int64_t i = 350; i <= t; ++i) {
            pitch.push_back(c.depth * static_cast<double>(i - 350) / 50.0);
        }
        // Rises in a straight line for tailRamp samples and then stays level. With a ramp of 10
        // and a rise of 0.05, a trough at -0.3 reaches -0.275 after 5 samples and -0.25 after 10.
        for (int64_t i = 1; i < c.tailLength; ++i) {
            const double k = std::min<double>(1.0, static_cast<double>(i) / static_cast<double>(c.tailRamp));
            pitch.push_back(c.depth + c.tailRise * k);
        }
        auto d = detectorWithCurve("squat", 4, pitch, 0.01, -0.1);
        for (int64_t s : {100, 200, 300}) d.candidates.push_back(at(s));
        d.reconcileWithExpectedReps();
        Ints s = samplesOf(d.candidates);
        EXPECT_EQ(s.size(), c.promoted ? 4u : 3u);
        if (c.promoted && s.size() == 4) {
            EXPECT_EQ(s[3], t);
            // The repetition closes at the first sample of the level stretch: 410 for the still
            // tail and 460 for the short moving one.
            EXPECT_EQ(d.candidates[3].endSample, t + std::min(c.tailRamp, c.tailLength - 1));
        }
    }
}

TEST(HybridReconcile, GapFillTakesPairsOfAboutTwoIntervals) {
    // Troughs every 100 samples; the candidate after the gap moves by hand. The dip in vertical
    // acceleration lies just before the gap's first peak, so only the gap fill's window sees it.
    for (int64_t gap : {159, 160, 250, 251}) {
        SCOPED_TRACE(gap);
        std::vector<std::pair<int64_t, double>> dips;
        for (int64_t c = 50; c <= 550; c += 100) dips.emplace_back(c, -0.3);
        auto d = detectorWithCurve("squat", 6, bumpCurve(700, dips, -0.3), 0.01, 0.0);
        // Sample 295 lies between the end of the candidate at 250, which is 290, and the curve's
        // peak at 300.
        d.smoothedVA[295] = -0.1;
        for (int64_t s : {50, 150}) d.candidates.push_back(at(s, 0.3, 0.3, s - 50, s + 50));
        d.candidates.push_back(at(250, 0.3, 0.3, 200, 290));
        d.candidates.push_back(at(250 + gap, 0.3, 0.3, 400, 500 + gap));
        d.candidates.push_back(at(350 + gap, 0.3, 0.3, 600 + gap, 700 + gap));
        MotionLog log;
        d.reconcileWithExpectedReps();
        const bool filled = gap >= 160 && gap <= 250;
        Ints s = samplesOf(d.candidates);
        EXPECT_EQ(std::find(s.begin(), s.end(), 350) != s.end(), filled);
        // Holds for the rejected gaps too: one repetition is still missing there, but the backstop
        // finds nothing it can promote.
        EXPECT_EQ(log.countStartingWith("HybridDetector backstop:"), 0);
        if (filled) {
            EXPECT_EQ(log.lines, (std::vector<std::string>{"HybridDetector gap-fill: promoted 1 to reach 6/6"}));
            const Candidate& f = d.candidates[3];
            // The bounds come from the neighbours, the end of the one before and the start of the
            // one after, and not from the peak at 300.
            EXPECT_EQ(f.startSample, 290);
            EXPECT_EQ(f.endSample, 400);
            EXPECT_TRUE(f.rescued);
        }
    }
}
