#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "OrvexCore/Signal/KeptPercentile.hpp"
#include "OrvexCore/Signal/OrderSelection.hpp"

using namespace orvex::signal;

// A series whose values drift a little from look to look, now and then jump, turn zero or NaN,
// asked at peaks that come and go: every 75th percentile and median is the selecting one's,
// bit for bit, whether the kept bounds hold or not.
TEST(KeptPercentile, GivesTheSelectingResultsOfEveryDriftingListBitForBit) {
    std::mt19937 rng(11);
    const auto pick = [&](uint32_t n) { return static_cast<size_t>(rng() % n); };
    std::vector<double> x(400);
    for (double& v : x) v = 0.1 + 0.01 * static_cast<double>(pick(100));
    std::vector<int64_t> positions;
    KeptPercentile percentile, median;
    for (int look = 0; look < 3000; ++look) {
        for (double& v : x) v += 1e-6 * (static_cast<double>(pick(3)) - 1.0);
        if (pick(20) == 0) x[pick(400)] = 0.05 + 0.01 * static_cast<double>(pick(200));
        if (pick(200) == 0) x[pick(400)] = pick(2) == 0 ? 0.0 : std::numeric_limits<double>::quiet_NaN();
        if (pick(200) == 0) x[pick(400)] = 0.3;
        positions.clear();
        const size_t stride = 1 + pick(4);
        for (size_t p = pick(3); p < x.size(); p += stride) positions.push_back(static_cast<int64_t>(p));
        if (pick(50) == 0) positions.resize(pick(3));
        std::vector<double> values;
        for (const int64_t p : positions) values.push_back(x[static_cast<size_t>(p)]);
        std::vector<double> copy = values;
        const double want75 = percentileBySelection(copy, 75.0);
        copy = values;
        const double wantMedian = medianBySelection(copy);
        ASSERT_EQ(std::bit_cast<uint64_t>(percentile.at(x, positions, 75.0)),
                  std::bit_cast<uint64_t>(want75)) << "look " << look;
        ASSERT_EQ(std::bit_cast<uint64_t>(median.median(x, positions)),
                  std::bit_cast<uint64_t>(wantMedian)) << "look " << look;
    }
}
