#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "AppleWatchDetectorFinalPassesTestAccess.hpp"
#include "OrvexCore/WristDetection/AppleWatchDetector.hpp"

using namespace orvex;
using Access = AppleWatchDetectorFinalPassesTestAccess;

namespace {

RepCandidate rep(int64_t trough, double amp = 0.3, int64_t prevPeak = -1, int64_t peak = -1) {
    RepCandidate c;
    c.troughIdx = trough;
    c.descentAmp = amp;
    c.ascentAmp = amp;
    c.minSVA = -0.2;
    c.prevPeakIdx = prevPeak;
    c.peakIdx = peak < 0 ? trough + 60 : peak;
    return c;
}

std::vector<int64_t> troughsOf(const AppleWatchDetector& d) {
    std::vector<int64_t> out;
    for (const auto& c : d.candidates) out.push_back(c.troughIdx);
    return out;
}

// Still-wrist buffers of n samples.
void stillBuffers(AppleWatchDetector& d, size_t n) {
    d.rawAccel.assign(n, Vector3{0.0, 0.0, 0.0});
    d.rawGrav.assign(n, Vector3{0.0, 0.0, -1.0});
    d.rawRot.assign(n, Vector3{0.0, 0.0, 0.0});
    d.pitchRaw.assign(n, 0.0);
    d.nTotalSamples = static_cast<int64_t>(n);
}

}  // namespace

TEST(AppleWatchDetectorTrimToGoal, RemovesTheWeakerOfShortGapsThenTheWeakest) {
    AppleWatchDetector d(std::nullopt, std::nullopt, RepGoal::fixed(5));
    d.nTotalSamples = 1050;  // 1050 / 5 × 0.7 = 147 < the median gap 150: threshold 90
    d.candidates = {rep(100), rep(250), rep(290, 0.2), rep(440), rep(590), rep(630, 0.25), rep(780)};
    Access::trimToGoal(d);
    EXPECT_EQ(troughsOf(d), (std::vector<int64_t>{100, 250, 440, 590, 780}));
    EXPECT_EQ(d.repCount, 5);

    // Evenly spaced: the two smallest swings go.
    AppleWatchDetector even(std::nullopt, std::nullopt, RepGoal::range(3, 5));  // the cap is hi
    even.nTotalSamples = 1050;
    even.candidates = {rep(100), rep(250, 0.1), rep(400), rep(550), rep(700, 0.2), rep(850), rep(1000)};
    Access::trimToGoal(even);
    EXPECT_EQ(troughsOf(even), (std::vector<int64_t>{100, 400, 550, 850, 1000}));
}

TEST(AppleWatchDetectorTrimToGoal, LeavesSmallSetsAndReachedCapsAlone) {
    struct Case {
        RepGoal goal;
        size_t count;
    };
    for (const Case& c : {Case{RepGoal::fixed(2), 3}, Case{RepGoal::fixed(0), 6},
                          Case{RepGoal::fixed(-1), 6}, Case{RepGoal::fixed(6), 6},
                          Case{RepGoal::range(1, 8), 6}, Case{RepGoal::open(), 6}}) {
        AppleWatchDetector d(std::nullopt, std::nullopt, c.goal);
        for (size_t k = 0; k < c.count; ++k) d.candidates.push_back(rep(100 + 150 * static_cast<int64_t>(k)));
        d.repCount = 99;
        Access::trimToGoal(d);
        EXPECT_EQ(d.candidates.size(), c.count);
        EXPECT_EQ(d.repCount, 99);  // unchanged count: the field is left alone
    }
}

TEST(AppleWatchDetectorFinalTrim, RemovesOnlyInsertedCandidatesShallowestFirst) {
    AppleWatchDetector d(std::nullopt, std::nullopt, RepGoal::fixed(3));
    d.candidates = {rep(100), rep(200), rep(300), rep(400), rep(500)};
    d.candidates[1].inserted = true;
    d.candidates[1].minSVA = -0.5;
    d.candidates[3].inserted = true;
    d.candidates[3].minSVA = -0.3;
    Access::trimInsertedToGoal(d);
    EXPECT_EQ(troughsOf(d), (std::vector<int64_t>{100, 300, 500}));

    d.goal = RepGoal::fixed(2);  // only detected candidates left: the count stays over the cap
    Access::trimInsertedToGoal(d);
    EXPECT_EQ(d.candidates.size(), 3u);
    EXPECT_EQ(d.repCount, 3);

    d.goal = RepGoal::range(1, 4);
    d.candidates.push_back(rep(600));
    d.candidates.back().inserted = true;
    Access::trimInsertedToGoal(d);  // 4 <= hi
    EXPECT_EQ(d.candidates.size(), 4u);
}

TEST(AppleWatchDetectorPruneFlagged, DropsRescuedWithoutDipAndOversizedSlowCandidates) {
    AppleWatchDetector d(std::nullopt, std::nullopt, RepGoal::open());
    d.candidates = {rep(100, 0.3, 40, 160), rep(250, 0.3, 160, 310), rep(400, 0.3, 310, 460),
                    rep(550, 0.3, 460, 610), rep(700, 1.0, 200, 760), rep(850, 0.3, 760, 910)};
    d.candidates[2].rescued = true;
    d.candidates[2].minSVA = -0.02;  // below 0.15 × 0.2
    d.candidates[3].rescued = true;
    d.candidates[3].minSVA = -0.05;  // 0.25 of the median: kept
    d.candidates[4].isSlow = true;   // 1.0 > 3 × 0.3 and 560 > 3 × 150
    d.candidates[5].minSVA = -0.001; // neither rescued nor slow: never removed here
    Access::pruneFlaggedCandidates(d);
    EXPECT_EQ(troughsOf(d), (std::vector<int64_t>{100, 250, 550, 850}));

    AppleWatchDetector few(std::nullopt, std::nullopt, RepGoal::open());
    few.candidates = {rep(100), rep(250), rep(400)};
    few.candidates[1].rescued = true;
    few.candidates[2].rescued = true;
    few.candidates[2].minSVA = 0.0;
    Access::pruneFlaggedCandidates(few);
    EXPECT_EQ(few.candidates.size(), 3u);  // one candidate as the base is not enough
}

TEST(AppleWatchDetectorRepGate, FlagsTheTiltedRepetitionAndNeverOneWithoutPreviousPeak) {
    AppleWatchDetector d("squat");
    stillBuffers(d, 1000);
    for (size_t k = 0; k < 1000; ++k) d.rawRot[k] = {0.5, 0.0, 0.0};
    // The wrist turns over during the repetition starting at 550.
    for (size_t k = 560; k < 610; ++k) d.rawGrav[k] = {std::sin(1.2), 0.0, -std::cos(1.2)};
    d.candidates = {rep(700, 0.3, 610, 760), rep(100, 0.3, 40, 160), rep(250, 0.3, 160, 310),
                    rep(400, 0.3, 310, 460), rep(550, 0.3, 460, 610), rep(850, 0.3, -1, 910)};
    for (size_t k = 860; k < 900; ++k) d.rawGrav[k] = {std::sin(1.2), 0.0, -std::cos(1.2)};
    Access::applyRepGate(d);
    // Sorted by trough; the one at 550 tilted beyond 50 degrees; the one at 850 has no window.
    EXPECT_EQ(troughsOf(d), (std::vector<int64_t>{100, 250, 400, 700, 850}));
    EXPECT_EQ(d.repCount, 5);
}

TEST(AppleWatchDetectorDeadliftPasses, AmplitudeCapRemovesOversizedSwingsAnywhere) {
    AppleWatchDetector d("deadlift");
    d.candidates = {rep(100, 0.56), rep(250, 0.55), rep(400), rep(550)};
    d.candidates[3].ascentAmp = 0.6;
    d.repCount = 4;
    Access::capDeadliftAmplitudes(d);
    EXPECT_EQ(troughsOf(d), (std::vector<int64_t>{250, 400}));
    EXPECT_EQ(d.repCount, 4);  // follows with the next counting pass
}

namespace {

// Dips of the smoothed vertical acceleration at the given samples; the roll rises steadily.
AppleWatchDetector withDips(const std::vector<int64_t>& dips, size_t n) {
    AppleWatchDetector d("deadlift");
    d.smoothedVA.assign(n, 0.0);
    d.smoothedRoll.resize(n);
    for (size_t k = 0; k < n; ++k) {
        for (int64_t p : dips) {
            const double x = (static_cast<double>(k) - static_cast<double>(p)) / 8.0;
            d.smoothedVA[k] -= 0.5 * std::exp(-x * x);
        }
        d.smoothedRoll[k] = 0.001 * static_cast<double>(k);
    }
    return d;
}

}  // namespace

TEST(AppleWatchDetectorDeadliftPasses, InsertsTheRepetitionMissingBetweenTwoCandidates) {
    AppleWatchDetector d = withDips({100, 200, 300, 400, 500}, 600);
    d.troughs = {{120, 0.0}, {190, 0.0}, {205, 0.0}};
    d.candidates = {rep(300), rep(100), rep(400), rep(500)};
    Access::insertMissedDeadlifts(d, false);
    ASSERT_EQ(troughsOf(d), (std::vector<int64_t>{100, 190, 300, 400, 500}));
    const RepCandidate& c = d.candidates[1];
    EXPECT_TRUE(c.inserted);
    EXPECT_TRUE(c.rescued);
    EXPECT_FALSE(c.isSlow);
    EXPECT_EQ(c.prevPeakIdx, 150);
    EXPECT_EQ(c.peakIdx, 250);
    EXPECT_NEAR(c.descentAmp, 0.1, 1e-12);
    EXPECT_EQ(c.ascentAmp, c.descentAmp);
    EXPECT_EQ(c.minSVA, d.smoothedVA[200]);
    EXPECT_EQ(c.descentVel, 0.0);
    EXPECT_FALSE(c.topIdx.has_value());
    EXPECT_EQ(d.repCount, 5);
}

TEST(AppleWatchDetectorDeadliftPasses, InsertsAfterTheLastCandidateOnlyAtTheFinalFlush) {
    AppleWatchDetector provisional = withDips({100, 200, 300, 400, 500, 600}, 700);
    provisional.candidates = {rep(100), rep(200), rep(300), rep(400)};
    AppleWatchDetector final = provisional;
    Access::insertMissedDeadlifts(provisional, false);
    EXPECT_EQ(provisional.candidates.size(), 4u);
    Access::insertMissedDeadlifts(final, true);
    // Twice the distance back to the last candidate sizes the span: 200 = two spacings for the
    // dip at 500; 400 for the one at 600 is too long.
    ASSERT_EQ(troughsOf(final), (std::vector<int64_t>{100, 200, 300, 400, 500}));
    EXPECT_EQ(final.candidates[4].prevPeakIdx, 450);
    EXPECT_EQ(final.candidates[4].peakIdx, 550);
}

TEST(AppleWatchDetectorDeadliftPasses, InsertsNothingWithoutRoomOrEnoughEvidence) {
    // Neighbours 1.5 spacings apart: no repetition is missing between them.
    AppleWatchDetector tight = withDips({100, 200, 300, 400, 500}, 600);
    tight.candidates = {rep(130), rep(280), rep(400), rep(500)};
    Access::insertMissedDeadlifts(tight, true);
    EXPECT_EQ(tight.candidates.size(), 4u);
    // Two candidates only.
    AppleWatchDetector few = withDips({100, 200, 300, 400, 500}, 600);
    few.candidates = {rep(100), rep(300)};
    Access::insertMissedDeadlifts(few, true);
    EXPECT_EQ(few.candidates.size(), 2u);
    // Three dips only.
    AppleWatchDetector dips = withDips({100, 300, 400}, 600);
    dips.candidates = {rep(100), rep(300), rep(400)};
    Access::insertMissedDeadlifts(dips, true);
    EXPECT_EQ(dips.candidates.size(), 3u);
    // 99 smoothed samples.
    AppleWatchDetector shortSet = withDips({10, 30, 50, 70}, 99);
    shortSet.candidates = {rep(10), rep(50), rep(70)};
    Access::insertMissedDeadlifts(shortSet, true);
    EXPECT_EQ(shortSet.candidates.size(), 3u);
    EXPECT_EQ(Access::medianGap({100, 200, 350, 400}), 100.0);
}

namespace {

// Candidates every 150 samples; within each repetition's window [prevPeak, peak] the gravity
// direction tilts linearly by tilts[k] degrees and the pitch rises by pitches[k].
AppleWatchDetector deadliftSet(const std::vector<double>& tilts, const std::vector<double>& pitches) {
    AppleWatchDetector d("deadlift");
    const size_t n = 150 * tilts.size() + 200;
    stillBuffers(d, n);
    int64_t prevPeak = 40;
    for (size_t k = 0; k < tilts.size(); ++k) {
        const int64_t trough = 100 + 150 * static_cast<int64_t>(k);
        const int64_t peak = trough + 60;
        d.candidates.push_back(rep(trough, 0.3, prevPeak, peak));
        for (int64_t s = prevPeak; s <= peak; ++s) {
            const double u = static_cast<double>(s - prevPeak) / static_cast<double>(peak - prevPeak);
            const double r = tilts[k] * u * M_PI / 180.0;
            d.rawGrav[s] = {std::sin(r), 0.0, -std::cos(r)};
            d.pitchRaw[s] = pitches[k] * u;
        }
        prevPeak = peak;
    }
    return d;
}

}  // namespace

TEST(AppleWatchDetectorDeadliftPasses, TrimsAtMostTwoAbnormalTailRepetitions) {
    AppleWatchDetector one = deadliftSet({10, 10, 10, 10, 40}, {0.2, 0.2, 0.2, 0.2, 0.8});
    Access::trimAbnormalDeadliftTail(one);
    EXPECT_EQ(one.candidates.size(), 4u);
    EXPECT_EQ(one.repCount, 4);

    AppleWatchDetector three = deadliftSet({10, 10, 10, 40, 40, 40}, {0.2, 0.2, 0.2, 0.8, 0.8, 0.8});
    Access::trimAbnormalDeadliftTail(three);
    EXPECT_EQ(three.candidates.size(), 4u);

    AppleWatchDetector normal = deadliftSet({10, 10, 10, 10, 12}, {0.2, 0.2, 0.2, 0.2, 0.25});
    Access::trimAbnormalDeadliftTail(normal);
    EXPECT_EQ(normal.candidates.size(), 5u);

    AppleWatchDetector noPeak = deadliftSet({10, 10, 10, 10, 40}, {0.2, 0.2, 0.2, 0.2, 0.8});
    noPeak.candidates.back().prevPeakIdx = -1;
    Access::trimAbnormalDeadliftTail(noPeak);
    EXPECT_EQ(noPeak.candidates.size(), 5u);

    // Two of the other four rescued: the model counts two repetitions and calls nothing abnormal.
    AppleWatchDetector rescued = deadliftSet({10, 10, 10, 10, 40}, {0.2, 0.2, 0.2, 0.2, 0.8});
    rescued.candidates[0].rescued = true;
    rescued.candidates[1].rescued = true;
    Access::trimAbnormalDeadliftTail(rescued);
    EXPECT_EQ(rescued.candidates.size(), 5u);
}

// The pitch of a pull barely changes: a last pull that tilts more than most but changes its
// pitch no more than an ordinary pull of the set did is a pull, not the bar leaving.
TEST(AppleWatchDetectorDeadliftPasses, KeepsATailPullWhosePitchChangesLikeAnOrdinaryPull) {
    AppleWatchDetector ordinary =
        deadliftSet({1.5, 1.5, 1.5, 1.5, 6.0}, {0.001, 0.004, 0.001, 0.001, 0.003});
    Access::trimAbnormalDeadliftTail(ordinary);
    EXPECT_EQ(ordinary.candidates.size(), 5u);

    AppleWatchDetector beyond =
        deadliftSet({1.5, 1.5, 1.5, 1.5, 6.0}, {0.001, 0.004, 0.001, 0.001, 0.006});
    Access::trimAbnormalDeadliftTail(beyond);
    EXPECT_EQ(beyond.candidates.size(), 4u);
}

TEST(AppleWatchDetectorFinalPassOrder, DeadliftSkipsTheLocomotionFilterAndOthersSkipTheCap) {
    // Walking-like motion around every candidate: an untyped set loses the lot, a deadlift set
    // keeps it; the deadlift set loses its oversized swing instead.
    auto build = [](std::optional<std::string> type) {
        AppleWatchDetector d(std::move(type));
        stillBuffers(d, 1200);
        for (size_t k = 0; k < 1200; ++k) {
            const double step = std::sin(2.0 * M_PI * static_cast<double>(k) / 27.0);
            d.rawAccel[k] = {0.3 * std::fabs(step), 0.0, 0.2 * step};
        }
        d.candidates = {rep(200), rep(300), rep(400, 0.6), rep(500), rep(600)};
        return d;
    };
    AppleWatchDetector untyped = build(std::nullopt);
    Access::runFinalPassSequence(untyped, true);
    EXPECT_EQ(untyped.repCount, 0);
    AppleWatchDetector deadlift = build("deadlift");
    Access::runFinalPassSequence(deadlift, true);
    EXPECT_EQ(troughsOf(deadlift), (std::vector<int64_t>{200, 300, 500, 600}));
    EXPECT_EQ(deadlift.repCount, 4);
}

TEST(AppleWatchDetectorFinalPassOrder, GoalPassesRunBeforeTheInsertionAndTheFinalTrimAfterIt) {
    // Dips every 100 samples, candidates with one missing at 200 and one rescued without a dip.
    auto build = [](RepGoal goal) {
        AppleWatchDetector d = withDips({100, 200, 300, 400, 500, 600}, 700);
        d.goal = goal;
        const size_t n = 700;
        d.rawAccel.assign(n, Vector3{0.0, 0.0, 0.0});
        d.rawGrav.assign(n, Vector3{0.0, 0.0, -1.0});
        d.rawRot.assign(n, Vector3{0.0, 0.0, 0.0});
        d.pitchRaw.assign(n, 0.0);
        d.candidates = {rep(100), rep(300), rep(400), rep(500), rep(600)};
        d.candidates[2].rescued = true;
        d.candidates[2].minSVA = -0.01;
        return d;
    };
    // none: no prune; the insertion adds 200; 6 candidates.
    AppleWatchDetector none = build(RepGoal::none());
    Access::runFinalPassSequence(none, true);
    EXPECT_EQ(troughsOf(none), (std::vector<int64_t>{100, 200, 300, 400, 500, 600}));
    // open: the rescued one without a dip goes first; the gap 300..500 is then 2 spacings wide
    // and a repetition is inserted there at the dip 400, as well as at 200.
    AppleWatchDetector open = build(RepGoal::open());
    Access::runFinalPassSequence(open, true);
    EXPECT_EQ(troughsOf(open), (std::vector<int64_t>{100, 200, 300, 400, 500, 600}));
    EXPECT_TRUE(open.candidates[3].inserted);
    // fixed(5): trimToGoal sees 5 (not above the cap); two insertions make 6 and the final trim
    // removes the shallower inserted one, never a detected one.
    AppleWatchDetector fixed = build(RepGoal::fixed(5));
    Access::runFinalPassSequence(fixed, true);
    EXPECT_EQ(fixed.repCount, 5);
    int inserted = 0;
    for (const auto& c : fixed.candidates) inserted += c.inserted ? 1 : 0;
    EXPECT_EQ(inserted, 1);
}
