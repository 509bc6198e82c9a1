// The helpers that keep a live analysis's work from one batch to the next give what the
// from-scratch functions give, on lists edited the way a growing set edits them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "OrvexCore/Signal/OrderStatistics.hpp"
#include "OrvexCore/WristDetection/KeptGaps.hpp"
#include "OrvexCore/WristDetection/RepOutlierGate.hpp"
#include "OrvexCore/WristDetection/WalkingTest.hpp"

using namespace orvex;
using namespace orvex::wrist;

namespace {

// Ascending samples about 100 apart; each step rewrites, drops or adds a few near the end
// and now and then one anywhere.
std::vector<int64_t> edited(std::vector<int64_t> s, std::mt19937& rng) {
    std::uniform_int_distribution<int> pick(0, 5);
    switch (pick(rng)) {
    case 0: s.push_back((s.empty() ? 0 : s.back()) + 60 + static_cast<int64_t>(rng() % 80)); break;
    case 1: if (!s.empty()) s.pop_back(); break;
    case 2: if (!s.empty()) s.back() += 1 + static_cast<int64_t>(rng() % 9); break;
    case 3:
        if (s.size() >= 2) s.erase(s.begin() + static_cast<std::ptrdiff_t>(rng() % s.size()));
        break;
    default: s.push_back((s.empty() ? 0 : s.back()) + 90 + static_cast<int64_t>(rng() % 20)); break;
    }
    return s;
}

std::optional<double> longGapMedianOf(std::vector<double> gaps) {
    if (gaps.empty()) return std::nullopt;
    const double largest = *std::max_element(gaps.begin(), gaps.end());
    std::erase_if(gaps, [&](double g) { return !(g >= 0.7 * largest); });
    return signal::medianIfAny(gaps);
}

// Rotation and gravity of n samples with every `every`-th stretch of `stretch` samples turned
// and tilted far more than the rest.
struct WildSet {
    std::vector<double> rotMag;
    std::vector<Vector3> gravity;
};
WildSet wildSet(size_t n, size_t stretch, size_t every, std::mt19937& rng) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    WildSet set{std::vector<double>(n), std::vector<Vector3>(n)};
    for (size_t k = 0; k < n; ++k) {
        const bool wild = (k / stretch) % every == every / 2;
        set.rotMag[k] = unit(rng) * (wild ? 3.0 : 1.0);
        const double a = (wild ? 1.2 : 0.3) * std::sin(static_cast<double>(k) * 0.05) * unit(rng);
        set.gravity[k] = {std::sin(a), 0.0, -std::cos(a)};
    }
    return set;
}

// How many leading windows equal the last call's.
size_t sameLeading(const std::vector<RepWindow>& windows, const std::vector<RepWindow>& last) {
    size_t same = 0;
    while (same < windows.size() && same < last.size() && windows[same] == last[same]) ++same;
    return same;
}

}  // namespace

TEST(KeptGaps, MediansMatchTheSortedGapsAfterEveryEdit) {
    std::mt19937 rng(7);
    KeptGaps kept, told;  // told: given some of the leading samples that stayed
    std::vector<int64_t> samples;
    for (int step = 0; step < 600; ++step) {
        const std::vector<int64_t> before = samples;
        samples = edited(samples, rng);
        const size_t same = kept.update(samples);
        const size_t stayed = static_cast<size_t>(
            std::mismatch(samples.begin(), samples.end(), before.begin(), before.end()).first -
            samples.begin());
        ASSERT_EQ(told.update(samples, stayed - stayed / 3), same) << "step " << step;
        ASSERT_EQ(told.median(), kept.median()) << "step " << step;
        ASSERT_EQ(told.longGapMedian(), kept.longGapMedian()) << "step " << step;
        const auto gaps = signal::neighbourDifferences(samples);
        ASSERT_EQ(kept.count(), gaps.size()) << "step " << step;
        ASSERT_EQ(kept.median(), signal::median(gaps)) << "step " << step;
        ASSERT_EQ(kept.longGapMedian(), longGapMedianOf(gaps)) << "step " << step;
        auto withOneMore = gaps;
        withOneMore.push_back(static_cast<double>(step % 250));
        ASSERT_EQ(kept.medianWith(step % 250), signal::median(withOneMore)) << "step " << step;
        if (!gaps.empty()) {
            ASSERT_EQ(static_cast<double>(kept.smallest()), *std::min_element(gaps.begin(), gaps.end()));
        }
        ASSERT_TRUE(std::equal(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(same),
                               before.begin(), before.begin() + static_cast<std::ptrdiff_t>(same)));
    }
}

// Windows around a growing list of repetitions, some of them tilted or turned far more than
// the others, judged as the sorting gate judges them.
TEST(KeptRepGate, FlagsMatchTheSortingGateAsTheWindowsChange) {
    std::mt19937 rng(11);
    const size_t n = 60000;
    const auto [rotMag, gravity] = wildSet(n, 700, 9, rng);
    KeptRepGate gate;
    std::vector<int64_t> samples;
    std::vector<RepWindow> lastWindows;
    size_t flagged = 0, kept = 0;
    for (int step = 0; step < 700; ++step) {
        samples = edited(samples, rng);
        while (!samples.empty() && samples.back() >= static_cast<int64_t>(n)) samples.pop_back();
        const auto windows = repWindows(samples, static_cast<int64_t>(n));
        const size_t unchanged = sameLeading(windows, lastWindows);
        const auto& got = gate.flags(windows, unchanged, rotMag, gravity, 2, 50.0, 2.0, 4.0);
        const auto want = repOutlierFlags(windows, rotMag, gravity, 2, 50.0, 2.0, 4.0);
        ASSERT_EQ(std::vector<bool>(got.begin(), got.end()), want) << "step " << step;
        ASSERT_EQ(gate.anyFlagged(), std::find(want.begin(), want.end(), true) != want.end());
        flagged += static_cast<size_t>(std::count(want.begin(), want.end(), true));
        kept += static_cast<size_t>(std::count(want.begin(), want.end(), false));
        lastWindows = windows;
    }
    EXPECT_GT(flagged, 0u);
    EXPECT_GT(kept, flagged);
}

// The same gate on a set that grows between calls: the last window grows with it, and its
// features go on from where the last call left them.
TEST(KeptRepGate, FlagsMatchTheSortingGateOnAGrowingSet) {
    std::mt19937 rng(13);
    const size_t n = 30000;
    const auto [rotMag, gravity] = wildSet(n, 500, 7, rng);
    KeptRepGate gate;
    std::vector<int64_t> samples;
    std::vector<RepWindow> lastWindows;
    size_t flagged = 0;
    for (size_t count = 200; count <= n; count += 10) {
        if (count % 100 == 0) samples = edited(samples, rng);
        while (!samples.empty() && samples.back() >= static_cast<int64_t>(count)) samples.pop_back();
        const std::span<const double> rot(rotMag.data(), count);
        const std::span<const Vector3> grav(gravity.data(), count);
        const auto windows = repWindows(samples, static_cast<int64_t>(count));
        const size_t unchanged = sameLeading(windows, lastWindows);
        const auto& got = gate.flags(windows, unchanged, rot, grav, 2, 50.0, 2.0, 4.0);
        const auto want = repOutlierFlags(windows, rot, grav, 2, 50.0, 2.0, 4.0);
        ASSERT_EQ(std::vector<bool>(got.begin(), got.end()), want) << "count " << count;
        flagged += static_cast<size_t>(std::count(want.begin(), want.end(), true));
        lastWindows = windows;
    }
    EXPECT_GT(flagged, 0u);
}

// Unkept answers about a growing stream, for windows at its end, whole ones inside the kept
// split, just past its end and well before it, are the locomotion features' verdicts; stretches of
// walking make some of them true; a second, shorter stream is asked about after it.
TEST(WalkingTest, UnkeptAnswersMatchTheLocomotionFeaturesOnAGrowingStream) {
    std::mt19937 rng(17);
    std::normal_distribution<double> noise(0.0, 1.0);
    const size_t n = 4000;
    std::vector<Vector3> accel(n), gravity(n);
    for (size_t k = 0; k < n; ++k) {
        const bool walking = (k / 600) % 2 == 1;
        const double t = static_cast<double>(k) / 50.0;
        const double step = walking ? 0.3 * std::sin(2.0 * 3.141592653589793 * 1.8 * t) : 0.0;
        const double side = walking ? 0.2 : 0.02;
        gravity[k] = {0.1 * std::sin(0.3 * t), 0.05, -1.0};
        accel[k] = {side * noise(rng), side * noise(rng), step + 0.02 * noise(rng)};
    }
    WalkingTest test;
    size_t walkingAnswers = 0, asked = 0;
    // The whole stream, then another one: the same motion from 300 samples on, shorter.
    for (const auto& [offset, last] : {std::pair<size_t, size_t>{0, n}, {300, n / 3}}) {
        for (size_t count = 100; count <= last; count += 10) {
            const std::span<const Vector3> a(accel.data() + offset, count),
                g(gravity.data() + offset, count);
            for (int64_t back : {105, 3, 40, 101, 150, 260, 900}) {
                const int64_t sample = static_cast<int64_t>(count) - back;
                const auto f = locomotionAround(sample, a, g);
                const bool got = test.walkingAroundUnkept(sample, a, g);
                ASSERT_EQ(got, f.isPeriodic && f.isHorizontal)
                    << "count " << count << " back " << back;
                walkingAnswers += got ? 1 : 0;
                ++asked;
            }
        }
    }
    EXPECT_GT(walkingAnswers, 0u);
    EXPECT_LT(walkingAnswers, asked);
}
