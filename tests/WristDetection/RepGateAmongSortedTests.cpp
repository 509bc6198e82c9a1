#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <vector>

#include "OrvexCore/WristDetection/RepOutlierGate.hpp"

using namespace orvex::wrist;

// Given the sorted energies and tilts of the measured windows, the gate flags what the sorting
// gate flags: with repeated values, unmeasured windows, too short a history and either limit.
TEST(RepOutlierFlagsAmong, FlagsWhatTheSortingGateFlags) {
    struct Case {
        size_t windows;
        int64_t minHistory;
        std::optional<double> maxTilt;
    };
    const Case cases[] = {{1, 2, 50.0}, {3, 2, 50.0}, {4, 5, std::nullopt}, {40, 2, 50.0},
                          {41, 2, std::nullopt}};
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pick(0, 9);
    for (const Case& c : cases) {
        for (int round = 0; round < 20; ++round) {
            std::vector<std::optional<RepFeatures>> features;
            std::vector<double> energies, tilts;
            for (size_t k = 0; k < c.windows; ++k) {
                if (pick(rng) == 0) {
                    features.emplace_back();
                    continue;
                }
                // Few distinct values, so that equal entries and outliers both occur.
                const RepFeatures f{0.5 * pick(rng), 7.0 * pick(rng)};
                features.emplace_back(f);
                energies.push_back(f.energy);
                tilts.push_back(f.maxTilt);
            }
            std::sort(energies.begin(), energies.end());
            std::sort(tilts.begin(), tilts.end());
            EXPECT_EQ(repOutlierFlagsAmong(features, energies, tilts, c.minHistory, c.maxTilt, 2.0,
                                           4.0),
                      repOutlierFlagsOf(features, c.minHistory, c.maxTilt, 2.0, 4.0))
                << c.windows << " windows, round " << round;
        }
    }
}
