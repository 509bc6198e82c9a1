#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "OrvexCore/Signal/CommonPrefix.hpp"

namespace {

using Prefix = size_t (*)(std::span<const int64_t>, std::span<const int64_t>);

// Lists that part at every place around the blocks compared at once (or the stretches halved),
// and lists of which one is the start of the other.
TEST(CommonPrefix, CountsTheEqualLeadingEntriesWhereverTheListsPart) {
    for (const auto& [name, commonPrefix] :
         {std::pair<const char*, Prefix>{"blocks", orvex::signal::commonPrefix},
          std::pair<const char*, Prefix>{"doubling", orvex::signal::commonPrefixLong}}) {
        SCOPED_TRACE(name);
        for (size_t length : {0U, 1U, 16U, 17U, 31U, 32U, 33U, 64U, 65U, 100U, 333U}) {
            std::vector<int64_t> a(length);
            for (size_t k = 0; k < length; ++k) a[k] = static_cast<int64_t>(k * 7 % 13);
            for (size_t cut = 0; cut <= length; ++cut) {
                const std::vector<int64_t> shorter(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(cut));
                EXPECT_EQ(commonPrefix(a, shorter), cut) << length << " " << cut;
                EXPECT_EQ(commonPrefix(shorter, a), cut) << length << " " << cut;
                if (cut == length) continue;
                std::vector<int64_t> b = a;
                b[cut] += 1;
                b.back() += 1;  // a later difference never counts
                EXPECT_EQ(commonPrefix(a, b), cut) << length << " " << cut;
            }
        }
    }
}

}  // namespace
