// The late passes of the squat chain on built state: the three over-ear rescues and the
// locomotion and one-way movement filter.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "HybridFlushSupport.hpp"
#include "HybridPassFixture.hpp"
#include "OrvexCore/Signal/LocomotionMonophasic.hpp"
#include "Simulation/HeadMotionGenerator.hpp"

using namespace orvex;
using namespace orvex::passtest;
using orvex::flushtest::MotionLog;

namespace {

// Troughs of -0.3 at the given positions between peaks of 0 half way, from 50 before the first
// to 50 after the last; flat at -0.1 outside.
std::vector<double> dips(int64_t n, const std::vector<int64_t>& at) {
    std::vector<Knot> knots{{0, -0.1}};
    for (int64_t t : at) {
        if (knots.back().first < t - 50) knots.push_back({t - 50, 0.0});
        knots.push_back({t, -0.3});
        knots.push_back({t + 50, 0.0});
    }
    knots.push_back({n - 1, -0.1});
    return knotCurve(n, knots);
}

}  // namespace

// ---- Over-ear gap rescue ------------------------------------------------------------------------

TEST(HybridOverearGapRescue, FillsAGapOfTheRhythm) {
    AirPodsHybridDetector d = builtState(true, 800, dips(800, {100, 200, 300, 400, 500, 600}));
    d.candidates = candsAt({100, 200, 300, 500, 600});  // 2 s rhythm, 4 s gap
    d.rescueOverearGapTroughs();
    ASSERT_EQ(centres(d.candidates), (std::vector<int64_t>{100, 200, 300, 400, 500, 600}));
    const Candidate& c = d.candidates[3];
    EXPECT_EQ(c.startSample, 350);
    EXPECT_EQ(c.endSample, 450);
    EXPECT_DOUBLE_EQ(c.descent, 0.3);
    EXPECT_DOUBLE_EQ(c.ascent, 0.3);
    EXPECT_TRUE(c.rescued);
    EXPECT_TRUE(c.gapFilled);
    EXPECT_EQ(flagCount(c), 2);

    // In-ear thresholds leave the list alone.
    AirPodsHybridDetector inEar = builtState(false, 800, dips(800, {100, 200, 300, 400, 500, 600}));
    inEar.candidates = candsAt({100, 200, 300, 500, 600});
    inEar.rescueOverearGapTroughs();
    EXPECT_EQ(inEar.candidates.size(), 5u);
}

TEST(HybridOverearGapRescue, NeedsAVerticalDipOverTheWholeCycle) {
    for (const auto& [va, added] :
         std::vector<std::pair<double, bool>>{{-0.06, true}, {-0.059, false}}) {
        AirPodsHybridDetector d =
            builtState(true, 800, dips(800, {100, 200, 300, 400, 500, 600}), 0.05, 0.0);
        d.smoothedVA[450] = va;  // at the closing peak, the range's last position
        d.candidates = candsAt({100, 200, 300, 500, 600});
        d.rescueOverearGapTroughs();
        EXPECT_EQ(d.candidates.size(), added ? 6u : 5u) << va;
    }
}

TEST(HybridOverearGapRescue, LeadingTroughNeedsAWholeIntervalAndSymmetry) {
    {
        AirPodsHybridDetector d = builtState(true, 800, dips(800, {100, 200, 300, 400, 500}));
        d.candidates = candsAt({200, 300, 400, 500});
        d.rescueOverearGapTroughs();
        EXPECT_EQ(centres(d.candidates), (std::vector<int64_t>{100, 200, 300, 400, 500}));
    }
    {
        // 0.9 s (0.45 intervals) before the first: |0.9 - 2| / 2 = 0.55.
        const std::vector<Knot> knots{
            {0, -0.1},  {120, 0.0},  {155, -0.3}, {178, 0.0},  {200, -0.3}, {250, 0.0}, {300, -0.3},
            {350, 0.0}, {400, -0.3}, {450, 0.0},  {500, -0.3}, {550, 0.0},  {799, -0.1}};
        AirPodsHybridDetector d = builtState(true, 800, knotCurve(800, knots));
        d.candidates = candsAt({200, 300, 400, 500});
        d.rescueOverearGapTroughs();
        EXPECT_EQ(d.candidates.size(), 4u);
    }
    {
        // A whole interval before, but lopsided: symmetry 0.05 / 0.3.
        std::vector<double> pitch = dips(800, {100, 200, 300, 400, 500});
        const std::vector<double> lead = knotCurve(100, {{0, -0.25}, {50, -0.25}, {99, -0.3}});
        std::copy(lead.begin(), lead.end(), pitch.begin());
        AirPodsHybridDetector d = builtState(true, 800, pitch);
        d.candidates = candsAt({200, 300, 400, 500});
        d.rescueOverearGapTroughs();
        EXPECT_EQ(d.candidates.size(), 4u);
    }
}

TEST(HybridOverearGapRescue, CleansUpHalfRepetitionsEvenWithoutATroughAdded) {
    AirPodsHybridDetector d = builtState(true, 300);  // a flat curve: no trough to add
    d.candidates = {cand(150, 0.05, 0.4), cand(100, 0.3, 0.1)};
    d.rescueOverearGapTroughs();
    // The descent-only half loses: 0.4 against 0.45.
    EXPECT_EQ(centres(d.candidates), (std::vector<int64_t>{150}));

    AirPodsHybridDetector apart = builtState(true, 300);
    apart.candidates = {cand(100, 0.3, 0.1), cand(185, 0.05, 0.4)};  // 1.7 s
    apart.rescueOverearGapTroughs();
    EXPECT_EQ(apart.candidates.size(), 2u);
}

// ---- Over-ear short-cycle rescue ----------------------------------------------------------------

namespace {

// Candidates every 1.6 s up to 6.8 s; one trough at t between peaks `before` and `after`
// samples away.
AirPodsHybridDetector shortCycleState(int64_t t, int64_t before, int64_t after,
                                      bool overear = true) {
    const std::vector<Knot> knots{
        {0, 0.0}, {t - before, 0.1}, {t, 0.0}, {t + after, 0.1}, {599, 0.0}};
    AirPodsHybridDetector d = builtState(overear, 600, knotCurve(600, knots), 0.1);
    d.candidates = candsAt({100, 180, 260, 340});
    return d;
}

}  // namespace

TEST(HybridOverearShortCycleRescue, TakesCyclesOf30To39Samples) {
    for (const auto& [after, added] :
         std::vector<std::pair<int64_t, bool>>{{14, false}, {15, true}, {24, true}, {25, false}}) {
        AirPodsHybridDetector d = shortCycleState(365, 15, after);
        d.rescueOverearShortCycles();
        ASSERT_EQ(d.candidates.size(), added ? 5u : 4u) << "span " << 15 + after;
        if (!added) continue;
        const Candidate& c = d.candidates.back();
        EXPECT_EQ(c.sample, 365);
        EXPECT_EQ(c.startSample, 350);
        EXPECT_EQ(c.endSample, 365 + after);
        EXPECT_TRUE(c.shortCycleRescue);
        EXPECT_EQ(flagCount(c), 2);
    }
}

TEST(HybridOverearShortCycleRescue, EarlyAfterTheLastAndTheRiseVelocity) {
    // 0.5 s after the last repetition of a 1.6 s rhythm fits; 0.26 s does not.
    AirPodsHybridDetector early = shortCycleState(353, 15, 15);
    early.rescueOverearShortCycles();
    EXPECT_EQ(early.candidates.size(), 4u);

    for (const auto& [rise, added] :
         std::vector<std::pair<double, bool>>{{0.049, false}, {0.06, true}}) {
        AirPodsHybridDetector d = shortCycleState(365, 15, 15);
        fillRange(d.velMag, 365, 380, rise);  // a slow rise after a 0.1 fall
        d.rescueOverearShortCycles();
        EXPECT_EQ(d.candidates.size(), added ? 5u : 4u) << rise;
    }

    AirPodsHybridDetector inEar = shortCycleState(365, 15, 15, false);
    inEar.rescueOverearShortCycles();
    EXPECT_EQ(inEar.candidates.size(), 4u);
}

// ---- Over-ear last-trough rescue ----------------------------------------------------------------

namespace {

// Candidates every 2 s up to 6 s; the last trough at t (stored -0.3, on the curve 0) rises to
// 0.2 over 30 values; the start peak 50 before it is listed twice.
AirPodsHybridDetector lastTroughState(int64_t t, int64_t n, bool overear = true) {
    AirPodsHybridDetector d =
        builtState(overear, n, knotCurve(n, {{0, 0.0}, {t, 0.0}, {t + 30, 0.2}}));
    d.candidates = candsAt({100, 200, 300});
    d.peaks = {{250, 0.1}, {t - 50, 0.0}, {t - 50, 0.1}};
    d.troughs = {{300, -0.3}, {t, -0.3}};
    return d;
}

}  // namespace

TEST(HybridOverearLastTroughRescue, AddsTheLastTroughOneIntervalOn) {
    MotionLog log;
    struct Case {
        const char* name;
        int64_t t, n;
        bool added;
    };
    for (const Case& c : std::vector<Case>{{"one interval", 400, 600, true},
                                           {"1.05 intervals", 405, 600, true},
                                           {"1.13 intervals", 413, 600, false},
                                           {"11 values left", 400, 411, true},
                                           {"10 values left", 400, 410, false}}) {
        SCOPED_TRACE(c.name);
        AirPodsHybridDetector d = lastTroughState(c.t, c.n);
        d.rescueOverearLastTrough();
        ASSERT_EQ(d.candidates.size(), c.added ? 4u : 3u);
        if (!c.added) continue;
        const Candidate& r = d.candidates.back();
        EXPECT_EQ(r.sample, c.t);
        EXPECT_EQ(r.startSample, c.t - 50);
        // Stored values: the later entry of the start peak, the trough's own.
        EXPECT_DOUBLE_EQ(r.descent, 0.4);
        EXPECT_DOUBLE_EQ(r.ascent, c.n == 600 ? 0.5 : 0.3 + d.smoothedPitch.back());
        EXPECT_EQ(r.endSample, c.n == 600 ? c.t + 30 : c.n - 1);
        EXPECT_TRUE(r.rescued);
        EXPECT_EQ(flagCount(r), 1);
    }
    EXPECT_TRUE(log.lines.empty());
}

TEST(HybridOverearLastTroughRescue, StaysOutWhenTheSetDoesNotEndOnIt) {
    {
        AirPodsHybridDetector d = lastTroughState(400, 600);
        d.candidates.pop_back();
        d.rescueOverearLastTrough();
        EXPECT_EQ(d.candidates.size(), 2u);
    }
    {
        AirPodsHybridDetector d = lastTroughState(400, 600);
        d.peaks.push_back({420, 0.2});
        d.rescueOverearLastTrough();
        EXPECT_EQ(d.candidates.size(), 3u);
    }
    {
        AirPodsHybridDetector d = lastTroughState(400, 600);
        d.candidates.push_back(cand(400));
        d.rescueOverearLastTrough();
        EXPECT_EQ(d.candidates.size(), 4u);
    }
    {
        AirPodsHybridDetector d = lastTroughState(400, 600, false);
        d.rescueOverearLastTrough();
        EXPECT_EQ(d.candidates.size(), 3u);
    }
}

// ---- Locomotion and one-way movement filter -----------------------------------------------------

namespace {

// Raw samples with gravity straight down, so the vertical part is the z acceleration and the
// horizontal part the length of (x, y).
void setRaw(AirPodsHybridDetector& d, const std::vector<double>& vertical,
            const std::vector<double>& sideways = {}) {
    d.rawData.clear();
    d.gravDataList.clear();
    for (size_t i = 0; i < vertical.size(); ++i) {
        const double x = sideways.empty() ? 0.0 : sideways[i];
        d.rawData.push_back({x, 0.0, vertical[i], 0.0, 0.0, 0.0});
        d.gravDataList.push_back({0.0, 0.0, -1.0});
    }
}

std::vector<double> sine(size_t n, double periodSamples, double amplitude = 0.2) {
    std::vector<double> x(n);
    for (size_t i = 0; i < n; ++i) {
        x[i] =
            amplitude * std::sin(2.0 * std::numbers::pi * static_cast<double>(i) / periodSamples);
    }
    return x;
}

std::vector<double> whiteNoise(size_t n) {
    synth::SplitMix64 random(99);
    std::vector<double> x(n);
    for (double& v : x) v = 0.2 * random.gaussian();
    return x;
}

std::vector<int64_t> filtered(const char* workout, const std::vector<double>& vertical,
                              const std::vector<double>& sideways = {}, int64_t span = 100,
                              std::vector<int64_t> at = {300}) {
    AirPodsHybridDetector d = builtState(false, 600, {}, 0.05, -0.1, workout);
    setRaw(d, vertical, sideways);
    for (int64_t t : at) {
        Candidate c = cand(t);
        c.startSample = t - span / 2;
        c.endSample = c.startSample + span;
        d.candidates.push_back(c);
    }
    d.filterLocomotionAndMonophasic();
    return centres(d.candidates);
}

}  // namespace

TEST(HybridLocomotionMonophasicFilter, DropsStepRhythmAndSidewaysMotion) {
    MotionLog log;
    const std::vector<int64_t> kept{300};
    const std::vector<int64_t> none{};
    // One slow squat cycle (2 s) is kept; a 1.8 Hz step rhythm is not.
    EXPECT_EQ(filtered("squat", sine(600, 100.0)), kept);
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(filtered("squat", sine(600, 28.0)), none);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"HybridDetector loco/mono filter: removed 1"}));

    // Horizontal variance against vertical: 0.11² / 4 over 0.2² / 2 = 0.15 stays, 0.13 gives
    // 0.21 and goes.
    auto sideways = [](double h) {
        std::vector<double> x(600);
        for (size_t i = 0; i < x.size(); ++i) x[i] = i % 2 == 0 ? h : 0.0;
        return x;
    };
    EXPECT_EQ(filtered("squat", sine(600, 100.0), sideways(0.11)), kept);
    EXPECT_EQ(filtered("squat", sine(600, 100.0), sideways(0.13)), none);
}

TEST(HybridLocomotionMonophasicFilter, PeriodicityLimitRisesForLongCycles) {
    // Steps in noise: they anti-correlate at half a step and correlate between the two limits
    // at a whole one.
    std::vector<double> steps = sine(600, 28.0);
    synth::SplitMix64 random(5);
    for (double& v : steps) v += 0.11 * random.gaussian();
    const std::span<const double> window = std::span<const double>(steps).subspan(200, 201);
    ASSERT_EQ(LocomotionMonophasic::maxAutocorrelation(window, 14, 14), 0.0);
    const double periodicity = LocomotionMonophasic::maxAutocorrelation(window, 20, 50);
    ASSERT_GT(periodicity, 0.45);
    ASSERT_LE(periodicity, 0.6);
    // (The noise makes it one-way for the squat rule, so another exercise shows the limits.)
    EXPECT_EQ(filtered("benchpress", steps, {}, 249), (std::vector<int64_t>{}));
    EXPECT_EQ(filtered("benchpress", steps, {}, 250), (std::vector<int64_t>{300}));
}

TEST(HybridLocomotionMonophasicFilter, ASlowSmoothCycleIsNoStepRhythm) {
    // A slow squat cycle correlates strongly at the shortest step lag only because it is
    // smooth: its autocorrelation never goes through zero before the step lags end.
    for (double period : {130.0, 150.0, 200.0}) {
        const std::vector<double> slow = sine(600, period);
        ASSERT_GT(LocomotionMonophasic::maxAutocorrelation(
                      std::span<const double>(slow).subspan(200, 201), 20, 50),
                  0.45);
        EXPECT_EQ(filtered("squat", slow, {}, 150), (std::vector<int64_t>{300})) << period;
    }
}

TEST(HybridLocomotionMonophasicFilter, OneWayRuleIsForSquatsOnly) {
    // Vertical motion mostly above 2.5 Hz but without rhythm: one-way for the squat rule.
    const std::vector<double> jolt = whiteNoise(600);
    EXPECT_EQ(filtered("squat", jolt), (std::vector<int64_t>{}));
    EXPECT_EQ(filtered("benchpress", jolt), (std::vector<int64_t>{300}));
    EXPECT_EQ(filtered("Squat", jolt), (std::vector<int64_t>{300}));
}

TEST(HybridLocomotionMonophasicFilter, ShortWindowsAndMismatchedSeriesKeepEverything) {
    MotionLog log;
    // The window of a centre at 691 holds 9 of the 600 samples; at 690 it holds 10, enough to
    // see the sideways motion.
    std::vector<double> sideways(600);
    for (size_t i = 0; i < sideways.size(); ++i) sideways[i] = i % 2 == 0 ? 0.13 : 0.0;
    EXPECT_EQ(filtered("benchpress", sine(600, 100.0), sideways, 100, {691}),
              (std::vector<int64_t>{691}));
    EXPECT_EQ(filtered("benchpress", sine(600, 100.0), sideways, 100, {690}),
              (std::vector<int64_t>{}));
    log.lines.clear();

    AirPodsHybridDetector d = builtState(false, 600);
    setRaw(d, sine(600, 28.0));
    d.gravDataList.pop_back();
    d.candidates = candsAt({300});
    d.filterLocomotionAndMonophasic();
    EXPECT_EQ(d.candidates.size(), 1u);
    d.rawData.clear();
    d.gravDataList.clear();
    d.filterLocomotionAndMonophasic();
    EXPECT_EQ(d.candidates.size(), 1u);
    EXPECT_TRUE(log.lines.empty());
}
