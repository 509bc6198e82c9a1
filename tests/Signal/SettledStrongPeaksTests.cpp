#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "OrvexCore/Signal/KeptPercentile.hpp"
#include "OrvexCore/Signal/OrderSelection.hpp"
#include "OrvexCore/Signal/SettledStrongPeaks.hpp"

using namespace orvex::signal;

namespace {

// The peaks at or above fraction × the q-th percentile of their values, all when fewer than 2.
std::vector<int64_t> plainStrong(const std::vector<double>& x, const std::vector<int64_t>& peaks,
                                 double fraction, double q) {
    if (peaks.size() < 2) return peaks;
    std::vector<double> values;
    for (const int64_t p : peaks) values.push_back(x[static_cast<size_t>(p)]);
    const double threshold = fraction * percentileBySelection(values, q);
    std::vector<int64_t> out;
    for (const int64_t p : peaks) {
        if (x[static_cast<size_t>(p)] >= threshold) out.push_back(p);
    }
    return out;
}

}  // namespace

// A growing series whose values before and after a settled stretch drift and jump from look to
// look and now and then turn zero or NaN, the stretch's end moving on (and at some looks none is
// named), asked at peaks that come and go: every selection is the plain one.
TEST(SettledStrongPeaks, SelectsThePlainStrongPeaksOfEveryLook) {
    std::mt19937 rng(5);
    const auto pick = [&](uint32_t n) { return static_cast<size_t>(rng() % n); };
    std::vector<double> x(600);
    for (double& v : x) v = 0.1 + 0.01 * static_cast<double>(pick(100));
    SettledStrongPeaks strong(0.55, 75.0);
    KeptPercentile fallback;
    std::vector<int64_t> peaks, out;
    const int64_t stableFrom = 60;
    int64_t stableTo = 100;
    for (int look = 0; look < 3000; ++look) {
        stableTo = std::min<int64_t>(stableTo + static_cast<int64_t>(pick(3)), 560);
        auto drifts = [&](size_t p) {
            return static_cast<int64_t>(p) < stableFrom || static_cast<int64_t>(p) >= stableTo;
        };
        for (size_t p = 0; p < x.size(); ++p) {
            if (!drifts(p)) continue;
            x[p] += 1e-6 * (static_cast<double>(pick(3)) - 1.0);
            if (pick(400) == 0) x[p] = 0.05 + 0.01 * static_cast<double>(pick(200));
            if (pick(20000) == 0) {
                x[p] = pick(2) == 0 ? 0.0 : std::numeric_limits<double>::quiet_NaN();
            }
        }
        std::vector<int64_t> next;
        for (size_t p = 0; p < x.size(); ++p) {
            const bool was =
                std::binary_search(peaks.begin(), peaks.end(), static_cast<int64_t>(p));
            bool is = was;
            if (look == 0) {
                is = pick(4) == 0;
            } else if (pick(drifts(p) ? 50 : 5000) == 0) {
                is = !was;
            }
            if (is) next.push_back(static_cast<int64_t>(p));
        }
        if (pick(300) == 0) next.resize(pick(3));
        peaks = next;
        const int64_t named = pick(100) == 0 ? 0 : stableTo;
        strong.select(x, peaks, stableFrom, named, fallback, out);
        ASSERT_EQ(out, plainStrong(x, peaks, 0.55, 75.0)) << "look " << look;
    }
}
