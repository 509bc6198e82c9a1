#include <gtest/gtest.h>

#include <span>
#include <vector>

#include "HybridArena.hpp"
#include "OrvexCore/Signal/Statistics.hpp"

using namespace orvex;
using namespace orvex::hybridtest;
using Detector = AirPodsHybridDetector;

TEST(HybridSquatHandler, EachTroughIsEvaluatedOnce) {
    Detector d = arena(false);
    setRange(d.velMag, 0, 599, 0.03);
    setRange(d.smoothedVA, 0, 599, -0.1);
    d.peaks = {{50, 0.3}, {150, 0.3}};
    d.troughs = {{20, 0.1}, {100, 0.0}, {170, 0.0}};
    auto accepted = d.handleSquatPeak();
    ASSERT_EQ(accepted.size(), 1u);
    EXPECT_EQ(accepted[0].sample, 100);
    EXPECT_EQ(accepted[0].startSample, 50);
    EXPECT_EQ(accepted[0].endSample, 150);
    EXPECT_EQ(d.processedTroughs, (std::unordered_set<int64_t>{100}));

    d.peaks.back() = {170, 0.35};  // the second maximum moves later
    EXPECT_TRUE(d.handleSquatPeak().empty());
    EXPECT_EQ(d.candidates.size(), 1u);
}

TEST(HybridSquatHandler, FirstRepetitionSeedingBounds) {
    struct Case {
        const char* name;
        std::vector<double> start;
        bool initialPitch;
        bool alreadySeeded;
        bool seeded;
    };
    // The smoother's three warm-up values, then n values alternating about 0, whose standard
    // deviation is the amplitude.
    auto alternate = [](double amplitude, size_t n) {
        std::vector<double> v(3, 0.0);
        for (size_t i = 0; i < n; ++i) v.push_back(i % 2 ? amplitude : -amplitude);
        return v;
    };
    const std::vector<Case> cases{
        {"steady start", std::vector<double>(10, 0.3), true, false, true},
        {"nine start values are too few", std::vector<double>(9, 0.3), true, false, false},
        {"no first smoothed pitch", std::vector<double>(10, 0.3), false, false, false},
        {"steadiness just below 0.015", alternate(0.0149, 8), true, false, true},
        {"steadiness of exactly 0.015", alternate(0.015, 8), true, false, false},
        {"seeded before", std::vector<double>(10, 0.3), true, true, false},
    };
    for (const auto& c : cases) {
        Detector d = arena(false);
        setRange(d.velMag, 0, 599, 0.03);
        setRange(d.smoothedVA, 0, 599, -0.1);
        d.initialPitchSamples = c.start;
        if (c.initialPitch) d._initialSmoothedPitch = c.start[0];
        d.firstRepSeeded = c.alreadySeeded;
        d.peaks = {{150, 0.3}};
        d.troughs = {{50, -0.2}, {100, -0.2}, {150, -0.2}};
        auto accepted = d.handleSquatPeak();
        if (!c.seeded) {
            EXPECT_TRUE(accepted.empty()) << c.name;
            EXPECT_EQ(d.firstRepSeeded, c.alreadySeeded) << c.name;
            EXPECT_TRUE(d.processedTroughs.empty()) << c.name;
            continue;
        }
        EXPECT_TRUE(d.firstRepSeeded) << c.name;
        // Every trough before the first maximum, none at or after it.
        EXPECT_EQ(d.processedTroughs, (std::unordered_set<int64_t>{50, 100})) << c.name;
        ASSERT_FALSE(d.candidates.empty()) << c.name;
        EXPECT_EQ(d.candidates[0].startSample, 0) << c.name;
        EXPECT_EQ(d.candidates[0].endSample, 150) << c.name;
    }
}

TEST(HybridSquatHandler, SeedingIsSetEvenWhenNothingIsAccepted) {
    Detector d = arena(false);  // velocities 0: nothing can pass
    d.initialPitchSamples.assign(12, 0.3);
    d._initialSmoothedPitch = 0.3;
    d.peaks = {{150, 0.3}};
    d.troughs = {{60, 0.0}};
    EXPECT_TRUE(d.handleSquatPeak().empty());
    EXPECT_TRUE(d.firstRepSeeded);
    EXPECT_TRUE(d.processedTroughs.contains(60));
}

namespace {

// A deadlift arena whose every span moves fast enough to pass.
Detector movingDeadlift() {
    Detector d = arena(false, 600, "deadlift");
    setRange(d.velMag, 0, 599, 0.03);
    setRange(d.smoothedVA, 0, 599, -0.1);
    return d;
}

}  // namespace

TEST(HybridDeadliftHandler, EveryMaximumOnceWithTheMinimaAroundIt) {
    Detector d = movingDeadlift();
    d.peaks = {{20, 0.6}, {100, 0.6}};  // the first maximum came before any minimum
    d.troughs = {{50, 0.0}, {150, 0.0}};
    auto accepted = d.handleTrough(150, 0.0);
    ASSERT_EQ(accepted.size(), 1u);
    EXPECT_EQ(accepted[0].sample, 100);
    EXPECT_EQ(accepted[0].startSample, 50);
    EXPECT_EQ(accepted[0].endSample, 150);
    EXPECT_EQ(d.processedTroughs, (std::unordered_set<int64_t>{100}));
    d.troughs.push_back({200, 0.0});
    EXPECT_TRUE(d.handleTrough(200, 0.0).empty());
    EXPECT_FALSE(d.processedTroughs.contains(20));

    // handlePeak needs a minimum on each side.
    EXPECT_TRUE(d.handlePeak(300, 0.6).empty());
    d.candidates.clear();
    auto between = d.handlePeak(100, 0.6);
    ASSERT_EQ(between.size(), 1u);
    EXPECT_EQ(between[0].startSample, 50);
    EXPECT_EQ(between[0].endSample, 150);
}

TEST(HybridDeadliftHandler, AMaximumMovedInPlaceIsWalkedAgain) {
    Detector d = movingDeadlift();
    d.peaks = {{100, 0.6}};
    d.troughs = {{50, 0.0}, {150, 0.0}};
    ASSERT_EQ(d.handleTrough(150, 0.0).size(), 1u);
    // A replacement moves the processed maximum later, in place: it is a new one there.
    d.peaks.back() = {170, 0.6};
    d.troughs.push_back({230, 0.0});
    d.handleTrough(230, 0.0);
    EXPECT_EQ(d.processedTroughs, (std::unordered_set<int64_t>{100, 170}));
    const size_t made = d.candidates.size();
    d.troughs.push_back({300, 0.0});
    EXPECT_TRUE(d.handleTrough(300, 0.0).empty());
    EXPECT_EQ(d.candidates.size(), made);
}

TEST(HybridDeadliftHandler, AMaximumLeftUnprocessedIsWalkedAtEveryLaterTrough) {
    Detector d = movingDeadlift();
    d.peaks = {{20, 0.6}, {100, 0.6}};  // no minimum before the first maximum yet
    d.troughs = {{50, 0.0}, {150, 0.0}};
    ASSERT_EQ(d.handleTrough(150, 0.0).size(), 1u);
    d.peaks.push_back({250, 0.6});
    d.troughs.push_back({300, 0.0});
    ASSERT_EQ(d.handleTrough(300, 0.0).size(), 1u);
    EXPECT_EQ(d.processedTroughs, (std::unordered_set<int64_t>{100, 250}));
    // A minimum before it turns up: the first maximum is taken, the processed ones are not again.
    d.troughs.insert(d.troughs.begin(), {5, 0.0});
    d.troughs.push_back({400, 0.0});
    d.handleTrough(400, 0.0);
    EXPECT_EQ(d.processedTroughs, (std::unordered_set<int64_t>{20, 100, 250}));
}

TEST(HybridStart, InitialPitchSteadiness) {
    Detector d("squat", "pro", std::nullopt);
    EXPECT_EQ(d.initialPitchSteadiness(), 0.0);

    d.initialPitchSamples = {0.0, 0.1, 0.2};
    EXPECT_DOUBLE_EQ(d.initialPitchSteadiness(), standardDeviation(std::vector<double>{0.0, 0.1, 0.2}));

    // A warm-up jump with a flat tail is judged without the first four values.
    d.initialPitchSamples = {0.0, 0.1, 0.2, 0.3, 0.5};
    d.initialPitchSamples.insert(d.initialPitchSamples.end(), 20, 0.5);
    EXPECT_EQ(d.initialPitchSteadiness(), 0.0);

    // The same jump with a moving tail counts every value from the first full-window one on.
    d.initialPitchSamples[10] = 0.6;
    EXPECT_EQ(d.initialPitchSteadiness(),
              standardDeviation(std::span<const double>(d.initialPitchSamples).subspan(3)));

    // No jump over 0.4: every value from the first full-window one on, so a still start with
    // the head tilted (the warm-up of a constant pitch) is steady.
    d.initialPitchSamples = {0.0, 0.1, 0.2, 0.3, 0.4, 0.4, 0.4};
    EXPECT_EQ(d.initialPitchSteadiness(), standardDeviation(std::vector<double>{0.3, 0.4, 0.4, 0.4}));
    const double p = -0.3;
    d.initialPitchSamples = {4 * p / 7, 5 * p / 7, 6 * p / 7};
    d.initialPitchSamples.insert(d.initialPitchSamples.end(), 22, p);
    EXPECT_NEAR(d.initialPitchSteadiness(), 0.0, 1e-12);
}

TEST(HybridStart, OverearBaselinePitch) {
    auto still = [](Detector& d, const std::vector<double>& pitch) {
        for (double p : pitch) {
            d.pitchArr.push_back(p);
            d.rawData.push_back({0, 0, 0, 0, 0, 0});
            d.gravDataList.push_back({0, 0, -1});
        }
    };
    Detector inEar("squat", "pro", std::nullopt);
    still(inEar, std::vector<double>(40, 0.2));
    EXPECT_FALSE(inEar.overearBaselinePitch());

    Detector few("squat", "max", std::nullopt);
    still(few, std::vector<double>(9, 0.2));
    EXPECT_FALSE(few.overearBaselinePitch());

    Detector steady("squat", "max", std::nullopt);
    still(steady, std::vector<double>(40, 0.2));
    ASSERT_TRUE(steady.overearBaselinePitch());
    EXPECT_NEAR(*steady.overearBaselinePitch(), 0.2, 1e-12);

    // A still head follows the pitch only slowly: a start at 0 then a step to 0.05 stays a
    // steady baseline near the start, a step to 2.0 does not.
    Detector small("squat", "max", std::nullopt);
    std::vector<double> step(40, 0.05);
    step[0] = 0.0;
    still(small, step);
    ASSERT_TRUE(small.overearBaselinePitch());
    EXPECT_LT(*small.overearBaselinePitch(), 0.01);

    Detector big("squat", "max", std::nullopt);
    std::vector<double> jump(40, 2.0);
    jump[0] = 0.0;
    still(big, jump);
    EXPECT_FALSE(big.overearBaselinePitch());
}

// ---- Gyro tracker -------------------------------------------------------------------------

namespace {

struct GyroDriver {
    Detector d{"squat", "pro", std::nullopt};
    std::vector<int64_t> reported;
    std::optional<double> prev;

    GyroDriver() {
        d.onRepDetected = [this](int64_t n) { reported.push_back(n); };
    }
    void step(double s) {
        d.smoothedCount += 1;
        const double rate = prev ? (s - *prev) / 0.02 : 0.0;
        prev = s;
        d.updateGyroTracker(s, rate);
    }
    void ramp(double to, int n) {
        const double from = prev.value_or(0.0);
        for (int i = 1; i <= n; ++i) step(from + (to - from) * i / n);
    }
    void hold(int n) {
        for (int i = 0; i < n; ++i) step(prev.value_or(0.0));
    }
    // Drop 0.1 over 10 values, rise back fast over 10, level off.
    void cycle() {
        ramp(-0.1, 10);
        ramp(0.0, 10);
        hold(30);
    }
};

}  // namespace

TEST(HybridGyroTracker, CountsEachDipAndRiseOnce) {
    GyroDriver g;
    g.hold(5);
    std::vector<Detector::GyroState> seen;
    auto note = [&] {
        if (seen.empty() || seen.back() != g.d._gyroState) seen.push_back(g.d._gyroState);
    };
    for (double v : {-0.01, -0.02, -0.03, -0.04, -0.05, -0.06, -0.07, -0.08, -0.09, -0.1}) {
        g.step(v);
        note();
    }
    for (int i = 1; i <= 10; ++i) {
        g.step(-0.1 + 0.01 * i);
        note();
    }
    for (int i = 0; i < 30; ++i) {
        g.step(0.0);
        note();
    }
    using S = Detector::GyroState;
    EXPECT_EQ(seen, (std::vector<S>{S::idle, S::descending, S::rising, S::ascending, S::settling,
                                    S::idle}));
    EXPECT_EQ(g.d.gyroRepCount, 1);
    g.cycle();
    EXPECT_EQ(g.reported, (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(g.d.gyroRepCount, 2);
}

TEST(HybridGyroTracker, ShallowOrSlowCyclesAreNotCounted) {
    GyroDriver shallow;
    shallow.hold(5);
    shallow.ramp(-0.045, 10);  // never 0.05 below the running maximum
    shallow.ramp(0.0, 10);
    shallow.hold(30);
    EXPECT_EQ(shallow.d.gyroRepCount, 0);

    // A descent that lasts 251 smoothed values is abandoned at exactly that age.
    GyroDriver slow;
    slow.hold(5);
    slow.ramp(-0.1, 10);
    ASSERT_EQ(slow.d._gyroState, Detector::GyroState::descending);
    const int64_t began = slow.d._gyroDescentStartSample;
    while (slow.d.smoothedCount < began + 250) slow.step(-0.1);
    EXPECT_EQ(slow.d._gyroState, Detector::GyroState::descending);
    slow.step(-0.1);
    EXPECT_EQ(slow.d._gyroState, Detector::GyroState::idle);
    EXPECT_EQ(slow.d._gyroRecentPeakPitch, -0.1);
    slow.ramp(0.0, 10);
    slow.hold(30);
    EXPECT_EQ(slow.d.gyroRepCount, 0);
    EXPECT_TRUE(slow.reported.empty());
}
