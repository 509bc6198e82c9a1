/*
 * Drives the detector from hand-filled buffers to check how a peak becomes a rep candidate and how
 * a deadlift candidate is confirmed later. Signals provides flat signals, and its swing and peak
 * helpers add extrema and call the peak handler directly. Other candidates end in the accepted or
 * rejected list at once, while deadlift ones wait in pendingDeadlift until a later peak or a
 * resolution moves them out. The resolution tests write those entries themselves and choose where
 * the pitch buffer ends, because the rules depend on how far the last sample lies from an entry's
 * reference.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "AppleWatchDetectorTestAccess.hpp"

using namespace orvex;
using Access = AppleWatchDetectorTestAccess;

namespace {

// A detector whose signal buffers are set by hand: `n` samples of flat signals.
struct Signals {
    // The n samples bound the indices a test may use: swing writes to the buffers at t + 1 and p -
    // 1 without checking.
    explicit Signals(std::optional<std::string> type = std::nullopt, int n = 600,
                     std::optional<RepGoal> goal = std::nullopt)
        : d(std::move(type), std::nullopt, goal) {
        d.velMag.assign(static_cast<size_t>(n), 0.0);
        d.smoothedVA.assign(static_cast<size_t>(n), 0.0);
        d.smoothedPitch.assign(static_cast<size_t>(n), 0.0);
        d.rawRot.assign(static_cast<size_t>(n), {0.0, 0.0, 0.0});
    }
    // A swing: trough at t (value 0), peak at p, vertical speed and dip inside it.
    std::optional<RepCandidate> swing(int64_t t, int64_t p, double amp, double vel, double va) {
        // With the trough at 0 the peak value is also the rise, so amp can be compared directly
        // with the amplitude limits.
        d.troughs.push_back({t, 0.0});
        d.velMag[static_cast<size_t>(t + 1)] = vel;
        d.smoothedVA[static_cast<size_t>(p - 1)] = va;
        return peak(p, amp);
    }
    // The new peak is listed before the handler runs, so the previous peak is the entry before the
    // last.
    std::optional<RepCandidate> peak(int64_t p, double value) {
        d.peaks.push_back({p, value});
        return Access::onPeak(d, p, value);
    }
    AppleWatchDetector d;
};

}  // namespace

TEST(AppleWatchDetectorCandidateTest, Thresholds) {
    // A swing that is too small leaves no record at all, while one that fails on speed or dip is
    // kept in the rejected list.
    enum Outcome { nothing, rejected, accepted };
    struct Case {
        double amp, vel, va;
        int64_t trough, peak;  // previous peak at 0
        Outcome outcome;
        bool slow;
    };
    // The rows sit on both sides of each limit: a rise of 0.03, a speed of 0.003 and a dip of
    // -0.08 just pass. A slow swing needs a dip of only -0.02. The last row has the rise for it
    // but a span of 199, so it passes by the ordinary dip limit and is not marked slow.
    const Case cases[] = {
        {0.029, 0.01, -0.1, 50, 100, nothing, false},
        {0.03, 0.003, -0.08, 50, 100, accepted, false},
        {0.03, 0.0029, -0.1, 50, 100, rejected, false},
        {0.03, 0.01, -0.0799, 50, 100, rejected, false},
        // Slow: 0.25 or more over more than 199 samples from the previous peak.
        {0.25, 0.01, -0.02, 150, 200, accepted, true},
        {0.25, 0.01, -0.019, 150, 200, rejected, false},
        {0.25, 0.01, -0.02, 150, 199, rejected, false},
        {0.24, 0.01, -0.02, 150, 200, rejected, false},
        {0.25, 0.01, -0.08, 150, 199, accepted, false},
    };
    for (const Case& c : cases) {
        Signals s;
        s.d.peaks.push_back({0, 0.4});
        auto result = s.swing(c.trough, c.peak, c.amp, c.vel, c.va);
        const std::string label = std::to_string(c.amp) + " " + std::to_string(c.vel) + " " +
                                  std::to_string(c.va) + " " + std::to_string(c.peak);
        EXPECT_EQ(result.has_value(), c.outcome == accepted) << label;
        EXPECT_EQ(s.d.candidates.size(), c.outcome == accepted ? 1u : 0u) << label;
        EXPECT_EQ(s.d.rejected.size(), c.outcome == rejected ? 1u : 0u) << label;
        const RepCandidate* made = c.outcome == accepted   ? &s.d.candidates[0]
                                   : c.outcome == rejected ? &s.d.rejected[0]
                                                           : nullptr;
        if (!made) continue;
        EXPECT_EQ(made->troughIdx, c.trough);
        EXPECT_EQ(made->peakIdx, c.peak);
        EXPECT_EQ(made->prevPeakIdx, 0);
        // Both amplitudes are the rise from trough to peak. The fall from the previous peak would
        // be 0.4 in every row, and it is not what is stored.
        EXPECT_EQ(made->descentAmp, c.amp);
        EXPECT_EQ(made->ascentAmp, c.amp);
        EXPECT_EQ(made->descentVel, c.vel);
        EXPECT_EQ(made->ascentVel, c.vel);
        EXPECT_EQ(made->minSVA, c.va);
        EXPECT_EQ(made->isSlow, c.slow) << label;
        EXPECT_FALSE(made->rescued);
    }
}

TEST(AppleWatchDetectorCandidateTest, WithoutAPreviousPeakTheSpanIsTwiceTheAscent) {
    // The dip of -0.03 passes the slow limit but not the ordinary one, so the span decides: 2 ×
    // (200 - 100) = 200 is above 199, and 2 × (200 - 101) = 198 is not.
    Signals s;
    ASSERT_TRUE(s.swing(100, 200, 0.3, 0.01, -0.03).has_value());  // span 200: slow
    EXPECT_TRUE(s.d.candidates[0].isSlow);
    // -1 stands for no previous peak, since 0 is a valid index.
    EXPECT_EQ(s.d.candidates[0].prevPeakIdx, -1);
    Signals t;
    EXPECT_FALSE(t.swing(101, 200, 0.3, 0.01, -0.03).has_value());  // span 198
    EXPECT_EQ(t.d.rejected.size(), 1u);
}

TEST(AppleWatchDetectorCandidateTest, TroughIsTheLowestSinceThePreviousPeakTheEarlierOfEqualOnes) {
    Signals s;
    s.d.peaks.push_back({100, 0.4});
    // Strictly between the peaks lie 120, 140 and 160. The last two tie at -0.5 and 140 wins,
    // which gives a rise of 0.0 - (-0.5) = 0.5.
    s.d.troughs = {{100, -1.0}, {120, -0.2}, {140, -0.5}, {160, -0.5}, {200, -2.0}};
    s.d.velMag[150] = 0.01;
    s.d.smoothedVA[190] = -0.1;
    auto c = s.peak(200, 0.0);  // troughs at the peaks themselves do not count
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->troughIdx, 140);
    EXPECT_DOUBLE_EQ(c->descentAmp, 0.5);
}

TEST(AppleWatchDetectorCandidateTest, PeakWithoutTroughRecordsNothing) {
    Signals s;
    s.d.troughs.push_back({50, 0.0});
    s.d.peaks.push_back({60, 0.3});
    EXPECT_FALSE(s.peak(120, 0.5).has_value());  // trough 50 is before the previous peak
    EXPECT_TRUE(s.d.rejected.empty());
    EXPECT_TRUE(s.d.candidates.empty());
}

TEST(AppleWatchDetectorCandidateTest, RangesAreClippedToTheirLists) {
    Signals s("squat", 50);
    s.d.velMag[49] = 0.7;
    s.d.smoothedVA[0] = -0.4;
    // The end 80 is cut to the last index 49 and still finds 0.7. A start at 50 and a reversed
    // range are both empty and give 0.0.
    EXPECT_EQ(Access::maxVelMag(s.d, 40, 80), 0.7);
    EXPECT_EQ(Access::maxVelMag(s.d, 50, 80), 0.0);
    EXPECT_EQ(Access::maxVelMag(s.d, 10, 5), 0.0);
    // The negative start is cut to 0, where the dip is; starting at 1 misses it and leaves the
    // flat 0.0.
    EXPECT_EQ(Access::minSmoothedVA(s.d, -20, 3), -0.4);
    EXPECT_EQ(Access::minSmoothedVA(s.d, 1, 49), 0.0);
}

TEST(AppleWatchDetectorCandidateTest, AcceptanceAnnouncesRepCountAtOnce) {
    Signals s;
    std::vector<int64_t> calls;
    s.d.onRepDetected = [&](int64_t n) { calls.push_back(n); };
    for (int k = 0; k < 3; ++k) {
        // No samples are fed here, so the running total is set by hand before each peak; it is the
        // value stored in emitSample.
        s.d.nTotalSamples = 150 * k + 105;
        ASSERT_TRUE(s.swing(150 * k + 40, 150 * k + 100, 0.3, 0.01, -0.1).has_value());
    }
    EXPECT_EQ(calls, (std::vector<int64_t>{1, 2, 3}));
    EXPECT_EQ(s.d.repCount, 3);
    EXPECT_EQ(s.d.displayCount, 3);
    // Keys are trough indices and values the sample totals at acceptance: the second swing has its
    // trough at 150 + 40 = 190 and is announced at 150 + 105 = 255.
    EXPECT_EQ(s.d.emitSample, (std::map<int64_t, int64_t>{{40, 105}, {190, 255}, {340, 405}}));
}

// Deadlift confirmation.

TEST(AppleWatchDetectorDeadlift, CandidateIsParkedWithItsPitchReference) {
    Signals s("deadlift");
    // A ramp of 0.001 per sample shows which index was read: 0.06 is the trough at 60 and 0.1 the
    // peak at 100.
    for (size_t i = 0; i < s.d.smoothedPitch.size(); ++i) s.d.smoothedPitch[i] = 0.001 * static_cast<double>(i);
    s.d.smoothedPitch[95] = 0.5;  // the highest within the 10 samples before the peak
    EXPECT_FALSE(s.swing(60, 100, 0.3, 0.01, -0.1).has_value());
    EXPECT_TRUE(s.d.candidates.empty());
    EXPECT_EQ(s.d.repCount, 0);
    ASSERT_EQ(s.d.pendingDeadlift.size(), 1u);
    const PendingDeadliftEntry& e = s.d.pendingDeadlift[0];
    EXPECT_EQ(e.refIdx, 100);
    EXPECT_EQ(e.pitchMaxBefore, 0.5);
    EXPECT_DOUBLE_EQ(e.pitchAtTrough, 0.06);
    EXPECT_DOUBLE_EQ(e.pitchAtPeak, 0.1);
    // The search for the lowest pitch starts at the reference index but with the earlier maximum
    // 0.5, not the 0.1 at the peak, so a later sample below 0.5 already counts as a new minimum.
    EXPECT_EQ(e.minPitchIdx, 100);
    EXPECT_EQ(e.minPitch, 0.5);
    EXPECT_FALSE(e.standIdx.has_value());
    EXPECT_EQ(e.stillCount, 0);
    EXPECT_EQ(e.candidate.troughIdx, 60);
}

TEST(AppleWatchDetectorDeadlift, NextPeakConfirmsTheEntriesBeforeIt) {
    Signals s("deadlift");
    std::vector<int64_t> calls;
    s.d.onRepDetected = [&](int64_t n) { calls.push_back(n); };
    s.swing(60, 100, 0.3, 0.01, -0.1);
    ASSERT_EQ(s.d.pendingDeadlift.size(), 1u);
    // A peak without a swing still confirms the earlier entry.
    s.d.troughs.push_back({150, 0.29});
    // The rise is 0.3 - 0.29 = 0.01, under the 0.03 limit, so this peak makes no candidate of its
    // own; the single one below is the parked swing.
    s.peak(200, 0.3);
    EXPECT_TRUE(s.d.pendingDeadlift.empty());
    ASSERT_EQ(s.d.candidates.size(), 1u);
    EXPECT_EQ(s.d.candidates[0].troughIdx, 60);
    EXPECT_EQ(calls, (std::vector<int64_t>{1}));
}

TEST(AppleWatchDetectorDeadlift, AfterALongPauseTheReferenceIsOneSpacingAfterThePreviousPeak) {
    Signals s("deadlift");
    // Three peaks 100 apart give the spacing that the pause is measured against.
    s.d.peaks = {{0, 0.3}, {100, 0.3}, {200, 0.3}};
    s.d.troughs.push_back({300, 0.0});
    s.d.velMag[310] = 0.01;
    s.d.smoothedVA[320] = -0.1;
    s.peak(450, 0.3);  // 250 after the previous peak, spacing 100
    ASSERT_EQ(s.d.pendingDeadlift.size(), 1u);
    // The gap of 250 exceeds 150, so the reference is 200 + 100 = 300 instead of the peak's own
    // 450.
    EXPECT_EQ(s.d.pendingDeadlift[0].refIdx, 300);

    Signals near("deadlift");
    near.d.peaks = {{0, 0.3}, {100, 0.3}, {200, 0.3}};
    near.d.troughs.push_back({260, 0.0});
    near.d.velMag[270] = 0.01;
    near.d.smoothedVA[280] = -0.1;
    near.peak(350, 0.3);  // 150: not above 3 × 100 / 2
    ASSERT_EQ(near.d.pendingDeadlift.size(), 1u);
    // A gap of exactly 150 does not pass the limit, and the peak itself stays the reference.
    EXPECT_EQ(near.d.pendingDeadlift[0].refIdx, 350);
}

TEST(AppleWatchDetectorDeadlift, AfterTheSetPeaksMakeNoEntries) {
    Signals s("deadlift");
    PendingDeadliftEntry waiting;
    waiting.candidate.troughIdx = 10;
    waiting.refIdx = 596;  // after this peak and recent: only a final resolution settles it
    waiting.standIdx = 580;
    s.d.pendingDeadlift.push_back(waiting);
    // The swing below meets the ordinary limits, so this flag is what keeps it from being parked.
    // The waiting entry is 599 - 596 = 3 samples old, too recent for the regular tests, and is
    // confirmed because it is standing.
    s.d.postSetDetected = true;
    EXPECT_FALSE(s.swing(560, 595, 0.3, 0.01, -0.1).has_value());
    EXPECT_TRUE(s.d.pendingDeadlift.empty());
    ASSERT_EQ(s.d.candidates.size(), 1u);
    EXPECT_EQ(s.d.candidates[0].troughIdx, 10);
}

namespace {

// The pitch fields all start at pitchRef, so the entry shows neither a rise over the swing nor a
// dip. Each test then changes just the field whose rule it examines.
PendingDeadliftEntry entryAt(int64_t refIdx, int64_t trough, double pitchRef = 0.0) {
    PendingDeadliftEntry e;
    e.candidate.troughIdx = trough;
    e.candidate.peakIdx = refIdx;
    e.refIdx = refIdx;
    e.pitchMaxBefore = pitchRef;
    e.pitchAtTrough = pitchRef;
    e.pitchAtPeak = pitchRef;
    e.minPitchIdx = refIdx;
    e.minPitch = pitchRef;
    return e;
}

// A detector whose pitch and rotation buffers end at `last`.
AppleWatchDetector pitchDetector(int64_t last, double cur, double rot,
                                 std::optional<RepGoal> goal = std::nullopt) {
    // The buffers hold last + 1 samples, so last is the index of the newest one. It alone carries
    // cur and rot; the rest are zero.
    AppleWatchDetector d("deadlift", std::nullopt, goal);
    d.smoothedPitch.assign(static_cast<size_t>(last + 1), 0.0);
    d.smoothedPitch.back() = cur;
    d.rawRot.assign(static_cast<size_t>(last + 1), {0.0, 0.0, 0.0});
    d.rawRot.back() = {rot, 0.0, 0.0};
    return d;
}

}  // namespace

TEST(AppleWatchDetectorDeadlift, StandingIsMarkedWhenThePitchHasJustBottomedOut) {
    struct Case {
        double cur;
        double pitchAtTrough;
        bool troughAfter;
        bool standing;
    };
    // The reference pitch 0.2 and cur at most 0.02 below keep the third test off.
    for (const Case& c : {Case{0.19, 0.14, false, true}, Case{0.19, 0.13, false, false},
                          Case{0.19, 0.13, true, true}}) {
        // 106 is 6 samples after the reference, the earliest that is examined. A trough pitch of
        // 0.14 is 0.05 below cur and passes; 0.13 is 0.06 below and passes only with a trough
        // listed after the reference.
        AppleWatchDetector d = pitchDetector(106, c.cur, 0.0);
        PendingDeadliftEntry e = entryAt(100, 80, 0.2);
        e.pitchMaxBefore = 0.2;
        e.minPitch = 0.2;
        e.pitchAtTrough = c.pitchAtTrough;
        e.pitchAtPeak = c.pitchAtTrough;
        d.pendingDeadlift.push_back(e);
        if (c.troughAfter) d.troughs.push_back({101, 0.0});
        EXPECT_TRUE(Access::resolvePendingDeadlifts(d, false, std::nullopt).empty());
        ASSERT_EQ(d.pendingDeadlift.size(), 1u);
        const PendingDeadliftEntry& after = d.pendingDeadlift[0];
        // 0.19 is below the starting minimum of 0.2, so the newest sample becomes the minimum.
        EXPECT_EQ(after.minPitch, c.cur);
        EXPECT_EQ(after.minPitchIdx, 106);
        EXPECT_EQ(after.standIdx.has_value(), c.standing) << c.cur << " " << c.pitchAtTrough;
        // Still samples are counted even in the case where the entry is not standing.
        EXPECT_EQ(after.stillCount, 1);
    }
    // A clear dip from the reference also counts: 0.2 - 0.18 = 0.02.
    AppleWatchDetector d = pitchDetector(106, 0.18, 0.0);
    PendingDeadliftEntry e = entryAt(100, 80, 0.2);
    // 0.18 - 0.1 = 0.08 is too far from the trough pitch and no later trough is listed, which
    // leaves the dip as the reason for standing.
    e.pitchAtTrough = 0.1;
    d.pendingDeadlift.push_back(e);
    Access::resolvePendingDeadlifts(d, false, std::nullopt);
    EXPECT_EQ(d.pendingDeadlift[0].standIdx, 106);
    // Fewer than 6 samples after the reference nothing is examined.
    AppleWatchDetector early = pitchDetector(105, 0.18, 0.0);
    early.pendingDeadlift.push_back(entryAt(100, 80, 0.2));
    Access::resolvePendingDeadlifts(early, false, std::nullopt);
    EXPECT_FALSE(early.pendingDeadlift[0].standIdx.has_value());
    EXPECT_EQ(early.pendingDeadlift[0].stillCount, 0);
}

TEST(AppleWatchDetectorDeadlift, PitchRiseOverTheSwingConfirmsOnceThePitchSettled) {
    for (double rise : {0.04, 0.039}) {
        // A rotation of 5.0 is far from still, and the flat pitch sets no new minimum, so the
        // outcome turns on the rise alone.
        AppleWatchDetector d = pitchDetector(120, 0.0, 5.0);
        PendingDeadliftEntry e = entryAt(100, 80, 0.0);
        e.pitchAtPeak = rise;  // the minimum stays at 100, 20 samples back
        d.pendingDeadlift.push_back(e);
        auto confirmed = Access::resolvePendingDeadlifts(d, false, std::nullopt);
        EXPECT_EQ(confirmed.size(), rise >= 0.04 ? 1u : 0u) << rise;
        EXPECT_EQ(d.candidates.size(), confirmed.size());
        // An unconfirmed entry stays pending and can be tried again at a later sample.
        EXPECT_EQ(d.pendingDeadlift.size(), 1u - confirmed.size());
    }
}

TEST(AppleWatchDetectorDeadlift, StandingAndStillForMoreThan99SamplesConfirms) {
    // 0.3 is the largest rotation tested here that still counts as still; 0.31 below does not.
    AppleWatchDetector d = pitchDetector(200, 0.0, 0.3);
    PendingDeadliftEntry e = entryAt(100, 80, 0.0);
    e.standIdx = 150;
    // This call adds one sample to both entries: 98 becomes 99 and keeps waiting, 99 becomes 100
    // and confirms.
    e.stillCount = 98;
    d.pendingDeadlift = {e, e};
    d.pendingDeadlift[1].stillCount = 99;
    d.pendingDeadlift[1].candidate.troughIdx = 90;
    auto confirmed = Access::resolvePendingDeadlifts(d, false, std::nullopt);
    ASSERT_EQ(confirmed.size(), 1u);
    EXPECT_EQ(confirmed[0].troughIdx, 90);
    ASSERT_EQ(d.pendingDeadlift.size(), 1u);
    EXPECT_EQ(d.pendingDeadlift[0].stillCount, 99);
    // Movement resets the count.
    AppleWatchDetector moving = pitchDetector(200, 0.0, 0.31);
    moving.pendingDeadlift = {e};
    // The entry came in with 98 still samples and loses them all, so stillness has to be unbroken.
    Access::resolvePendingDeadlifts(moving, false, std::nullopt);
    EXPECT_EQ(moving.pendingDeadlift[0].stillCount, 0);
}

TEST(AppleWatchDetectorDeadlift, StillnessThroughThePerSampleStep) {
    AppleWatchDetector d("deadlift");
    PendingDeadliftEntry e = entryAt(0, 0, 0.0);
    e.standIdx = 0;
    d.pendingDeadlift.push_back(e);
    // Examined from sample 6 on; the 100th still sample after that confirms.
    for (int i = 0; i < 105; ++i) feed(d, {});
    // The 105 samples end at index 104, and 6 to 104 makes 99 still ones, one short.
    EXPECT_TRUE(d.candidates.empty());
    feed(d, {});
    EXPECT_EQ(d.candidates.size(), 1u);
    EXPECT_EQ(d.repCount, 1);
    // The entry is stored under its trough index 0 with the number of samples seen, 106, not the
    // last index 105.
    EXPECT_EQ(d.emitSample.at(0), 106);
}

TEST(AppleWatchDetectorDeadlift, ForcedPositionsConfirmWhateverTheirTests) {
    // The buffers end 1 sample after the references, too early for the regular tests, so nothing
    // but the forced list can confirm.
    AppleWatchDetector d = pitchDetector(101, 0.0, 1.0);
    d.pendingDeadlift = {entryAt(100, 10), entryAt(100, 20), entryAt(100, 30)};
    // Positions refer to the pending list as it stands at the call. Taking out entry 0 must not
    // shift what 2 means, or the wrong entry would be confirmed.
    auto confirmed = Access::resolvePendingDeadlifts(d, false, std::vector<int64_t>{0, 2});
    ASSERT_EQ(confirmed.size(), 2u);
    EXPECT_EQ(confirmed[0].troughIdx, 10);
    EXPECT_EQ(confirmed[1].troughIdx, 30);
    ASSERT_EQ(d.pendingDeadlift.size(), 1u);
    EXPECT_EQ(d.pendingDeadlift[0].candidate.troughIdx, 20);
}

TEST(AppleWatchDetectorDeadlift, FinalResolutionConfirmsStandingAndTheMissingLastOne) {
    // Recent entries (fewer than 6 samples back): only the final rules decide.
    AppleWatchDetector d = pitchDetector(500, 0.0, 1.0, RepGoal::fixed(4));
    d.candidates.resize(2);
    d.candidates[0].troughIdx = 100;
    d.candidates[1].troughIdx = 200;
    PendingDeadliftEntry standing = entryAt(498, 300);
    standing.standIdx = 499;
    PendingDeadliftEntry nearAccepted = entryAt(498, 225);  // 25 from 200: dropped
    PendingDeadliftEntry last = entryAt(498, 400);          // 4 - 1 accepted by now: kept
    // The standing entry is accepted first and raises the count from 2 to 3. That is one less than
    // the goal of 4, which lets the last entry through; without it the count would fall short.
    d.pendingDeadlift = {standing, nearAccepted, last};
    auto confirmed = Access::resolvePendingDeadlifts(d, true, std::nullopt);
    ASSERT_EQ(confirmed.size(), 2u);
    EXPECT_EQ(confirmed[0].troughIdx, 300);
    EXPECT_EQ(confirmed[1].troughIdx, 400);
    EXPECT_TRUE(d.pendingDeadlift.empty());
    EXPECT_EQ(d.candidates.size(), 4u);

    struct Case {
        std::optional<RepGoal> goal;
        int64_t trough;
        bool confirmedLast;
    };
    // Subtracting 1 from the lowest value would overflow, which is undefined for signed integers.
    // Such goals must simply confirm nothing.
    const int64_t lowest = std::numeric_limits<int64_t>::min();
    // Two reps are accepted, so a goal of 3 lacks exactly one, and a range counts by its lower
    // bound. A goal of 4 lacks two, and an open or absent goal gives no count to complete. Trough
    // 226 is 26 from the accepted 200 and far enough; 175 is 25 away and too near.
    for (const Case& c : {Case{RepGoal::fixed(3), 226, true}, Case{RepGoal::range(3, 9), 226, true},
                          Case{RepGoal::fixed(4), 226, false}, Case{RepGoal::open(), 226, false},
                          Case{std::nullopt, 226, false}, Case{RepGoal::fixed(3), 175, false},
                          Case{RepGoal::range(lowest, 9), 226, false},
                          Case{RepGoal::fixed(lowest), 226, false}}) {
        AppleWatchDetector e = pitchDetector(500, 0.0, 1.0, c.goal);
        e.candidates = d.candidates;
        // The resolution above grew d's list to four, so the copy is cut back to the troughs at
        // 100 and 200.
        e.candidates.resize(2);
        e.pendingDeadlift = {entryAt(498, 120), entryAt(498, c.trough)};  // the first is near 100
        auto got = Access::resolvePendingDeadlifts(e, true, std::nullopt);
        EXPECT_EQ(got.size(), c.confirmedLast ? 1u : 0u) << c.trough;
        // A final resolution empties the list: what it does not confirm is dropped, not left
        // waiting.
        EXPECT_TRUE(e.pendingDeadlift.empty());
    }
}

TEST(AppleWatchDetectorDeadlift, NothingToResolveWithoutPitch) {
    AppleWatchDetector d("deadlift");
    d.pendingDeadlift.push_back(entryAt(0, 0));
    // An empty pitch buffer ends the call before the final rules and the forced positions apply,
    // so the entry is neither confirmed nor dropped.
    EXPECT_TRUE(Access::resolvePendingDeadlifts(d, true, std::vector<int64_t>{0}).empty());
    EXPECT_EQ(d.pendingDeadlift.size(), 1u);
}
