#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "AppleWatchDetectorTestAccess.hpp"

using namespace orvex;
using Access = AppleWatchDetectorTestAccess;
using Ints = std::vector<int64_t>;

namespace {

// A squat detector whose roll troughs, candidates and vertical phases are set by hand over
// `n` samples of flat signals.
struct SquatSet {
    explicit SquatSet(int n = 900) : d("squat") {
        d.smoothedRoll.assign(static_cast<size_t>(n), 0.0);
        d.smoothedVA.assign(static_cast<size_t>(n), 0.0);
        d.velMag.assign(static_cast<size_t>(n), 0.0);
        d.vertical.vHist.assign(static_cast<size_t>(n), 0.0);
    }
    void candidate(int64_t trough, int64_t peak) {
        RepCandidate c;
        c.troughIdx = trough;
        c.peakIdx = peak;
        c.descentAmp = c.ascentAmp = 0.3;
        d.candidates.push_back(c);
        d.peaks.push_back({peak, 0.3});
    }
    void troughs(std::initializer_list<int64_t> samples) {
        for (int64_t s : samples) d.troughs.push_back({s, 0.0});
    }
    void top(int64_t s, double disp = 0.5, double svaMax = 0.3, double svaMin = -0.1) {
        insertSorted(d.vertical.tops, s);
        d.vertical.eventInfo[s] = {0.5, disp, svaMax, svaMin, s - 30};
    }
    void bottom(int64_t s, double disp = 0.5, double svaMin = -0.3, double svaMax = 0.1) {
        insertSorted(d.vertical.bottoms, s);
        d.vertical.eventInfo[s] = {0.5, disp, svaMax, svaMin, s - 20};
    }
    // One vertical repetition: down to `b`, up to b + 70.
    void rep(int64_t b) {
        bottom(b);
        top(b + 70);
    }
    Ints candidateTroughs() const {
        Ints out;
        for (const auto& c : d.candidates) out.push_back(c.troughIdx);
        return out;
    }
    // The tracker records phases in time order.
    static void insertSorted(Ints& list, int64_t s) {
        list.insert(std::upper_bound(list.begin(), list.end(), s), s);
    }
    AppleWatchDetector d;
};

// Three roll cycles at 100, 300, 500 with a vertical repetition each.
SquatSet threeReps() {
    SquatSet s;
    s.troughs({100, 300, 500});
    for (int64_t t : {100, 300, 500}) {
        s.candidate(t, t + 60);
        s.rep(t + 10);
    }
    return s;
}

}  // namespace

TEST(AppleWatchDetectorSquatPass, NothingToDoWithoutCandidatesOrTops) {
    SquatSet s;
    s.bottom(110);
    s.d.repCount = 7;
    Access::squatVerticalPass(s.d, true);
    EXPECT_EQ(s.d.repCount, 7);  // dropBetweenReps did not run either
}

TEST(AppleWatchDetectorSquatPass, MatchesEachVerticalRepetitionWithItsCandidate) {
    SquatSet s = threeReps();
    std::swap(s.d.candidates[0], s.d.candidates[2]);  // sorted first
    s.d.candidates[1].noAscent = true;                 // recomputed
    s.d.candidates[1].topIdx = 5;
    s.d.repCount = 0;
    Access::squatVerticalPass(s.d, true);
    ASSERT_EQ(s.candidateTroughs(), (Ints{100, 300, 500}));
    for (size_t k = 0; k < 3; ++k) {
        const RepCandidate& c = s.d.candidates[k];
        EXPECT_EQ(c.topIdx, c.troughIdx + 80);
        EXPECT_EQ(c.descentStart, c.troughIdx + 10 - 20);
        EXPECT_FALSE(c.noAscent);
    }
    EXPECT_EQ(s.d.repCount, 3);
    EXPECT_TRUE(s.d.squatDiscarded.empty());
    EXPECT_TRUE(s.d.squatProposed.empty());
}

TEST(AppleWatchDetectorSquatPass, MatchingWindowIsAThirdOfTheRollCycleAtMost30) {
    struct Case {
        Ints troughs;
        int64_t bottom;
        bool matched;
    };
    // The candidate's trough is at 120; a bottom before it matches only within the window.
    const Case cases[] = {
        {{120}, 90, true},           {{120}, 89, false},         // fewer than 2 troughs: 30
        {{20, 120, 220}, 90, true},  {{20, 120, 220}, 89, false},  // 100 apart: 30
        {{60, 120, 180}, 102, true}, {{60, 120, 180}, 101, false}, // 60 apart: 18
    };
    for (const Case& c : cases) {
        SquatSet s;
        for (int64_t t : c.troughs) s.d.troughs.push_back({t, 0.0});
        s.candidate(120, 150);
        s.bottom(c.bottom);
        s.top(c.bottom + 60);
        Access::squatVerticalPass(s.d, true);
        ASSERT_EQ(s.d.candidates.size(), 1u);
        EXPECT_EQ(s.d.candidates[0].topIdx.has_value(), c.matched) << c.troughs.size() << " " << c.bottom;
    }
}

TEST(AppleWatchDetectorSquatPass, BottomInsideTheRollCycleMatchesBeyondTheWindow) {
    SquatSet s;
    s.troughs({100, 300});
    s.candidate(100, 160);
    s.bottom(200);  // 100 after the trough, before the next one
    s.top(260);
    Access::squatVerticalPass(s.d, true);
    EXPECT_EQ(s.d.candidates[0].topIdx, 260);
    EXPECT_EQ(s.d.candidates[0].descentStart, 180);
}

TEST(AppleWatchDetectorSquatPass, PairsNeedStrongValidBottomsAndValidTops) {
    SquatSet s;
    s.troughs({100, 300, 500});
    s.candidate(100, 160);
    s.candidate(300, 360);
    s.candidate(500, 560);
    s.bottom(110);
    s.bottom(250);       // strong, but no valid top before the next strong bottom: no pair
    s.bottom(310);
    s.top(320, 0.5, 0.1);  // invalid top (svaMax below 0.15)
    s.top(180);
    s.top(380);
    s.bottom(510, 0.5, -0.14);  // invalid bottom
    s.top(580);
    s.bottom(700, 0.1);  // weak: below half the 75th percentile (0.5) of the bottoms
    s.top(760);
    Access::squatVerticalPass(s.d, true);
    ASSERT_EQ(s.d.candidates.size(), 3u);
    EXPECT_EQ(s.d.candidates[0].topIdx, 180);
    EXPECT_EQ(s.d.candidates[1].topIdx, 380);
    // 510 is not a valid bottom and 700 not a strong one, so 580 and 760 only follow 310.
    EXPECT_FALSE(s.d.candidates[2].topIdx.has_value());
    EXPECT_FALSE(s.d.candidates[2].noAscent);
}

TEST(AppleWatchDetectorSquatPass, LeadInTopMarksTheLastCandidateBeforeItWithoutDescent) {
    SquatSet s;
    s.troughs({20, 100, 300});
    s.candidate(10, 40);
    s.candidate(20, 45);
    s.top(50);  // before the first strong bottom
    s.rep(110);
    Access::squatVerticalPass(s.d, true);
    ASSERT_EQ(s.candidateTroughs(), (Ints{10, 20, 110}));
    EXPECT_FALSE(s.d.candidates[0].topIdx.has_value());
    EXPECT_EQ(s.d.candidates[1].topIdx, 50);
    EXPECT_FALSE(s.d.candidates[1].descentStart.has_value());
    // (180, 110) found no unmatched candidate near; it is unmatched but with one match the
    // proposal needs a roll trough within the window of 110 (100 is there).
    EXPECT_EQ(s.d.squatProposed, (Ints{110}));

    // A lead-in pair alone never proposes.
    SquatSet alone;
    alone.troughs({20, 100});
    alone.candidate(60, 90);
    alone.rep(70);  // matched: candidate 60 is nearest
    alone.top(30);  // lead-in with no candidate before it
    Access::squatVerticalPass(alone.d, true);
    EXPECT_EQ(alone.d.candidates.size(), 1u);
    EXPECT_TRUE(alone.d.squatProposed.empty());
}

TEST(AppleWatchDetectorSquatPass, NoAscentMarksWithOneMatchAndRemovesWithTwo) {
    // Candidate 200 peaks at 230; a strong bottom at 260 before the next trough (300) and no
    // top after it: the wrist went down and did not come up.
    SquatSet one;
    one.troughs({100, 200, 300});
    one.candidate(100, 160);
    one.candidate(200, 230);
    one.rep(110);
    one.bottom(260);
    Access::squatVerticalPass(one.d, true);
    ASSERT_EQ(one.d.candidates.size(), 2u);
    EXPECT_TRUE(one.d.candidates[1].noAscent);
    EXPECT_TRUE(one.d.squatDiscarded.empty());

    SquatSet two = threeReps();
    two.troughs({200});
    two.candidate(200, 230);
    two.bottom(260);
    Access::squatVerticalPass(two.d, true);
    EXPECT_EQ(two.candidateTroughs(), (Ints{100, 300, 500}));
    ASSERT_EQ(two.d.squatDiscarded.size(), 1u);
    EXPECT_EQ(two.d.squatDiscarded[0].sample, 200);
    EXPECT_EQ(two.d.squatDiscarded[0].reason, "no_ascent");
    EXPECT_EQ(two.d.repCount, 3);
}

TEST(AppleWatchDetectorSquatPass, ARunningDescentCountsAsNoAscentOnlyWhenNotFinal) {
    for (bool final : {false, true}) {
        SquatSet s;
        s.troughs({100, 300, 600});
        s.candidate(100, 160);
        s.candidate(300, 360);
        s.candidate(600, 650);
        s.rep(110);
        s.rep(310);
        s.d.vertical.sign = -1;
        s.d.vertical.extreme = 0.15;
        s.d.vertical.phaseStart = 640;
        Access::squatVerticalPass(s.d, final);
        if (final) {
            EXPECT_EQ(s.candidateTroughs(), (Ints{100, 300, 600}));
        } else {
            EXPECT_EQ(s.candidateTroughs(), (Ints{100, 300}));
            EXPECT_EQ(s.d.squatDiscarded[0].reason, "no_ascent");
        }
    }
}

TEST(AppleWatchDetectorSquatPass, KeptDescentAnswersHoldExactlyWhenEachIsGivenAgain) {
    // The range check must agree with asking about every peak anew, for descents running or
    // not and answer lists that hold or have one answer turned.
    std::mt19937 rng(7);
    const auto uniform = [&](int64_t lo, int64_t hi) {
        return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
    };
    AppleWatchDetector d("squat");
    int agreeing = 0;
    for (int trial = 0; trial < 2000; ++trial) {
        d.vertical.sign = uniform(0, 2) == 0 ? 1 : -1;
        d.vertical.extreme = uniform(0, 3) == 0 ? 0.1 : 0.15;
        d.vertical.phaseStart = uniform(0, 100);
        d.vertical.vHist.assign(static_cast<size_t>(uniform(50, 150)), 0.0);
        std::vector<std::pair<int64_t, bool>> answers;
        const int64_t count = uniform(0, 8);
        for (int64_t k = 0; k < count; ++k) {
            const int64_t peak = uniform(0, 160);
            answers.emplace_back(peak, Access::descentRunsFrom(d, peak));
        }
        if (!answers.empty() && uniform(0, 1) == 0) {
            auto& turned = answers[static_cast<size_t>(uniform(0, count - 1))];
            turned.second = !turned.second;
        }
        const bool expected = std::all_of(answers.begin(), answers.end(), [&](const auto& a) {
            return Access::descentRunsFrom(d, a.first) == a.second;
        });
        std::sort(answers.begin(), answers.end(),
                  [](const auto& a, const auto& b) { return std::pair(a.second, a.first) < std::pair(b.second, b.first); });
        ASSERT_EQ(Access::sameDescentAnswers(d, answers), expected) << "trial " << trial;
        agreeing += expected ? 1 : 0;
    }
    // Both outcomes were met often.
    EXPECT_GT(agreeing, 400);
    EXPECT_LT(agreeing, 1600);
}

TEST(AppleWatchDetectorSquatPass, ProposesAStrongVerticalRepetitionNoCandidateExplains) {
    SquatSet s = threeReps();
    s.d.candidates.pop_back();  // 500 unexplained now
    s.d.peaks.pop_back();
    s.d.smoothedRoll[520] = 0.2;
    s.d.smoothedRoll[560] = -0.1;
    s.d.velMag[530] = 0.05;
    s.d.smoothedVA[540] = -0.3;
    Access::squatVerticalPass(s.d, true);
    ASSERT_EQ(s.candidateTroughs(), (Ints{100, 300, 510}));
    const RepCandidate& c = s.d.candidates[2];
    EXPECT_DOUBLE_EQ(c.descentAmp, 0.3);
    EXPECT_DOUBLE_EQ(c.ascentAmp, 0.3);
    EXPECT_EQ(c.descentVel, 0.05);
    EXPECT_EQ(c.ascentVel, 0.05);
    EXPECT_EQ(c.minSVA, -0.3);
    EXPECT_EQ(c.prevPeakIdx, 360);
    EXPECT_EQ(c.peakIdx, 580);
    EXPECT_EQ(c.topIdx, 580);
    EXPECT_EQ(c.descentStart, 490);
    EXPECT_TRUE(c.rescued && c.proposed);
    EXPECT_FALSE(c.isSlow || c.gapFill || c.inserted || c.noAscent);
    EXPECT_EQ(s.d.squatProposed, (Ints{510}));
    EXPECT_EQ(s.d.repCount, 3);
}

TEST(AppleWatchDetectorSquatPass, ProposalsKeepClearOfCandidatesAndNeedStrength) {
    // Two unmatched repetitions 20 apart: the second is within the window of the first's
    // proposal. A weak one (disp below half the 75th percentile of the matched tops) is not
    // proposed.
    SquatSet s = threeReps();
    s.bottom(700);
    s.top(710);
    s.bottom(720);
    s.top(790);
    s.bottom(850);
    s.top(880, 0.2);
    Access::squatVerticalPass(s.d, true);
    EXPECT_EQ(s.d.squatProposed, (Ints{700}));
    EXPECT_EQ(s.candidateTroughs(), (Ints{100, 300, 500, 700}));

    // With one matched candidate a proposal needs a roll trough near its bottom.
    for (bool troughNear : {true, false}) {
        SquatSet one;
        one.troughs({100, 500});
        if (troughNear) one.troughs({305});
        one.candidate(100, 160);
        one.rep(110);
        one.rep(310);
        Access::squatVerticalPass(one.d, true);
        EXPECT_EQ(one.d.squatProposed.size(), troughNear ? 1u : 0u);
    }
}

TEST(AppleWatchDetectorSquatPass, DropBetweenRepsRemovesACandidateInsideOneMovement) {
    // Candidate 200 has no vertical phase of its own and sits between the top at 180 and the
    // next bottom at 310.
    SquatSet s = threeReps();
    s.troughs({200});
    s.candidate(200, 215);
    Access::squatVerticalPass(s.d, true);
    EXPECT_EQ(s.candidateTroughs(), (Ints{100, 300, 500}));
    ASSERT_EQ(s.d.squatDiscarded.size(), 1u);
    EXPECT_EQ(s.d.squatDiscarded[0].sample, 200);
    EXPECT_EQ(s.d.squatDiscarded[0].reason, "between_reps");

    // Only two valid bottoms: nothing is dropped (and repCount is left alone).
    SquatSet two;
    two.troughs({100, 200, 300});
    two.candidate(100, 160);
    two.candidate(200, 215);
    two.candidate(300, 360);
    two.rep(110);
    two.rep(310);
    two.d.candidates[0].topIdx = 180;
    two.d.candidates[2].topIdx = 380;
    two.d.repCount = 9;
    Access::dropBetweenReps(two.d);
    EXPECT_EQ(two.d.candidates.size(), 3u);
    EXPECT_EQ(two.d.repCount, 9);

    // Its own bottom within 30 samples before its trough keeps it.
    SquatSet own = threeReps();
    own.troughs({200});
    own.candidate(200, 215);
    own.bottom(172, 0.5, -0.3, 0.1);
    own.d.vertical.eventInfo[172].disp = 0.01;  // valid, but not strong: makes no pair
    Access::squatVerticalPass(own.d, true);
    EXPECT_EQ(own.candidateTroughs(), (Ints{100, 200, 300, 500}));
}
