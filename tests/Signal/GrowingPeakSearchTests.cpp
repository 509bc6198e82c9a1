#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "OrvexCore/Signal/FirstPositionPeakFinder.hpp"
#include "OrvexCore/Signal/GrowingPeakSearch.hpp"
#include "OrvexCore/Signal/Negated.hpp"

using namespace orvex::signal;

namespace {

struct Noise {
    uint64_t state;
    double operator()() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state >> 40) / static_cast<double>(1ull << 24) - 0.5;
    }
};

// Swings, drifts, plateaus (rounded stretches), equal peaks, runs of one value and a few NaNs.
std::vector<double> series(int shape, size_t n, Noise& noise) {
    std::vector<double> x;
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i);
        double v = 0.0;
        switch (shape) {
        case 0: v = std::sin(t * 0.06) + 0.3 * std::sin(t * 0.011) + 0.08 * noise(); break;
        case 1: v = -0.002 * t + 0.05 * noise(); break;     // falling: peaks wait long for a right base
        case 2: v = 0.002 * t + 0.05 * noise(); break;      // rising: every peak is a new high
        case 3: v = std::round(4.0 * std::sin(t * 0.2)) + 0.01 * std::round(3 * noise()); break;
        default: v = 0.2 * noise(); break;                  // noise: no settling point for long
        }
        if (i % 97 < 3) v = std::round(v * 10) / 10;
        if (i % 389 == 200) v = std::numeric_limits<double>::quiet_NaN();
        x.push_back(v);
    }
    return x;
}

}  // namespace

// A growing series whose last three values change at every search, as the flush's drained tail
// does: every search equals a search of the whole series from scratch.
TEST(GrowingPeakSearch, EachSearchOfAGrowingSeriesEqualsASearchFromScratch) {
    for (int shape = 0; shape < 5; ++shape) {
        SCOPED_TRACE("shape " + std::to_string(shape));
        Noise noise{static_cast<uint64_t>(11 + shape)};
        const std::vector<double> whole = series(shape, 1500, noise);
        GrowingPeakSearch peaks(false);
        GrowingPeakSearch troughs(true);
        for (size_t n = 2; n <= whole.size(); n += (n < 40 ? 1 : 25)) {
            std::vector<double> x(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
            const size_t stable = n >= 3 ? n - 3 : 0;
            for (size_t k = stable; k < n; ++k) x[k] += 0.3 * noise();
            const std::vector<double> negatedX = negated(x);
            for (int64_t distance : {1, 2, 20, 30}) {
                for (double prominence : {0.0, 0.04}) {
                    ASSERT_EQ(peaks.find(x, stable, distance, prominence),
                              findPeaksFlatTopFirst(x, distance, prominence))
                        << n << " " << distance << " " << prominence;
                    ASSERT_EQ(troughs.find(x, stable, distance, prominence),
                              findPeaksFlatTopFirst(negatedX, distance, prominence))
                        << n << " " << distance << " " << prominence;
                }
            }
        }
    }
}

TEST(GrowingPeakSearch, FewerStableValuesThanBeforeStartOver) {
    GrowingPeakSearch search;
    const std::vector<double> first{0, 3, 0, 1, 0, 5, 0};
    EXPECT_EQ(search.find(first, first.size(), 2, 0.5), findPeaksFlatTopFirst(first, 2, 0.5));
    const std::vector<double> other{0, 1, 0, 4, 0};
    EXPECT_EQ(search.find(other, 2, 2, 0.5), findPeaksFlatTopFirst(other, 2, 0.5));
}

// The live recounts ask one search at one distance and prominence each time: the maxima still
// waiting for a right base change their verdict while the rest keep theirs.
TEST(GrowingPeakSearch, SearchesAtOneProminenceEqualSearchesFromScratch) {
    for (int shape = 0; shape < 5; ++shape) {
        for (double prominence : {0.04, 0.3}) {
            SCOPED_TRACE("shape " + std::to_string(shape) + " prominence " + std::to_string(prominence));
            Noise noise{static_cast<uint64_t>(31 + shape)};
            const std::vector<double> whole = series(shape, 1500, noise);
            GrowingPeakSearch peaks(false);
            GrowingPeakSearch troughs(true);
            for (size_t n = 2; n <= whole.size(); n += (n < 40 ? 1 : 3)) {
                std::vector<double> x(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
                const size_t stable = n >= 3 ? n - 3 : 0;
                for (size_t k = stable; k < n; ++k) x[k] += 0.3 * noise();
                for (int64_t distance : {2, 20}) {
                    ASSERT_EQ(peaks.find(x, stable, distance, prominence),
                              findPeaksFlatTopFirst(x, distance, prominence))
                        << n << " " << distance;
                    ASSERT_EQ(troughs.find(x, stable, distance, prominence),
                              findPeaksFlatTopFirst(negated(x), distance, prominence))
                        << n << " " << distance;
                }
            }
        }
    }
}

// What a search calls final leads every later result of its lineage; another prominence has a
// lineage of its own, and starting over begins a new one.
TEST(GrowingPeakSearch, FinalLeadsStayInEveryLaterResult) {
    for (int shape = 0; shape < 5; ++shape) {
        SCOPED_TRACE("shape " + std::to_string(shape));
        Noise noise{static_cast<uint64_t>(51 + shape)};
        const std::vector<double> whole = series(shape, 1500, noise);
        GrowingPeakSearch search(shape % 2 == 1);
        std::vector<std::vector<int64_t>> finals;  // each call's final lead
        uint64_t lineage = 0;
        size_t longest = 0;
        for (size_t n = 3; n <= whole.size(); n += (n < 40 ? 1 : 7)) {
            std::vector<double> x(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
            const size_t stable = n - 3;
            for (size_t k = stable; k < n; ++k) x[k] += 0.3 * noise();
            const std::vector<int64_t> result = search.find(x, stable, 30, 0.04);
            if (finals.empty()) lineage = search.lineage();
            ASSERT_EQ(search.lineage(), lineage) << n;
            ASSERT_LE(search.finalLead(), result.size()) << n;
            for (const std::vector<int64_t>& lead : finals) {
                ASSERT_LE(lead.size(), result.size()) << n;
                ASSERT_TRUE(std::equal(lead.begin(), lead.end(), result.begin())) << n;
            }
            finals.emplace_back(result.begin(), result.begin() + static_cast<std::ptrdiff_t>(search.finalLead()));
            longest = std::max(longest, search.finalLead());
        }
        if (shape == 0 || shape == 2) {
            EXPECT_GT(longest, 0u);  // the swings' lead does settle
        }

        const std::vector<double> x(whole.begin(), whole.end());
        search.find(x, x.size(), 30, 0.3);
        EXPECT_NE(search.lineage(), lineage);
        search.find(x, x.size(), 30, 0.04);
        EXPECT_EQ(search.lineage(), lineage);
        search.find(std::span<const double>(x).first(100), 100, 30, 0.04);
        EXPECT_NE(search.lineage(), lineage);
    }
}
