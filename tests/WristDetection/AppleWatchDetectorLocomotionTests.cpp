/*
 * Candidates planted by hand at known troughs are checked against the pass that discards
 * repetitions made while walking. The motion around them comes either from generated wrist samples
 * run through processSample or from raw acceleration and gravity buffers written directly. One
 * call to filterLocomotion then edits the candidate list in place and brings repCount in line with
 * it. Since the call changes its detector, tests that compare two settings copy the detector
 * before filtering.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "AppleWatchDetectorFinalPassesTestAccess.hpp"
#include "OrvexCore/Signal/LocomotionMonophasic.hpp"
#include "OrvexCore/Signal/Statistics.hpp"
#include "OrvexCore/WristDetection/AppleWatchDetector.hpp"
#include "Simulation/WristMotionGenerator.hpp"

using namespace orvex;
using namespace orvex::testing;
using Access = AppleWatchDetectorFinalPassesTestAccess;

namespace {

// The two peaks lie 100 samples apart, 2 s at 50 samples per second. Both amplitudes are equal, so
// a test can change the swing size with one number.
RepCandidate rep(int64_t trough, double amp = 0.3) {
    RepCandidate c;
    c.troughIdx = trough;
    c.descentAmp = amp;
    c.ascentAmp = amp;
    c.prevPeakIdx = trough - 40;
    c.peakIdx = trough + 60;
    return c;
}

std::vector<int64_t> troughsOf(const AppleWatchDetector& d) {
    std::vector<int64_t> out;
    for (const auto& c : d.candidates) out.push_back(c.troughIdx);
    return out;
}

// A detector holding the generated samples, with no candidates of its own.
AppleWatchDetector fed(const WristMotionGenerator& g) {
    AppleWatchDetector d;
    for (const auto& s : g.samples()) d.processSample(s);
    // The detector's own finds would mix with the planted troughs. Only the list is cleared:
    // repCount keeps whatever detection left until the filter recounts.
    d.candidates.clear();
    return d;
}

// Buffers whose vertical part (gravity along -z) is `vertical` and horizontal part
// `horizontal` (which must not be negative).
AppleWatchDetector synthetic(const std::vector<double>& vertical, const std::vector<double>& horizontal) {
    AppleWatchDetector d;
    for (size_t k = 0; k < vertical.size(); ++k) {
        d.rawAccel.push_back({horizontal[k], 0.0, vertical[k]});
        d.rawGrav.push_back({0.0, 0.0, -1.0});
    }
    // processSample is bypassed here, so the sample count has to be set by hand to match the
    // buffers.
    d.nTotalSamples = static_cast<int64_t>(vertical.size());
    return d;
}

// A fixed ±1 sequence without rhythm.
std::vector<double> noise(size_t n) {
    std::vector<double> w;
    uint64_t state = 12345;
    for (size_t k = 0; k < n; ++k) {
        // Unsigned overflow wraps, which makes the sequence the same on each run. The sign comes
        // from the top bit because the low bits of such a generator repeat quickly.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        w.push_back((state >> 63) != 0 ? 1.0 : -1.0);
    }
    return w;
}

}  // namespace

TEST(AppleWatchDetectorLocomotion, RemovesSwingsWhileWalkingAndKeepsTheSquats) {
    WristMotionGenerator g(WristMotionGenerator::realistic(3));
    RepStyle style;
    style.period = 2.0;
    style.pause = 0.5;
    style.jitter = 0.05;
    g.hold(2.0).walk(10.0).hold(WristPosture::squat, 2.0).reps(WristExercise::squat, 5, style).hold(2.0);
    AppleWatchDetector d = fed(g);
    std::vector<int64_t> squats;
    for (const TrueRep& r : g.repetitions()) squats.push_back(r.turnSample);
    // The walk runs from 2 s to 12 s, samples 100 to 600, so both troughs fall well inside it.
    d.candidates = {rep(250), rep(330)};  // arm swings while walking
    for (int64_t t : squats) d.candidates.push_back(rep(t));
    Access::filterLocomotion(d);
    EXPECT_EQ(troughsOf(d), squats);
    EXPECT_EQ(d.repCount, 5);
}

TEST(AppleWatchDetectorLocomotion, AWalkIsLocomotionAndOnlySlowCandidatesSurvive) {
    WristMotionGenerator g(WristMotionGenerator::realistic(5));
    g.hold(1.0).walk(14.0);
    AppleWatchDetector d = fed(g);
    for (int64_t t = 150; t < 650; t += 55) d.candidates.push_back(rep(t));
    AppleWatchDetector slow = d;
    Access::filterLocomotion(d);
    EXPECT_TRUE(d.candidates.empty());
    EXPECT_EQ(d.repCount, 0);

    // Troughs start at 150 and step by 55, so index 2 is the one at 260.
    slow.candidates[2].isSlow = true;
    Access::filterLocomotion(slow);
    EXPECT_EQ(troughsOf(slow), (std::vector<int64_t>{260}));

    // Within the first 100 samples a candidate stays whatever its motion.
    AppleWatchDetector early = fed(g);
    early.candidates = {rep(60)};
    Access::filterLocomotion(early);
    EXPECT_EQ(early.candidates.size(), 1u);
}

TEST(AppleWatchDetectorLocomotion, HorizontalRatioBoundsOfThePerCandidateTest) {
    const std::vector<double> w = noise(600);
    auto withRatio = [&](double ratio) {
        std::vector<double> h;
        // Horizontal is a scaled copy of vertical, so their variance ratio equals `ratio` in
        // whatever window is measured. For 0.149 the scale is about 0.386, and the offset of 1
        // keeps the values between 0.61 and 1.39, never negative.
        const double s = std::sqrt(ratio);
        for (double v : w) h.push_back(1.0 + s * v);
        return synthetic(w, h);
    };
    struct Case {
        double ratio;
        std::vector<int64_t> troughs;
        size_t kept;
    };
    // A lone candidate may carry up to 0.15, candidates of a set (here 2 s apart) up to 0.18.
    for (const Case& c : {Case{0.149, {300}, 1}, Case{0.151, {300}, 0}, Case{0.179, {300, 400}, 2},
                          Case{0.181, {300, 400}, 0}}) {
        AppleWatchDetector d = withRatio(c.ratio);
        for (int64_t t : c.troughs) d.candidates.push_back(rep(t));
        Access::filterLocomotion(d);
        EXPECT_EQ(d.candidates.size(), c.kept) << c.ratio;
    }
}

// Periodicity decides a lone candidate whose horizontal motion is small but walk-like (a
// tenth of the vertical); with no horizontal motion at all it is no walk, however periodic.
TEST(AppleWatchDetectorLocomotion, PeriodicityBoundOfThePerCandidateTest) {
    const std::vector<double> w = noise(600);
    const std::vector<double> w2 = noise(601);
    bool sawKept = false;
    bool sawRemoved = false;
    for (double a = 0.0; a <= 2.0; a += 0.05) {
        std::vector<double> v, h;
        // A sine of amplitude a has variance a²/2 and the noise has 1, so raising a makes the
        // signal steadily more periodic: at 2.0 the sine holds two thirds of the variance. Its
        // period of 30 samples lies within the searched lags of 20 to 50.
        const double verticalSd = std::sqrt(a * a / 2.0 + 1.0);
        for (size_t k = 0; k < w.size(); ++k) {
            v.push_back(a * std::sin(2.0 * M_PI * static_cast<double>(k) / 30.0) + w[k]);
            // The factor 0.3 gives a variance ratio near 0.09, under the 0.15 bound, so
            // periodicity alone decides. Reading the noise one step ahead keeps it from copying
            // the vertical noise, and needs the 601st value.
            h.push_back(1.0 + 0.3 * verticalSd * w2[k + 1]);
        }
        AppleWatchDetector d = synthetic(v, h);
        d.candidates = {rep(300)};
        AppleWatchDetector still = synthetic(v, std::vector<double>(v.size(), 1.0));
        still.candidates = d.candidates;
        Access::filterLocomotion(d);
        Access::filterLocomotion(still);
        const std::vector<double> window(v.begin() + 200, v.begin() + 401);  // 300 ± 100
        const double periodicity = LocomotionMonophasic::maxAutocorrelation(window, 20, 50);
        const bool kept = d.candidates.size() == 1;
        EXPECT_EQ(kept, periodicity <= 0.45) << a << " " << periodicity;
        EXPECT_EQ(still.candidates.size(), 1u) << a;
        sawKept = sawKept || kept;
        sawRemoved = sawRemoved || !kept;
    }
    // Without both outcomes the sweep could pass while staying on one side of the bound.
    EXPECT_TRUE(sawKept);
    EXPECT_TRUE(sawRemoved);
}

TEST(AppleWatchDetectorLocomotion, SlowLargeSetSkipsTheSetVerdict) {
    // Walking-like motion throughout, but repetitions 3.4 s apart with large swings: each stays.
    std::vector<double> v, h;
    for (size_t k = 0; k < 1200; ++k) {
        const double step = std::sin(2.0 * M_PI * static_cast<double>(k) / 27.0);
        v.push_back(0.2 * step);
        // The variances are about 0.0085 horizontal and 0.02 vertical, a ratio near 0.43. That is
        // far over the 0.18 bound, so the large set survives by its spacing and amplitude, not by
        // its motion.
        h.push_back(0.3 * std::fabs(step));
    }
    AppleWatchDetector big = synthetic(v, h);
    big.candidates = {rep(200), rep(370), rep(540), rep(710)};
    AppleWatchDetector small = big;
    Access::filterLocomotion(big);
    EXPECT_EQ(big.candidates.size(), 4u);
    // Spacing and motion stay the same, so amplitude alone turns the result.
    for (auto& c : small.candidates) c.descentAmp = c.ascentAmp = 0.2;
    Access::filterLocomotion(small);
    EXPECT_TRUE(small.candidates.empty());

    AppleWatchDetector empty = synthetic(v, h);
    Access::filterLocomotion(empty);  // nothing to judge
    EXPECT_TRUE(empty.candidates.empty());
    AppleWatchDetector noSamples;
    noSamples.candidates = {rep(200)};
    // A count that disagrees with the single candidate shows that the filter leaves without
    // recounting when there are no samples.
    noSamples.repCount = 7;
    Access::filterLocomotion(noSamples);
    EXPECT_EQ(noSamples.candidates.size(), 1u);
    EXPECT_EQ(noSamples.repCount, 7);
}
