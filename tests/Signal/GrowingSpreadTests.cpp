#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "OrvexCore/Signal/GrowingSpread.hpp"
#include "OrvexCore/Signal/Statistics.hpp"

using orvex::standardDeviation;
using orvex::signal::GrowingSpread;

// Limits on both sides of the series' own deviation, down to the neighbouring doubles, where
// only the full computation can decide: every answer is standardDeviation()'s.
TEST(GrowingSpread, AnswersAsTheFullDeviationDoesAsTheSeriesGrows) {
    uint64_t state = 3;
    auto noise = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state >> 40) / static_cast<double>(1ull << 24) - 0.5;
    };
    std::vector<double> x;
    GrowingSpread spread;
    for (int step = 0; step < 400; ++step) {
        for (int k = 0; k < 25; ++k) x.push_back((step % 80 < 40 ? 0.3 : 2.5) * noise() + 0.1);
        const double sd = standardDeviation(x);
        for (double limit : {0.0, 0.8, 0.999 * sd, std::nextafter(sd, 0.0), sd, std::nextafter(sd, 10.0), 1.001 * sd}) {
            ASSERT_EQ(spread.exceeds(x, limit), sd > limit) << x.size() << " " << limit;
        }
    }
    const std::vector<double> restart{1.0, 3.0};
    EXPECT_EQ(spread.exceeds(restart, 0.9), standardDeviation(restart) > 0.9);
    EXPECT_FALSE(spread.exceeds(std::vector<double>{}, 0.1));
}
