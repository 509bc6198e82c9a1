// The selected order statistics against the sorted ones they stand in for, bit for bit, on
// random lists with ties, signed zeros, NaN and infinities, and on the empty list.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "OrvexCore/Signal/OrderSelection.hpp"
#include "OrvexCore/Signal/OrderStatistics.hpp"
#include "OrvexCore/Signal/SortIfNeeded.hpp"

using namespace orvex::signal;

namespace {

uint64_t bitsOf(double x) {
    uint64_t b = 0;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// Bit for bit, except that any NaN equals any NaN.
bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || bitsOf(a) == bitsOf(b); }

std::vector<double> randomList(std::mt19937_64& rng, size_t n, int kind) {
    std::uniform_int_distribution<int> small(-3, 3);
    std::uniform_real_distribution<double> real(-2.0, 2.0);
    std::vector<double> v;
    for (size_t k = 0; k < n; ++k) {
        switch (kind) {
        case 0: v.push_back(real(rng)); break;                                 // distinct
        case 1: v.push_back(0.25 * small(rng) + 0.5); break;                   // ties, no zero
        case 2: v.push_back(small(rng) == 0 ? -0.0 : 0.5 * small(rng)); break;  // signed zeros
        default: {
            const int pick = small(rng);
            v.push_back(pick == 3    ? std::numeric_limits<double>::quiet_NaN()
                        : pick == -3 ? -std::numeric_limits<double>::infinity()
                                     : real(rng));
        }
        }
    }
    return v;
}

}  // namespace

TEST(OrderSelection, MatchesTheSortedStatisticsOnEveryKindOfList) {
    std::mt19937_64 rng(7);
    EXPECT_TRUE(same(selectedMedian({}), median({})));
    EXPECT_TRUE(same(selectedUpperMedian({}), upperMedian(std::span<const double>{})));
    EXPECT_TRUE(same(selectedPercentile75({}), percentile75({})));
    std::vector<double> empty;
    EXPECT_TRUE(same(percentileBySelection(empty, 75.0), percentile(empty, 75.0)));
    EXPECT_TRUE(same(medianBySelection(empty), median(empty)));
    for (int kind = 0; kind < 4; ++kind) {
        for (size_t n = 1; n <= 40; ++n) {
            for (int round = 0; round < 5; ++round) {
                const std::vector<double> v = randomList(rng, n, kind);
                SCOPED_TRACE("kind " + std::to_string(kind) + " n " + std::to_string(n));
                EXPECT_TRUE(same(selectedMedian(v), median(v)));
                EXPECT_TRUE(same(selectedUpperMedian(v), upperMedian(std::span<const double>(v))));
                EXPECT_TRUE(same(selectedPercentile75(v), percentile75(v)));
                for (double q : {0.0, 12.5, 50.0, 75.0, 99.0, 100.0}) {
                    std::vector<double> scratch = v;
                    EXPECT_TRUE(same(percentileBySelection(scratch, q), percentile(v, q))) << q;
                }
                std::vector<double> scratch = v;
                EXPECT_TRUE(same(medianBySelection(scratch), median(v)));
            }
        }
    }
}

TEST(SortIfNeeded, LeavesWhatAStableSortLeaves) {
    // Pairs ordered by their first member only: a stable sort keeps the second members of
    // equal keys in their order, sorted input or not.
    std::mt19937_64 rng(3);
    std::uniform_int_distribution<int> key(0, 5);
    const auto byKey = [](const std::pair<int, int>& a, const std::pair<int, int>& b) { return a.first < b.first; };
    for (int round = 0; round < 50; ++round) {
        std::vector<std::pair<int, int>> v;
        for (int k = 0; k < 30; ++k) v.emplace_back(key(rng), k);
        if (round % 2 == 0) std::stable_sort(v.begin(), v.end(), byKey);  // already in order
        std::vector<std::pair<int, int>> want = v;
        std::stable_sort(want.begin(), want.end(), byKey);
        stableSortIfNeeded(v.begin(), v.end(), byKey);
        EXPECT_EQ(v, want);
    }
}

TEST(SortIfNeeded, MergingAfterTheSortedStartLeavesWhatAStableSortLeaves) {
    // A sorted list with a few entries appended (keys repeat, so the order of equal keys
    // shows), and now and then a list in no order at all.
    std::mt19937_64 rng(4);
    std::uniform_int_distribution<int> key(0, 8);
    const auto byKey = [](const std::pair<int, int>& a, const std::pair<int, int>& b) { return a.first < b.first; };
    for (int round = 0; round < 60; ++round) {
        std::vector<std::pair<int, int>> v;
        for (int k = 0; k < 30; ++k) v.emplace_back(key(rng), k);
        if (round % 5 != 0) std::stable_sort(v.begin(), v.end(), byKey);
        for (int k = 0; k < round % 4; ++k) v.emplace_back(key(rng), 30 + k);
        std::vector<std::pair<int, int>> want = v;
        std::stable_sort(want.begin(), want.end(), byKey);
        // Told where the known sorted start ends (none, or the 30 sorted entries).
        std::vector<std::pair<int, int>> told = v;
        const std::ptrdiff_t known = round % 5 != 0 ? 30 : 0;
        stableSortAfterSortedPrefix(told.begin(), told.begin() + known, told.end(), byKey);
        stableSortAfterSortedPrefix(v.begin(), v.end(), byKey);
        EXPECT_EQ(v, want);
        EXPECT_EQ(told, want);
    }
}
