#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <utility>
#include <vector>

#include "OrvexCore/Signal/ChunkedSeries.hpp"

namespace {

using Triple = std::array<double, 3>;
using Series = orvex::ChunkedSeries<Triple>;
constexpr std::size_t kChunk = Series::chunkSize;

Triple valueAt(std::size_t k, double shift = 0.0) {
    const auto x = static_cast<double>(k);
    return {x + shift, -x, x * 0.5};
}

// Every value read back by index and copied out over windows that start, end or lie across a
// block's edge, also after the series was moved and after it was emptied and filled again.
TEST(ChunkedSeries, ReadsBackEveryValueAcrossTheBlocksEdges) {
    Series series;
    const std::size_t count = 2 * kChunk + 5;
    for (std::size_t k = 0; k < count; ++k) series.push_back(valueAt(k));
    Series moved(std::move(series));

    for (double shift : {0.0, 7.0}) {
        SCOPED_TRACE(shift);
        ASSERT_EQ(moved.size(), count);
        for (std::size_t k = 0; k < count; ++k) ASSERT_EQ(moved[k], valueAt(k, shift)) << k;
        EXPECT_EQ(moved.front(), valueAt(0, shift));
        EXPECT_EQ(moved.back(), valueAt(count - 1, shift));
        for (const auto& [from, length] : std::vector<std::pair<std::size_t, std::size_t>>{
                 {0, 0}, {0, 1}, {kChunk - 3, 3}, {kChunk - 3, 7}, {kChunk, 4}, {1, 2 * kChunk + 4}, {count - 1, 1}}) {
            std::vector<Triple> out(length);
            moved.copyOut(from, length, out.data());
            for (std::size_t k = 0; k < length; ++k) ASSERT_EQ(out[k], valueAt(from + k, shift)) << from << "+" << k;
        }
        moved.clear();
        EXPECT_TRUE(moved.empty());
        for (std::size_t k = 0; k < count; ++k) moved.push_back(valueAt(k, 7.0));
    }
}

}  // namespace
