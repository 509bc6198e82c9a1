#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "OrvexCore/Signal/PeakFinder.hpp"
#include "OrvexCore/Signal/SettledPeakIndices.hpp"

using namespace orvex::signal;

namespace {

// A series that grows at its end while its first `front` values and those from `settled` on
// move a little at every look (every third look a lot); the values between stay. Bumps of varied
// height on noise, and slow rises and falls of small bumps where a prominence walk runs far.
TEST(SettledPeakIndices, EveryLookGivesTheSearchOverTheWholeSeries) {
    for (const int64_t front : {0, 300, 900}) {
        std::mt19937 rng(static_cast<uint32_t>(7 + front));
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        auto value = [&](size_t i) {
            const double t = static_cast<double>(i);
            const auto k = static_cast<double>(i % 700);
            const size_t stretch = (i / 700) % 3;
            if (stretch != 0) {
                return 0.3 + (stretch == 1 ? 1e-6 : -1e-6) * k + 0.001 * std::sin(0.1 * k);
            }
            return 0.5 * std::sin(0.05 * t) + 0.3 * std::sin(0.013 * t) + 0.002 * u(rng);
        };
        std::vector<double> base, x;
        SettledPeakIndices search, byExtrema;
        int64_t settled = 0;
        for (int look = 0; look < 400; ++look) {
            for (int k = 0; k < 20; ++k) base.push_back(value(base.size()));
            x.resize(base.size());
            const auto n = static_cast<int64_t>(x.size());
            if (look % 7 == 0) settled = std::max(settled, n - 600);
            const double shake = look % 3 == 0 ? 0.05 : 1e-4;
            for (int64_t i = 0; i < n; ++i) {
                const bool moves = i < front || i >= std::max(settled, front);
                x[i] = moves ? base[i] + shake * u(rng) : base[i];
            }
            const std::vector<int64_t> maxima = localMaxima(x);
            const PeakBlocks blocks(x);
            const std::vector<int64_t> kept =
                search.find(x, maxima, blocks, 40, 0.02, front, std::max(settled, front));
            const std::vector<int64_t> plain = findPeakIndicesAmong(x, maxima, blocks, 40, 0.02);
            ASSERT_EQ(kept, plain) << "front " << front << ", look " << look;
            // The noise leaves no two equal neighbours: the walks may go by the extrema.
            std::vector<int64_t> minima;
            for (int64_t j = 1; j + 1 < n; ++j) {
                if (x[j] < x[j - 1] && x[j] < x[j + 1]) minima.push_back(j);
            }
            ASSERT_EQ(byExtrema.find(x, maxima, blocks, 40, 0.02, front, std::max(settled, front),
                                     minima),
                      plain)
                << "by the extrema, front " << front << ", look " << look;
        }
    }
}

// The search over a whole series (nothing settled yet) on rough series: steps of one value
// (plateaus and equal neighbours), zeros of both signs, NaN, runs of many close maxima, and
// settings from none to far apart and from no prominence to a large one.
TEST(SettledPeakIndices, AWholeSeriesGivesThePlainSearchForEverySetting) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int series = 0; series < 60; ++series) {
        const size_t n = 3 + static_cast<size_t>(series) * 37;
        std::vector<double> x(n);
        for (size_t i = 0; i < n; ++i) {
            const double smooth = std::sin(0.05 * static_cast<double>(i) * (1 + series % 4));
            const double r = u(rng);
            x[i] = series % 3 == 0 ? std::round(4.0 * smooth + r) / 4.0 : smooth + 0.05 * r;
            if (r > 0.97) x[i] = r > 0.985 ? 0.0 : -0.0;
            if (series % 5 == 4 && r < -0.99) x[i] = nan;
        }
        const std::vector<int64_t> maxima = localMaxima(x);
        const PeakBlocks blocks(x);
        for (const int64_t distance : {1, 3, 40}) {
            for (const double prominence : {0.0, 0.02, 0.5}) {
                SettledPeakIndices search;
                ASSERT_EQ(search.find(x, maxima, blocks, distance, prominence, 0, 0),
                          findPeakIndicesAmong(x, maxima, blocks, distance, prominence))
                    << "series " << series << ", distance " << distance << ", prominence "
                    << prominence;
            }
        }
        // Without NaN or equal neighbours the walks may go by the extrema, whether the series
        // first turns down or up.
        bool strict = true;
        for (size_t i = 1; i + 1 < n; ++i) strict &= x[i] < x[i + 1] || x[i + 1] < x[i];
        if (!strict) continue;
        for (const double sign : {1.0, -1.0}) {
            std::vector<double> y(x);
            for (double& v : y) v *= sign;
            const std::vector<int64_t> top = localMaxima(y);
            std::vector<double> negated(y);
            for (double& v : negated) v = -v;
            const std::vector<int64_t> bottom = localMaxima(negated);
            const PeakBlocks yBlocks(y);
            for (const int64_t distance : {1, 40}) {
                SettledPeakIndices search;
                ASSERT_EQ(search.find(y, top, yBlocks, distance, 0.02, 0, 0, bottom),
                          findPeakIndicesAmong(y, top, yBlocks, distance, 0.02))
                    << "by the extrema, series " << series << ", sign " << sign
                    << ", distance " << distance;
            }
        }
    }
}

}  // namespace
