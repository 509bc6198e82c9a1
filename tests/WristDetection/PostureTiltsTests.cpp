#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "OrvexCore/WristDetection/PostureTilts.hpp"

using orvex::Vector3;
using orvex::wrist::PostureTilts;

namespace {

const double limitCosine = std::cos(50.0 * std::numbers::pi / 180.0);
constexpr double margin = 1e-9;

// Tilted more than 50 degrees from the posture; the arc cosine only near the limit.
bool beyond(const Vector3& posture, const Vector3& g) {
    const double sq = g[0] * g[0] + g[1] * g[1] + g[2] * g[2];
    const double len = sq == 0.0 ? 1e-9 : std::sqrt(sq);
    const double dot = posture[0] * g[0] + posture[1] * g[1] + posture[2] * g[2];
    const double c = std::clamp(dot / len, -1.0, 1.0);
    if (c < limitCosine - margin) return true;
    if (c > limitCosine + margin) return false;
    return std::acos(c) * 180.0 / std::numbers::pi > 50.0;
}

Vector3 unit(Vector3 v) {
    const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return {v[0] / len, v[1] / len, v[2] / len};
}

}  // namespace

// Gravity at every tilt, many of them a hair from the limit, some of no or huge length; a
// posture that creeps and now and then jumps; presses that change at the ends and now and then
// throughout: every answer is the plain filter's.
TEST(PostureTilts, KeepsExactlyThePressesWithinTheLimitAtEveryLook) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> unitRange(-1.0, 1.0);
    const auto pick = [&](uint32_t n) { return static_cast<size_t>(rng() % n); };
    const Vector3 base = unit({0.2, -0.9, 0.3});
    const Vector3 side = unit({0.9, 0.2, 0.0});  // not along base
    std::vector<Vector3> gravity(500);
    for (Vector3& g : gravity) {
        const double scale = 0.5 + static_cast<double>(pick(100)) / 100.0;
        if (pick(3) == 0) {
            // 50 degrees from base, give or take a hair or a degree or two.
            const double off = (pick(2) == 0 ? 1e-3 : 2.0) * unitRange(rng);
            const double a = (50.0 + off) * std::numbers::pi / 180.0;
            for (int c = 0; c < 3; ++c) g[c] = scale * (std::cos(a) * base[c] + std::sin(a) * side[c]);
        } else {
            g = {unitRange(rng), unitRange(rng), unitRange(rng)};
        }
        if (pick(60) == 0) g = pick(2) == 0 ? Vector3{0.0, 0.0, 0.0} : Vector3{1e120, 3e119, 0.0};
    }
    Vector3 drift = base;
    PostureTilts tilts;
    std::vector<int64_t> presses, within;
    for (int look = 0; look < 2000; ++look) {
        for (double& v : drift) v += (pick(2) == 0 ? 2e-5 : 1e-3) * unitRange(rng);
        if (pick(200) == 0) drift = unit({unitRange(rng), unitRange(rng), unitRange(rng)});
        const Vector3 posture = unit(drift);
        if (look == 0 || pick(100) == 0) {
            presses.clear();
            for (int64_t u = 0; u < 500; ++u) {
                if (pick(2) == 0) presses.push_back(u);
            }
        } else {
            // The last presses move; now and then one at the front too.
            const size_t keep = presses.size() - std::min(presses.size(), pick(4));
            presses.resize(keep);
            for (int64_t u = presses.empty() ? 0 : presses.back() + 1; u < 500; ++u) {
                if (pick(3) == 0) presses.push_back(u);
                if (presses.size() > keep + 3) break;
            }
            if (pick(10) == 0 && presses.size() > 3) presses.erase(presses.begin());
        }
        std::vector<int64_t> plain;
        for (const int64_t u : presses) {
            if (!beyond(posture, gravity[static_cast<size_t>(u)])) plain.push_back(u);
        }
        const bool dropped =
            tilts.keepWithin(presses, posture, gravity, limitCosine, margin, beyond, within);
        ASSERT_EQ(dropped ? within : presses, plain) << "look " << look;
    }
}
