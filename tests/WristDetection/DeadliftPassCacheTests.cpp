#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "AppleWatchDetectorFinalPassesTestAccess.hpp"
#include "OrvexCore/WristDetection/AppleWatchDetector.hpp"
#include "OrvexCore/WristDetection/AppleWatchPassCache.hpp"

using namespace orvex;
using Access = AppleWatchDetectorFinalPassesTestAccess;

namespace {

// A long deadlift set's signals, from which each look takes the first n samples: a dip of the
// smoothed vertical acceleration per pull (some too shallow to count), a gravity tilt and a
// pitch change over each pull's window (now and then far beyond the others) on a shaky wrist,
// and a candidate for most pulls.
struct LongSet {
    std::vector<double> smoothedVA, smoothedRoll, pitch;
    std::vector<Vector3> gravity, rotation;
    std::vector<AppleWatchDetector::RollExtremum> troughs;
    std::vector<RepCandidate> candidates;  // ascending troughIdx

    explicit LongSet(uint32_t seed) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        const size_t n = 9000;
        smoothedVA.assign(n, 0.0);
        smoothedRoll.resize(n);
        pitch.assign(n, 0.0);
        gravity.assign(n, Vector3{1.0, 0.0, 0.0});
        rotation.assign(n, Vector3{0.0, 0.0, 0.0});
        for (size_t k = 0; k < n; ++k) {
            smoothedVA[k] = 0.02 * (u(rng) - 0.5);
            smoothedRoll[k] = 0.3 * std::sin(static_cast<double>(k) * 0.04);
            rotation[k] = {0.1 * (u(rng) - 0.5), 0.0, 0.2 * (u(rng) - 0.5)};
        }
        int64_t prevPeak = -1;
        for (int64_t dip = 200; dip + 200 < static_cast<int64_t>(n);) {
            const double depth = u(rng) < 0.15 ? 0.15 : 0.3 + 0.3 * u(rng);
            // Some pulls dip twice, the later dip deeper, within the peak search's distance.
            const bool twice = u(rng) < 0.3;
            for (int64_t s = dip - 30; s <= dip + 30; ++s) {
                const double x = static_cast<double>(s - dip) / (twice ? 4.0 : 8.0);
                const double y = static_cast<double>(s - dip - 12) / 4.0;
                smoothedVA[s] -= depth * std::exp(-x * x) + (twice ? 1.2 * depth * std::exp(-y * y) : 0.0);
            }
            const int64_t trough = dip - 5 + static_cast<int64_t>(rng() % 11);
            if (u(rng) < 0.6) troughs.push_back({trough - 3, -0.2});
            const bool odd = u(rng) < 0.2;
            const double tilt = odd ? 20.0 + 20.0 * u(rng) : 8.0 + 6.0 * u(rng);
            const double pitchChange = odd ? 0.3 + 0.5 * u(rng) : 0.1 + 0.2 * u(rng);
            const int64_t peak = trough + 55 + static_cast<int64_t>(rng() % 10);
            const int64_t from = prevPeak >= 0 ? prevPeak : trough - 80;
            for (int64_t s = from; s <= peak; ++s) {
                const double w = static_cast<double>(s - from) / static_cast<double>(peak - from);
                const double r = (tilt * w + 12.0 * (u(rng) - 0.5)) * M_PI / 180.0;
                gravity[s] = {std::cos(r), std::sin(r), 0.0};
                pitch[s] = pitchChange * w;
            }
            if (u(rng) < 0.8) {
                RepCandidate c;
                c.troughIdx = trough;
                // Without a previous peak near, the window starts one spacing of the set back.
                c.prevPeakIdx = u(rng) < 0.4 ? -1 : prevPeak;
                c.peakIdx = peak;
                c.descentAmp = c.ascentAmp = 0.3;
                c.minSVA = -depth;
                c.rescued = u(rng) < 0.1;
                c.isSlow = u(rng) < 0.05;
                candidates.push_back(c);
            }
            prevPeak = peak;
            // The lifter slows down halfway: the set's spacing, and with it the windows of
            // pulls without a previous peak, moves.
            dip += (dip < 4500 ? 140 : 200) + static_cast<int64_t>(rng() % 21);
        }
    }

    // The detector state of a look at the first n samples; now and then one candidate of the
    // look is missing, as a provisional analysis may drop one that the next keeps.
    AppleWatchDetector look(size_t n, std::mt19937& rng) const {
        AppleWatchDetector d("deadlift");
        d.smoothedVA.assign(smoothedVA.begin(), smoothedVA.begin() + static_cast<std::ptrdiff_t>(n));
        d.smoothedRoll.assign(smoothedRoll.begin(), smoothedRoll.begin() + static_cast<std::ptrdiff_t>(n));
        d.pitchRaw.assign(pitch.begin(), pitch.begin() + static_cast<std::ptrdiff_t>(n));
        d.rawGrav.assign(gravity.begin(), gravity.begin() + static_cast<std::ptrdiff_t>(n));
        d.rawRot.assign(rotation.begin(), rotation.begin() + static_cast<std::ptrdiff_t>(n));
        for (const auto& t : troughs) {
            if (t.index < static_cast<int64_t>(n)) d.troughs.push_back(t);
        }
        for (const auto& c : candidates) {
            if (c.peakIdx < static_cast<int64_t>(n)) d.candidates.push_back(c);
        }
        if (d.candidates.size() > 5 && rng() % 4 == 0) {
            d.candidates.erase(d.candidates.begin() + static_cast<std::ptrdiff_t>(rng() % d.candidates.size()));
        }
        d.repCount = static_cast<int64_t>(d.candidates.size());
        return d;
    }
};

}  // namespace

// Looks at a growing set, with what earlier looks kept, give what fresh looks give: the same
// inserted pulls and the same trimmed tails, provisional and final.
TEST(DeadliftPassCache, KeptDipsAndTailModelGiveWhatFreshPassesGive) {
    int64_t inserted = 0;  // looks where a pull was inserted
    int64_t trimmed = 0;   // looks where the tail lost a pull
    for (uint32_t seed : {3u, 4u, 5u}) {
        SCOPED_TRACE(seed);
        const LongSet set(seed);
        AppleWatchPassCache cache;
        std::mt19937 rng(seed);
        for (size_t n = 100; n <= set.smoothedVA.size(); n += 10 + rng() % 40) {
            const bool final = rng() % 8 == 0;
            AppleWatchDetector fresh = set.look(n, rng);
            AppleWatchDetector kept = fresh;
            Access::usePassCache(kept, &cache);
            const size_t before = fresh.candidates.size();
            Access::insertMissedDeadlifts(fresh, final);
            Access::insertMissedDeadlifts(kept, final);
            ASSERT_EQ(kept.candidates, fresh.candidates) << "at " << n;
            const size_t afterInsertion = fresh.candidates.size();
            Access::trimAbnormalDeadliftTail(fresh);
            Access::trimAbnormalDeadliftTail(kept);
            ASSERT_EQ(kept.candidates, fresh.candidates) << "at " << n;
            ASSERT_EQ(kept.repCount, fresh.repCount) << "at " << n;
            if (afterInsertion > before) ++inserted;
            if (fresh.candidates.size() < afterInsertion) ++trimmed;
        }
    }
    EXPECT_GT(inserted, 10);
    EXPECT_GT(trimmed, 5);
}
