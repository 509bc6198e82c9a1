#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "OrvexCore/Signal/CommonPrefix.hpp"

namespace {

using orvex::signal::commonPrefixLong;
using orvex::signal::commonSuffix;

// Lists that part at every place around the blocks and doubling stretches compared at once,
// and lists of which one is the start (or the end) of the other.
TEST(CommonSuffix, CountsTheEqualEntriesAtEitherEndWhereverTheListsPart) {
    for (size_t length : {0U, 1U, 31U, 32U, 33U, 96U, 97U, 225U, 300U}) {
        std::vector<int64_t> a(length);
        for (size_t k = 0; k < length; ++k) a[k] = static_cast<int64_t>(k * 7 % 13);
        for (size_t cut = 0; cut <= length; ++cut) {
            const auto at = a.begin() + static_cast<std::ptrdiff_t>(cut);
            const std::vector<int64_t> head(a.begin(), at), tail(at, a.end());
            EXPECT_EQ(commonPrefixLong(a, head), cut) << length << " " << cut;
            EXPECT_EQ(commonPrefixLong(head, a), cut) << length << " " << cut;
            EXPECT_EQ(commonSuffix(a, tail, tail.size()), tail.size()) << length << " " << cut;
            EXPECT_EQ(commonSuffix(a, a, cut), cut) << length << " " << cut;  // at most the limit
            if (cut == length) continue;
            std::vector<int64_t> b = a;
            b[cut] += 1;
            EXPECT_EQ(commonPrefixLong(a, b), cut) << length << " " << cut;
            EXPECT_EQ(commonSuffix(a, b, length), length - cut - 1) << length << " " << cut;
        }
    }
}

}  // namespace
