#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "AppleWatchDetectorTestAccess.hpp"

using namespace orvex;
using Access = AppleWatchDetectorTestAccess;

namespace {

RepCandidate cand(int64_t trough, double amp = 0.4, double vel = 0.05, double minSVA = -0.2,
                  int64_t prevPeak = -1, int64_t peak = -1) {
    RepCandidate c;
    c.troughIdx = trough;
    c.descentAmp = amp;
    c.ascentAmp = amp;
    c.descentVel = vel;
    c.ascentVel = vel;
    c.minSVA = minSVA;
    c.prevPeakIdx = prevPeak;
    c.peakIdx = peak < 0 ? trough + 40 : peak;
    return c;
}

std::vector<RepCandidate> cands(std::initializer_list<int64_t> troughs) {
    std::vector<RepCandidate> out;
    for (int64_t t : troughs) out.push_back(cand(t));
    return out;
}

std::vector<int64_t> troughsOf(const std::vector<RepCandidate>& list) {
    std::vector<int64_t> out;
    for (const auto& c : list) out.push_back(c.troughIdx);
    return out;
}

using Ints = std::vector<int64_t>;

}  // namespace

TEST(AppleWatchDetectorPasses, IsOnCadence) {
    const Ints starts{100, 300};
    EXPECT_TRUE(isOnCadence(500, starts, 4.0, 0.25));   // after the last start, gap 4.0 s
    EXPECT_FALSE(isOnCadence(450, starts, 4.0, 0.25));  // gap 3.0 s: exactly 0.25 off
    EXPECT_TRUE(isOnCadence(0, starts, 4.0, 0.25));     // virtual start at -200
    EXPECT_FALSE(isOnCadence(100, starts, 4.0, 0.25));  // on a start
    EXPECT_FALSE(isOnCadence(700, starts, 4.0, 0.25));  // beyond last + 300
    EXPECT_TRUE(isOnCadence(500, Ints{100, 600}, 4.0, 0.25));  // two periods
    EXPECT_FALSE(isOnCadence(500, Ints{}, 4.0, 0.25));
    EXPECT_EQ(indicesBelow(Ints{5, 50, 2, 70, 9}, 10), (Ints{5, 2, 9}));
    EXPECT_TRUE(indicesBelow(Ints{}, 10).empty());
}

TEST(AppleWatchDetectorPasses, RescueCadenceGapsFillsMissingBeatsAndTheOneAfterTheLast) {
    AppleWatchDetector d;
    d.candidates = cands({300, 100, 500, 200});  // intervals 2, 2, 4 s: one beat = 100 samples
    d.rejected = cands({30, 400, 250, 610});
    Access::rescueCadenceGaps(d);
    EXPECT_EQ(troughsOf(d.candidates), (Ints{100, 200, 300, 400, 500, 610}));
    EXPECT_TRUE(d.candidates[3].rescued);
    EXPECT_TRUE(d.candidates[5].rescued);
    EXPECT_FALSE(d.candidates[0].rescued);
    EXPECT_EQ(troughsOf(d.rejected), (Ints{30, 250}));  // never before the first
    EXPECT_EQ(d.repCount, 6);

    // One beat before the first: rescued only when the swing leaves a wrist at rest for the
    // 30 samples before its trough.
    for (const int64_t movingUntil : {0, 65, 66}) {
        AppleWatchDetector first;
        first.rawRot.assign(700, {0.0, 0.0, 0.0});
        for (int64_t k = 0; k < movingUntil; ++k) first.rawRot[static_cast<size_t>(k)] = {0.5, 0.0, 0.0};
        first.candidates = cands({300, 200, 400});
        first.rejected = cands({95});
        Access::rescueCadenceGaps(first);
        const bool rested = movingUntil <= 65;
        EXPECT_EQ(troughsOf(first.candidates), rested ? (Ints{95, 200, 300, 400}) : (Ints{200, 300, 400}))
            << movingUntil;
        EXPECT_EQ(first.rejected.empty(), rested);
    }

    // A rescued beat is a beat: the one after it is looked for in turn.
    AppleWatchDetector chain;
    chain.candidates = cands({100, 200, 300});
    chain.rejected = cands({500, 400, 720});
    Access::rescueCadenceGaps(chain);
    EXPECT_EQ(troughsOf(chain.candidates), (Ints{100, 200, 300, 400, 500}));
    EXPECT_EQ(troughsOf(chain.rejected), (Ints{720}));

    AppleWatchDetector two;
    two.candidates = cands({100, 200});
    two.rejected = cands({300});
    Access::rescueCadenceGaps(two);
    EXPECT_EQ(two.candidates.size(), 2u);
}

TEST(AppleWatchDetectorPasses, RescueSlowSet) {
    // No accepted candidates, three rejected swings 5 s apart: all come back as slow.
    AppleWatchDetector d;
    d.repCount = 99;
    d.rejected = {cand(600, 0.03, 0.003), cand(100, 0.03, 0.003), cand(350, 0.03, 0.003)};
    Access::rescueSlowSet(d);
    EXPECT_EQ(troughsOf(d.candidates), (Ints{100, 350, 600}));
    for (const auto& c : d.candidates) EXPECT_TRUE(c.rescued && c.isSlow);
    EXPECT_TRUE(d.rejected.empty());
    EXPECT_EQ(d.repCount, 3);

    struct Case {
        std::vector<RepCandidate> candidates, rejected;
        const char* why;
    };
    const Case unchanged[] = {
        {cands({0, 100, 200}), cands({1000, 1250, 1500}), "accepted ones evenly spread"},
        {{}, cands({100, 350}), "fewer than 3 rejected"},
        {{}, cands({100, 300, 500}), "median 4.0 s is not above 4"},
        {{}, cands({100, 150, 700}), "interval 1 s below half the median 6 s"},
        {{}, {cand(100), cand(350, 0.029), cand(600)}, "a swing below 0.03"},
        {{}, {cand(100), cand(350, 0.4, 0.0029), cand(600)}, "a swing slower than 0.003"},
    };
    for (const Case& c : unchanged) {
        AppleWatchDetector e;
        e.candidates = c.candidates;
        e.rejected = c.rejected;
        Access::rescueSlowSet(e);
        EXPECT_EQ(e.candidates, c.candidates) << c.why;
        EXPECT_EQ(e.rejected, c.rejected) << c.why;
    }
    // Evenly spread accepted ones with rejected swings between them at a steady rhythm are
    // only the pulls that passed the candidate test: the rejected ones come back.
    AppleWatchDetector interleaved;
    interleaved.candidates = cands({100, 560, 1020, 1250});
    interleaved.rejected = cands({330, 790});
    Access::rescueSlowSet(interleaved);
    EXPECT_EQ(troughsOf(interleaved.candidates), (Ints{100, 330, 560, 790, 1020, 1250}));
    EXPECT_TRUE(interleaved.rejected.empty());
    // A rejected swing off the rhythm keeps the stop.
    AppleWatchDetector offBeat;
    offBeat.candidates = cands({100, 560, 1020, 1250});
    offBeat.rejected = cands({150, 790});
    Access::rescueSlowSet(offBeat);
    EXPECT_EQ(offBeat.candidates.size(), 4u);
    // Three swings make a rhythm, accepted or rejected: two accepted pulls and a rejected one
    // between them, 4.6 s apart.
    AppleWatchDetector few;
    few.candidates = cands({100, 560});
    few.rejected = cands({330});
    Access::rescueSlowSet(few);
    EXPECT_EQ(troughsOf(few.candidates), (Ints{100, 330, 560}));
    EXPECT_TRUE(few.candidates[1].isSlow && few.candidates[1].rescued);

    // Uneven accepted ones do not stop it.
    AppleWatchDetector uneven;
    uneven.candidates = cands({0, 100, 400});
    uneven.rejected = cands({1000, 1250, 1500});
    Access::rescueSlowSet(uneven);
    EXPECT_EQ(uneven.candidates.size(), 6u);
}

TEST(AppleWatchDetectorPasses, RescueLongGapsOnlyInsideAGap) {
    AppleWatchDetector d;
    d.candidates = cands({100, 200, 300, 500});  // median 2 s, gap of 4 s from 300 to 500
    RepCandidate lopsided = cand(450);
    lopsided.descentAmp = 0.06;
    lopsided.ascentAmp = 0.13;
    d.rejected = {cand(420, 0.1, 0.006), cand(400, 0.06, 0.01), cand(50), cand(600),
                  cand(250), lopsided, cand(430, 0.1, 0.0059), cand(440, 0.059)};
    Access::rescueLongGaps(d);
    EXPECT_EQ(troughsOf(d.candidates), (Ints{100, 200, 300, 400, 420, 500}));
    EXPECT_TRUE(d.candidates[3].gapFill && d.candidates[3].rescued);
    EXPECT_TRUE(d.candidates[4].gapFill);
    EXPECT_FALSE(d.candidates[5].gapFill);
    EXPECT_EQ(troughsOf(d.rejected), (Ints{50, 600, 250, 450, 430, 440}));
    EXPECT_EQ(d.repCount, 6);
}

TEST(AppleWatchDetectorPasses, DropWeakTrailingRep) {
    struct Case {
        RepCandidate last;
        bool dropped;
    };
    const Case cases[] = {
        {cand(400, 0.13, 0.05), false},
        {cand(400, 0.11, 0.05), true},     // amplitude below 0.3 × median
        {cand(400, 0.4, 0.014), true},     // speed below 0.3 × median
        {cand(345, 0.27, 0.05), true},     // early (0.45 of a period) and 0.675 of the size
        {cand(345, 0.29, 0.05), false},    // 0.725 of the size
        {cand(355, 0.19, 0.05), true},     // 0.55 of a period and 0.475 of the size
        {cand(355, 0.21, 0.05), false},
    };
    for (const Case& c : cases) {
        AppleWatchDetector d;
        d.candidates = {c.last, cand(200), cand(0), cand(100), cand(300)};
        Access::dropWeakTrailingRep(d);
        EXPECT_EQ(d.candidates.size(), c.dropped ? 4u : 5u) << c.last.troughIdx << " " << c.last.descentAmp;
        EXPECT_EQ(d.candidates[0].troughIdx, 0);  // sorted either way
        EXPECT_TRUE(d.rejected.empty());
        if (c.dropped) {
            EXPECT_EQ(d.repCount, 4);
        }
    }
    AppleWatchDetector three;
    three.candidates = {cand(0), cand(100), cand(200, 0.01)};
    Access::dropWeakTrailingRep(three);
    EXPECT_EQ(three.candidates.size(), 3u);
}

TEST(AppleWatchDetectorPasses, RescueSlowCadenceRepeatsUntilNothingFits) {
    AppleWatchDetector d;
    d.candidates = cands({100, 350, 600});  // smallest interval 5 s
    // 1100 fits only once 850 is in; a weak swing on the cadence stays out.
    d.rejected = {cand(1100, 0.03, 0.003), cand(850), cand(1350, 0.029), cand(700)};
    Access::rescueSlowCadence(d);
    EXPECT_EQ(troughsOf(d.candidates), (Ints{100, 350, 600, 850, 1100}));
    EXPECT_TRUE(d.candidates[3].rescued && d.candidates[4].rescued);
    EXPECT_FALSE(d.candidates[3].isSlow);
    EXPECT_EQ(troughsOf(d.rejected), (Ints{1350, 700}));
    EXPECT_EQ(d.repCount, 5);

    AppleWatchDetector fast;
    fast.candidates = cands({100, 300, 500});  // 4 s is not slow enough
    fast.rejected = cands({700});
    Access::rescueSlowCadence(fast);
    EXPECT_EQ(fast.candidates.size(), 3u);
}

TEST(AppleWatchDetectorPasses, RescueOnePeriod) {
    // Period 200 samples (4 s), tolerance 110.
    auto clear = [](int64_t t) { return cand(t, 0.3, 0.01, -0.05); };
    AppleWatchDetector d;
    d.candidates = cands({400, 200, 600});
    RepCandidate shallow = clear(790);
    shallow.minSVA = -0.039;
    d.rejected = {clear(50), clear(795), clear(1000), cand(800, 0.24, 0.01, -0.05), shallow,
                  cand(805, 0.3, 0.0029, -0.05), clear(310)};
    Access::rescueOnePeriod(d);
    EXPECT_EQ(troughsOf(d.candidates), (Ints{50, 200, 310, 400, 600, 795}));
    EXPECT_TRUE(d.candidates[0].rescued && d.candidates[0].isSlow);
    EXPECT_EQ(troughsOf(d.rejected), (Ints{1000, 800, 790, 805}));
    EXPECT_EQ(d.repCount, 6);

    for (auto base : {std::vector<RepCandidate>{cand(200, 0.29), cand(400, 0.29), cand(600, 0.29)},
                      cands({200, 340, 480})}) {  // too small; too fast (2.8 s)
        AppleWatchDetector e;
        e.candidates = base;
        e.rejected = {clear(50), clear(800)};
        Access::rescueOnePeriod(e);
        EXPECT_EQ(e.candidates.size(), 3u);
    }
}

namespace {

// A detector with `n` samples of identity attitude and no rotation.
AppleWatchDetector stillWrist(int n) {
    AppleWatchDetector d;
    d.rawQuat.assign(static_cast<size_t>(n), {1.0, 0.0, 0.0, 0.0});
    d.rawRot.assign(static_cast<size_t>(n), {0.0, 0.0, 0.0});
    return d;
}

AppleWatchDetector::Quat aboutZ(double angle) {
    return {std::cos(angle / 2), 0.0, 0.0, std::sin(angle / 2)};
}

}  // namespace

TEST(AppleWatchDetectorPasses, DropRotatedRepsByAttitudeOrRotation) {
    AppleWatchDetector d = stillWrist(400);
    d.rawQuat[160] = aboutZ(0.7);  // A turns the wrist 0.7 rad
    d.rawQuat[240] = aboutZ(0.5);  // B only 0.5
    for (int k = 280; k < 320; ++k) d.rawRot[static_cast<size_t>(k)] = {0.0, 0.0, 1.0};  // C: 0.8 rad
    RepCandidate slow = cand(130, 0.4, 0.05, -0.2, 100, 160);
    slow.isSlow = true;
    d.candidates = {cand(130, 0.4, 0.05, -0.2, 100, 160), cand(210, 0.4, 0.05, -0.2, 180, 240),
                    cand(300, 0.4, 0.05, -0.2, 270, 330), slow,
                    cand(130, 0.4, 0.05, -0.2, -1, 160), cand(380, 0.4, 0.05, -0.2, 350, 400)};
    Access::dropRotatedReps(d);
    // Kept: B, the slow one, the one without a previous peak, the one ending past the samples.
    ASSERT_EQ(d.candidates.size(), 4u);
    EXPECT_EQ(d.candidates[0].troughIdx, 210);
    EXPECT_TRUE(d.candidates[1].isSlow);
    EXPECT_EQ(d.candidates[2].prevPeakIdx, -1);
    EXPECT_EQ(d.candidates[3].peakIdx, 400);
    EXPECT_EQ(d.repCount, 4);

    // A rotation of 0.58 rad over the window stays.
    AppleWatchDetector e = stillWrist(400);
    for (int k = 280; k < 309; ++k) e.rawRot[static_cast<size_t>(k)] = {0.0, 1.0, 0.0};
    e.candidates = {cand(300, 0.4, 0.05, -0.2, 270, 330)};
    e.repCount = 1;
    Access::dropRotatedReps(e);
    EXPECT_EQ(e.candidates.size(), 1u);
}

TEST(AppleWatchDetectorPasses, DropRotatedRepsMeasuresEarlyRepsFromTheMirroredTrough) {
    // Previous peak at 5 (within the first 30 samples): the window starts at 2 × 50 - 70 = 30.
    AppleWatchDetector d = stillWrist(100);
    for (int k = 0; k < 30; ++k) d.rawQuat[static_cast<size_t>(k)] = aboutZ(1.0);
    d.candidates = {cand(50, 0.4, 0.05, -0.2, 5, 70)};
    Access::dropRotatedReps(d);
    EXPECT_EQ(d.candidates.size(), 1u);
    d.rawQuat[30] = aboutZ(1.0);
    Access::dropRotatedReps(d);
    EXPECT_TRUE(d.candidates.empty());
}

TEST(AppleWatchDetectorPasses, DropRotatedRepsOnGravityRows) {
    // Rows (1, gravity) without quaternions: opposite gravity gives |1 - 1| = 0, angle pi.
    AppleWatchDetector d = stillWrist(300);
    for (int k = 0; k < 300; ++k) d.rawQuat[static_cast<size_t>(k)] = {1.0, 0.0, 0.0, -1.0};
    d.candidates = {cand(130, 0.4, 0.05, -0.2, 100, 160), cand(230, 0.4, 0.05, -0.2, 200, 260)};
    d.rawQuat[260] = {1.0, 0.0, 0.0, 1.0};
    Access::dropRotatedReps(d);
    EXPECT_EQ(troughsOf(d.candidates), (Ints{130}));
}

TEST(AppleWatchDetectorPasses, PruneClosePairs) {
    struct Case {
        std::vector<RepCandidate> list;
        Ints kept;
    };
    const Case cases[] = {
        {{cand(100, 0.15), cand(150, 0.4)}, {150}},                  // a much smaller
        {{cand(100, 0.4), cand(150, 0.15)}, {100}},                  // b much smaller
        {{cand(100, 0.4, 0.02), cand(150, 0.3, 0.05)}, {150}},       // alike, a much slower
        {{cand(100, 0.4, 0.05), cand(150, 0.3, 0.024)}, {100}},      // alike, b much slower
        {{cand(100, 0.4, 0.02), cand(150, 0.2, 0.05)}, {100, 150}},  // neither
        {{cand(100, 0.1), cand(200, 0.4)}, {100, 200}},              // 2 s apart
        {{cand(100, 0.0), cand(150, 0.4)}, {100, 150}},              // no amplitude
        {{cand(100, 0.1), cand(150, 1.0), cand(200, 0.1)}, {150}},
        {{cand(100, 1.0), cand(150, 0.1), cand(200, 0.03)}, {100, 200}},  // 150 is out already
        // A swing that begins with the recording (the set-start pass drops it) removes none
        // of its neighbours.
        {{cand(0, 0.7), cand(57, 0.25)}, {0, 57}},
    };
    for (const Case& c : cases) {
        AppleWatchDetector d;
        d.candidates = c.list;
        Access::pruneClosePairs(d);
        EXPECT_EQ(troughsOf(d.candidates), c.kept) << c.list.size() << " " << c.list[0].descentAmp;
    }
    // A goal that needs every candidate keeps them.
    auto five = [] {
        std::vector<RepCandidate> l{cand(100, 0.1), cand(150, 0.4)};
        for (int k = 0; k < 3; ++k) l.push_back(cand(400 + 200 * k));
        return l;
    };
    AppleWatchDetector goal5("squat", 5);
    goal5.candidates = five();
    Access::pruneClosePairs(goal5);
    EXPECT_EQ(goal5.candidates.size(), 5u);
    AppleWatchDetector goal5of6("squat", 5);
    goal5of6.candidates = five();
    goal5of6.candidates.push_back(cand(1200));
    Access::pruneClosePairs(goal5of6);
    EXPECT_EQ(goal5of6.candidates.size(), 5u);
    EXPECT_EQ(goal5of6.repCount, 5);
}

TEST(AppleWatchDetectorPasses, DropSetStartReps) {
    AppleWatchDetector d;
    d.candidates = {cand(9, 0.09), cand(0, 0.5), cand(5, 0.12), cand(10, 0.05), cand(3, 0.1)};
    d.repCount = 5;
    Access::dropSetStartReps(d);
    EXPECT_EQ(troughsOf(d.candidates), (Ints{5, 10, 3}));
    EXPECT_EQ(d.repCount, 3);
    d.repCount = 42;
    Access::dropSetStartReps(d);
    EXPECT_EQ(d.repCount, 42);  // unchanged count, untouched
}

TEST(AppleWatchDetectorFlush, WaitingDeadliftSkipsTheRescues) {
    auto setUp = [](AppleWatchDetector& d) {
        d.candidates = cands({100, 200, 300, 500});
        d.rejected = cands({400});  // a cadence gap fill
        d.repCount = 4;
        d.smoothedPitch.assign(10, 0.0);
        d.rawRot.assign(10, {0.0, 0.0, 0.0});
    };
    PendingDeadliftEntry waiting;
    waiting.candidate = cand(600);
    waiting.refIdx = 5;

    AppleWatchDetector provisional("deadlift");
    setUp(provisional);
    provisional.pendingDeadlift = {waiting};
    EXPECT_EQ(provisional.flush(false), 4);
    EXPECT_EQ(provisional.rejected.size(), 1u);
    EXPECT_EQ(provisional.pendingDeadlift.size(), 1u);

    // Final: the entry is settled (dropped: no standing, no goal), then the rescues run.
    AppleWatchDetector final("deadlift");
    setUp(final);
    final.pendingDeadlift = {waiting};
    EXPECT_EQ(final.flush(true), 5);
    EXPECT_TRUE(final.pendingDeadlift.empty());
    EXPECT_TRUE(final.rejected.empty());
    EXPECT_EQ(troughsOf(final.candidates), (Ints{100, 200, 300, 400, 500}));
}

TEST(AppleWatchDetectorFlush, TailDrainConfirmsTheLastPeak) {
    // The roll is still up when the set ends: only the smoother's tail shows it coming down.
    AppleWatchDetector d;
    std::vector<int64_t> calls;
    d.onRepDetected = [&](int64_t n) { calls.push_back(n); };
    for (int i = 0; i < 150; ++i) {
        const double roll = i < 60 ? 0.0 : (i < 100 ? -0.3 : 0.3);
        const double va = (i >= 70 && i < 85) ? -0.4 : ((i >= 85 && i < 100) ? 0.4 : 0.0);
        feed(d, {.accelZ = -va, .roll = roll});
    }
    EXPECT_TRUE(d.candidates.empty());
    EXPECT_EQ(d.smoothedRoll.size(), 145u);
    EXPECT_EQ(d.flush(true), 1);
    EXPECT_EQ(d.smoothedRoll.size(), 150u);
    EXPECT_EQ(d.smoothedCount, 150);
    EXPECT_EQ(d.smoothedVA.size(), 145u);  // only the roll smoother is drained
    ASSERT_EQ(d.candidates.size(), 1u);
    EXPECT_EQ(d.candidates[0].troughIdx, 65);
    EXPECT_EQ(calls, (std::vector<int64_t>{1}));
    EXPECT_EQ(d.repCount, 1);
}
