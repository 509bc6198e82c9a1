// The median kept over a settling series gives the selecting median at every look, while the
// list of positions and the open values around the settled stretch change.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "OrvexCore/Signal/OrderSelection.hpp"
#include "OrvexCore/WristDetection/SettledMedian.hpp"

using namespace orvex;

namespace {

struct Case {
    const char* name;
    double oddShare;  // of the values drawn as a zero (or now and then a NaN)
};

}  // namespace

TEST(SettledMedian, EqualsTheSelectingMedianAsTheSeriesSettles) {
    for (const Case c : {Case{"plain", 0.0}, Case{"zeros and NaNs", 0.002}}) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(5);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        auto draw = [&] {
            const double u = unit(rng);
            if (u < c.oddShare) return u < c.oddShare / 4 ? std::numeric_limits<double>::quiet_NaN() : 0.0;
            return std::round(unit(rng) * 40.0) / 8.0 - 1.0;  // ties among equal values
        };
        const int64_t total = 30000, from = 900;
        std::vector<double> x(total);
        std::vector<char> settled(total, 0);
        std::vector<int64_t> positions;
        wrist::SettledMedian kept;
        int64_t len = 0;
        for (int step = 0; step < 600; ++step) {
            len = std::min(total, len + 50);
            // Settled stretches grow in blocks, and now and then a look settles nothing.
            const int64_t to = step % 97 == 13 ? 0 : std::max<int64_t>(0, (len - 3000) / 700 * 700);
            for (int64_t k = 0; k < len; ++k) {
                if (settled[k] != 0) continue;
                if (k >= from && k < to) settled[k] = 1;
                x[k] = step == 0 || unit(rng) < 0.3 ? draw() : x[k] * (1.0 + 1e-13 * unit(rng));
            }
            // Presses appended at the end, and now and then one anywhere dropped or added.
            while ((positions.empty() ? 0 : positions.back()) + 140 < len) {
                positions.push_back((positions.empty() ? 0 : positions.back()) + 60 +
                                    static_cast<int64_t>(rng() % 80));
            }
            if (step % 7 == 3 && positions.size() > 2) {
                positions.erase(positions.begin() + static_cast<std::ptrdiff_t>(rng() % positions.size()));
            }
            if (step % 11 == 5 && positions.size() > 2) {
                const size_t at = rng() % (positions.size() - 1);
                if (positions[at + 1] - positions[at] > 2) {
                    positions.insert(positions.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                                     positions[at] + 1);
                }
            }
            std::vector<double> values;
            for (const int64_t p : positions) values.push_back(x[p]);
            const bool plain = std::none_of(values.begin(), values.end(),
                                            [](double v) { return v == 0.0 || v != v; });
            bool keptPlain = !plain;
            const double m = kept.median(x, positions, from, to, keptPlain);
            ASSERT_EQ(keptPlain, plain) << "step " << step;
            ASSERT_EQ(std::bit_cast<uint64_t>(m), std::bit_cast<uint64_t>(signal::medianBySelection(values)))
                << "step " << step;
        }
    }
}
