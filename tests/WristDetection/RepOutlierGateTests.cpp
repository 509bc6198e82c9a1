#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "OrvexCore/Signal/OrderStatistics.hpp"
#include "OrvexCore/WristDetection/RepOutlierGate.hpp"

using namespace orvex;
using namespace orvex::signal;
using namespace orvex::wrist;

namespace {

constexpr double degree = 3.141592653589793 / 180.0;

// Repetitions of 50 samples, 100 samples apart: window i covers [100 i, 100 i + 49] with a
// constant rotation magnitude (so its energy is exactly that value) and gravity tilted by
// the given angle at one sample in the middle.
struct GateFixture {
    std::vector<double> rotMag;
    std::vector<Vector3> gravity;
    std::vector<RepWindow> windows;

    GateFixture(std::vector<double> energies, std::vector<double> tiltsDegrees) {
        const size_t n = energies.size() * 100;
        rotMag.assign(n, 0.0);
        gravity.assign(n, Vector3{0.0, 0.0, -1.0});
        for (size_t i = 0; i < energies.size(); ++i) {
            const int64_t start = static_cast<int64_t>(100 * i);
            for (int64_t k = start; k < start + 50; ++k) rotMag[k] = energies[i];
            const double a = tiltsDegrees[i] * degree;
            gravity[start + 25] = {std::sin(a), 0.0, -std::cos(a)};
            windows.push_back({start, start + 49, false});
        }
    }

    std::vector<bool> flags(std::optional<double> maxTilt) const {
        return repOutlierFlags(windows, rotMag, gravity, 2, maxTilt, 2.0, 4.0);
    }
};

}  // namespace

TEST(RepFeatures, EnergyIsTheRotationSumOverFiftyAndTiltIsInDegrees) {
    GateFixture f({3.0}, {30.0});
    auto feats = repFeatures(0, 49, f.rotMag, f.gravity);
    EXPECT_DOUBLE_EQ(feats.energy, 3.0);
    EXPECT_NEAR(feats.maxTilt, 30.0, 1e-9);
    // A zero gravity vector is measured against 1e-9 rather than divided by zero.
    std::vector<Vector3> zeros(5, Vector3{0.0, 0.0, 0.0});
    std::vector<double> rot(5, 0.0);
    auto z = repFeatures(0, 4, rot, zeros);
    EXPECT_EQ(z.maxTilt, 90.0);
    // Outside its precondition the result is empty rather than undefined.
    EXPECT_EQ(repFeatures(3, 9, rot, zeros).energy, 0.0);
}

TEST(RepOutlierFlags, WorkedExampleFlagsOnlyTheThirdRepetition) {
    // The third sees medians 2 and 10: 2 × 2 < 5 and 2 × 10 < 25. The first two see 3.5, 17.5.
    GateFixture f({2.0, 2.0, 5.0}, {10.0, 10.0, 25.0});
    EXPECT_EQ(f.flags(std::nullopt), (std::vector<bool>{false, false, true}));
    EXPECT_EQ(f.flags(50.0), (std::vector<bool>{false, false, true}));
}

TEST(RepOutlierFlags, HistoryAbsoluteLimitAndTiltRatio) {
    // Two windows see one other window each: below the minimum history.
    GateFixture two({1.0, 9.0}, {5.0, 45.0});
    EXPECT_EQ(two.flags(std::nullopt), (std::vector<bool>{false, false}));
    EXPECT_EQ(two.flags(50.0), (std::vector<bool>{false, false}));

    // A 55 degree tilt passes the absolute limit even as the only valid window.
    GateFixture lone({1.0}, {55.0});
    EXPECT_EQ(lone.flags(50.0), (std::vector<bool>{true}));
    EXPECT_EQ(lone.flags(std::nullopt), (std::vector<bool>{false}));

    // More than four times the others' median tilt: flagged whatever the energy.
    GateFixture tilted({2.0, 2.0, 2.0, 0.5}, {10.0, 10.0, 10.0, 41.0});
    EXPECT_EQ(tilted.flags(std::nullopt), (std::vector<bool>{false, false, false, true}));
    GateFixture justBelow({2.0, 2.0, 2.0, 0.5}, {10.0, 10.0, 10.0, 39.0});
    EXPECT_EQ(justBelow.flags(std::nullopt), (std::vector<bool>{false, false, false, false}));

    // Others without rotation (median energy 0) judge nobody.
    GateFixture still({0.0, 0.0, 0.0, 0.0}, {10.0, 10.0, 10.0, 45.0});
    EXPECT_EQ(still.flags(std::nullopt), (std::vector<bool>(4, false)));
}

TEST(RepOutlierFlags, InvalidWindowsAreNeverFlaggedAndNeverCounted) {
    GateFixture f({2.0, 2.0, 5.0}, {10.0, 10.0, 25.0});
    f.windows[0] = RepWindow::invalidWindow();
    // The third now sees a single valid other window: too little history.
    EXPECT_EQ(f.flags(std::nullopt), (std::vector<bool>{false, false, false}));

    // A window reduced to one sample or lying outside the lists is not measured.
    GateFixture g({2.0, 2.0, 5.0, 2.0}, {10.0, 10.0, 80.0, 10.0});
    g.windows[2] = {-20, 0, false};
    g.windows[3] = {1000, 2000, false};
    EXPECT_EQ(g.flags(50.0), (std::vector<bool>{false, false, false, false}));
}

TEST(RepWindows, WorkedExamples) {
    const std::vector<int64_t> one{200};
    EXPECT_EQ(repWindows(one, 1000), (std::vector<RepWindow>{{50, 350, false}}));
    const std::vector<int64_t> two{200, 100};
    EXPECT_EQ(repWindows(two, 1000),
              (std::vector<RepWindow>{{0, 150, false}, {150, 300, false}}));
    // Clipped to the samples, never ending before the repetition itself.
    const std::vector<int64_t> late{100, 200, 290};
    EXPECT_EQ(repWindows(late, 250), (std::vector<RepWindow>{{5, 150, false},
                                                              {150, 245, false},
                                                              {245, 290, false}}));
    EXPECT_TRUE(repWindows(std::vector<int64_t>{}, 1000).empty());
}

TEST(RepOutlierFlags, LeaveOneOutMediansMatchSortingTheOthersEachTime) {
    // Ties, repeated values and an invalid window: the flags equal those of medians taken
    // from each repetition's own list of the others, and a cache changes nothing.
    const std::vector<std::vector<double>> tables = {
        {1.0, 1.0, 5.0, 1.0, 1.0},   {2.0, 2.0, 2.0, 9.0},     {1.0, 3.0, 3.0, 3.0, 8.0, 1.0},
        {0.5, 4.0, 0.5, 4.0, 12.0},  {1.0, 2.0, 3.0, 4.0, 20.0, 5.0, 6.0}};
    for (const auto& energies : tables) {
        std::vector<double> tilts;
        for (size_t i = 0; i < energies.size(); ++i) tilts.push_back(5.0 + energies[i] * (i % 2 ? 4.0 : 3.0));
        GateFixture f(energies, tilts);
        f.windows[1].invalid = true;

        std::vector<std::optional<RepFeatures>> feats;
        for (const auto& w : f.windows) {
            if (w.invalid) feats.emplace_back();
            else feats.emplace_back(repFeatures(w.start, w.end, f.rotMag, f.gravity));
        }
        std::vector<bool> expected(f.windows.size(), false);
        for (size_t i = 0; i < feats.size(); ++i) {
            if (!feats[i]) continue;
            std::vector<double> e, t;
            for (size_t j = 0; j < feats.size(); ++j) {
                if (j == i || !feats[j]) continue;
                e.push_back(feats[j]->energy);
                t.push_back(feats[j]->maxTilt);
            }
            const double mE = median(e), mT = median(t);
            expected[i] = (2.0 * mE < feats[i]->energy && 2.0 * mT < feats[i]->maxTilt) ||
                          4.0 * mT < feats[i]->maxTilt;
        }
        EXPECT_EQ(f.flags(std::nullopt), expected);
        RepFeatureCache cache;
        for (int pass = 0; pass < 2; ++pass) {
            EXPECT_EQ(repOutlierFlags(f.windows, f.rotMag, f.gravity, 2, std::nullopt, 2.0, 4.0, &cache),
                      expected);
        }
        EXPECT_FALSE(cache.empty());
    }
}
