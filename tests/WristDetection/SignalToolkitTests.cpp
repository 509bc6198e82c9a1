/*
 * Checks the signal helpers behind the wrist detectors: zero-phase filtering, peak finding, peak
 * widths and order statistics. Small inputs with results worked out by hand or rebuilt step by
 * step pin down zeroPhaseFilter() and findPeaksFlatTopMiddle(). These two then serve as the
 * reference for the faster forms, which share runs between searches or keep work from one call to
 * the next. In the growing-series tests a stream filters a longer prefix each round and reports
 * how much of its output stayed the same, and the searches update from that before they are asked
 * for peaks. The series come from seeded generators, so a failure repeats exactly.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <span>
#include <utility>
#include <limits>
#include <vector>

#include "OrvexCore/Signal/OrderStatistics.hpp"
#include "OrvexCore/Signal/PeakFinder.hpp"
#include "OrvexCore/Signal/RewrittenTail.hpp"
#include "OrvexCore/Signal/ZeroPhaseFilter.hpp"
#include "OrvexCore/WristDetection/WristFilters.hpp"

using namespace orvex::signal;
using namespace orvex::wrist;

namespace {

// Held by address, so a test can tell which filter it is running by comparing pointers and choose
// its tolerance from that.
const ZeroPhaseFilter* const allFilters[] = {&benchLowPass1_5Hz, &curlLowPass1_2Hz,
                                              &pressHighPass0_05Hz};

// A bell curve with height 1 at `centre`, falling to 1/e at `width` samples to either side. With a
// whole-numbered centre, the samples k before and k after it are equal, which the symmetry check
// relies on.
std::vector<double> bump(size_t n, double centre, double width) {
    std::vector<double> x(n);
    for (size_t i = 0; i < n; ++i) {
        double d = (static_cast<double>(i) - centre) / width;
        x[i] = std::exp(-d * d);
    }
    return x;
}

}  // namespace

// The lengths 9, 10 and 11 lie around the point where the low-pass starts to extend its input at
// the ends. Even a single value has to come back as it was, so a pass that started from rest would
// fail here by ramping up towards 0.37.
TEST(ZeroPhaseFilter, LowPassKeepsAConstantAtEveryLength) {
    for (const ZeroPhaseFilter* f : {&benchLowPass1_5Hz, &curlLowPass1_2Hz}) {
        for (size_t n : {1u, 2u, 5u, 9u, 10u, 11u, 300u}) {
            std::vector<double> x(n, 0.37);
            auto y = zeroPhaseFilter(x, *f);
            ASSERT_EQ(y.size(), n);
            for (double v : y) EXPECT_NEAR(v, 0.37, 1e-12) << "n=" << n;
        }
    }
}

TEST(ZeroPhaseFilter, HighPassRemovesAConstantAndLeavesShortInputAlone) {
    std::vector<double> constant(200, 2.5);
    for (double v : zeroPhaseFilter(constant, pressHighPass0_05Hz)) EXPECT_NEAR(v, 0.0, 1e-9);

    // Nine values come back from the high-pass exactly as given, whereas the low-pass still
    // filters a list of nine.
    std::vector<double> nine{1, -2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(zeroPhaseFilter(nine, pressHighPass0_05Hz), nine);
    EXPECT_TRUE(zeroPhaseFilter(std::vector<double>{}, pressHighPass0_05Hz).empty());
    EXPECT_TRUE(zeroPhaseFilter(std::vector<double>{}, benchLowPass1_5Hz).empty());
}

// Filtering forwards, reversing, filtering again and reversing back cancels the delay of the
// single pass. The comparison is exact, so the same arithmetic has to happen in the same order.
TEST(ZeroPhaseFilter, ShortLowPassRunsTwoPassesWithoutExtension) {
    std::vector<double> x{0, 1, 4, 2, 3, 8, 1, 0, 5};
    auto forward = filterPass(x, curlLowPass1_2Hz.section);
    std::vector<double> reversed(forward.rbegin(), forward.rend());
    auto back = filterPass(reversed, curlLowPass1_2Hz.section);
    std::vector<double> expected(back.rbegin(), back.rend());
    EXPECT_EQ(zeroPhaseFilter(x, curlLowPass1_2Hz), expected);
}

// Ten is the shortest list that can be extended this way: nine samples beyond x[0] reach to x[9].
TEST(ZeroPhaseFilter, TenValuesUseTheOddExtensionOfNineSamples) {
    std::vector<double> x{3, 1, 4, 1, 5, 9, 2, 6, 5, 3};
    std::vector<double> ext;
    // Each added value is a neighbour reflected through the end point, so level and slope carry on
    // across the edge. Next to x[0] = 3 stands 2 * 3 - x[1] = 5, and the outermost value is 2 * 3
    // - x[9] = 3.
    for (int k = 9; k >= 1; --k) ext.push_back(2 * x[0] - x[k]);
    ext.insert(ext.end(), x.begin(), x.end());
    // The same reflection through x[9] = 3, nearest first: k = 2 gives 2 * 3 - x[8] = 1 and k = 10
    // gives 2 * 3 - x[0] = 3. The list now holds 9 + 10 + 9 = 28 values.
    for (int k = 2; k <= 10; ++k) ext.push_back(2 * x[9] - x[10 - k]);
    auto forward = filterPass(ext, benchLowPass1_5Hz.section);
    std::vector<double> reversed(forward.rbegin(), forward.rend());
    auto back = filterPass(reversed, benchLowPass1_5Hz.section);
    // `back` runs from the end to the start, so reading it in reverse restores the order. Skipping
    // nine values drops the left extension, and stopping at 19 leaves out the right one.
    std::vector<double> expected(back.rbegin() + 9, back.rbegin() + 19);
    EXPECT_EQ(zeroPhaseFilter(x, benchLowPass1_5Hz), expected);
}

TEST(ZeroPhaseFilter, KeepsASymmetricPulseInPlace) {
    for (const ZeroPhaseFilter* f : allFilters) {
        auto x = bump(601, 300.0, 20.0);
        auto y = zeroPhaseFilter(x, *f);
        size_t top = 0;
        for (size_t i = 1; i < y.size(); ++i) {
            if (y[i] > y[top]) top = i;
        }
        EXPECT_EQ(top, 300u);
        // The slow high-pass keeps its edge transients far into the list; its shape is only
        // compared near the pulse.
        const bool slow = f == &pressHighPass0_05Hz;
        // The reach must stay within 300, or y[300 - k] would index before the start.
        const size_t reach = slow ? 20 : 100;
        for (size_t k = 1; k <= reach; ++k) {
            EXPECT_NEAR(y[300 - k], y[300 + k], slow ? 1e-3 : 1e-9);
        }
    }
}

// A recursive pass keeps a NaN in its state and carries it to every later value, and the backward
// pass then spreads it to the earlier ones. Comparisons with NaN are false, so no value can count
// as a maximum.
TEST(ZeroPhaseFilter, NonFiniteInputPropagatesWithoutFailing) {
    std::vector<double> x(50, 0.1);
    x[20] = std::numeric_limits<double>::quiet_NaN();
    auto y = zeroPhaseFilter(x, benchLowPass1_5Hz);
    EXPECT_EQ(y.size(), x.size());
    EXPECT_TRUE(findPeaksFlatTopMiddle(y, 1, 0.0).empty());
}

// In the rows, an empty fifth entry means no height limit and an empty last entry means no peaks
// are expected.
TEST(FindPeaks, Table) {
    struct Case {
        const char* name;
        std::vector<double> x;
        int64_t distance;
        double minProminence;
        std::optional<double> minHeight;
        std::vector<Peak> expected;
    };
    // Prominence is the height above the higher of the two lowest points reached on either side
    // before a higher sample or the edge. In the edge case, the 5 at index 1 has 0 on its left and
    // 2 on its right, giving 3. For the minimum prominence of 1.5, the 5 rises only 1 above the 4
    // beside it and is dropped, while the 6 keeps its full 6.
    const std::vector<Case> cases{
        {"too short", {0, 1}, 1, 0.0, {}, {}},
        {"monotonic", {0, 1, 2, 3, 4}, 1, 0.0, {}, {}},
        {"edges are never peaks", {5, 1, 0, 1, 5}, 1, 0.0, {}, {}},
        {"single peak", {0, 2, 0}, 1, 0.0, {}, {{1, 2.0}}},
        {"three-sample plateau: middle", {0, 1, 3, 3, 3, 1, 0}, 1, 0.0, {}, {{3, 3.0}}},
        {"two-sample plateau: first", {0, 3, 3, 0}, 1, 0.0, {}, {{1, 3.0}}},
        {"plateau to the end", {0, 3, 3, 3}, 1, 0.0, {}, {}},
        {"plateau then rise", {0, 3, 3, 4, 0}, 1, 0.0, {}, {{3, 4.0}}},
        {"distance keeps the higher",
         [] {
             // The two maxima are 30 samples apart, closer than the distance of 40, so just one of
             // them may stay.
             std::vector<double> x(80, 0.0);
             x[20] = 1.0;
             x[50] = 2.0;
             return x;
         }(),
         40, 0.0, {}, {{50, 2.0}}},
        {"distance tie keeps the smaller index",
         [] {
             std::vector<double> x(80, 0.0);
             x[20] = 2.0;
             x[50] = 2.0;
             return x;
         }(),
         40, 0.0, {}, {{20, 2.0}}},
        {"exactly distance apart both stay",
         [] {
             // Here the gap is 50 - 10 = 40. Only a gap smaller than the distance removes a peak,
             // so the lower one survives too.
             std::vector<double> x(80, 0.0);
             x[10] = 2.0;
             x[50] = 1.0;
             return x;
         }(),
         40, 0.0, {}, {{10, 2.0}, {50, 1.0}}},
        // Left of 4: no higher sample, minimum 0 over everything; right: stops at 9.
        {"prominence against the edge", {0, 5, 2, 6, 4, 3, 9, 1}, 1, 0.0, {},
         {{1, 3.0}, {3, 3.0}, {6, 8.0}}},
        {"minimum prominence", {0, 5, 4, 6, 0}, 1, 1.5, {}, {{3, 6.0}}},
        {"minimum height", {0, 5, 0, 7, 0}, 1, 0.0, 6.0, {{3, 7.0}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(findPeaksFlatTopMiddle(c.x, c.distance, c.minProminence, c.minHeight), c.expected) << c.name;
    }
}

// The searches that share one set of runs (also across a series and its negation), and the
// one that stops each walk once deep enough, find what findPeaksFlatTopMiddle() finds.
TEST(FindPeaks, SharedRunsAndShortenedWalksFindTheSamePeaks) {
    std::vector<std::vector<double>> series;
    uint64_t state = 7;
    auto next = [&] {
        // Unsigned arithmetic wraps at 64 bits by definition, so the sequence is the same on every
        // platform. The shift leaves 53 bits, as many as a double holds exactly, and the result
        // lies from -0.5 up to but not including 0.5.
        state = state * 6364136223846793005u + 1442695040888963407u;
        return static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5;
    };
    std::vector<double> wave(700), steps(700), zeros(700);
    double drift = 0.0;
    for (size_t i = 0; i < 700; ++i) {
        drift += 0.05 * next();
        wave[i] = std::sin(0.05 * static_cast<double>(i)) + drift;
        steps[i] = std::round(4.0 * next()) / 2.0;  // plateaus and zeros of both signs
        // 0.0 and -0.0 compare equal and so form a plateau, although their bits differ and
        // negation swaps them. A search that looked at bits instead of values would split these
        // flat tops.
        zeros[i] = i % 3 == 0 ? 0.0 : (i % 3 == 1 ? -0.0 : std::sin(0.1 * static_cast<double>(i)));
    }
    std::vector<double> withNaN = wave;
    withNaN[200] = withNaN[450] = std::numeric_limits<double>::quiet_NaN();
    for (const auto& x : {wave, steps, zeros, withNaN}) {
        std::vector<double> negated(x.size());
        for (size_t i = 0; i < x.size(); ++i) negated[i] = -x[i];
        const PeakBlocks blocks(x);
        PeakBlocks negatedBlocks;
        // Derived from the runs of the original series rather than from `negated`, so the checks
        // below also prove that the two agree.
        negatedBlocks.assignNegated(blocks);
        // A distance of 1 with prominence 0 filters nothing out, so it compares the bare maxima.
        // The other pairs make the distance rule and the prominence limit take effect, alone or
        // together.
        for (auto [distance, prominence] : {std::pair<int64_t, double>{1, 0.0}, {40, 0.02},
                                            {5, 0.3}, {40, 1.0}}) {
            for (const auto& [y, runs] : {std::pair{&x, &blocks}, {&negated, &negatedBlocks}}) {
                const auto want = findPeaksFlatTopMiddle(*y, distance, prominence);
                EXPECT_EQ(findPeaksAmong(*y, localMaxima(*y), *runs, distance, prominence), want);
                std::vector<int64_t> indices;
                for (const Peak& p : want) indices.push_back(p.index);
                EXPECT_EQ(findPeakIndicesAmong(*y, localMaxima(*y), *runs, distance, prominence),
                          indices);
                const auto widths = peakWidths(*y, indices, 0.5);
                for (int64_t i : indices) {
                    // The widths must agree to the last bit: the shortened walk may save steps but
                    // not change the arithmetic. Comparing bits also tells 0.0 from -0.0, which ==
                    // does not.
                    EXPECT_EQ(std::bit_cast<uint64_t>(peakWidth(*y, *runs, i, 0.5)),
                              std::bit_cast<uint64_t>(widths.at(i)));
                }
            }
        }
    }
}

TEST(PeakWidths, HalfProminenceWidthIsInterpolatedWithinTheBases) {
    // A triangle rising 1 per sample from 0 to 10 and back: half height 5 is 10 samples wide.
    std::vector<double> x;
    // The peak stands at index 10 and the sides cross height 5 exactly at indices 5 and 15.
    for (int i = 0; i <= 10; ++i) x.push_back(i);
    for (int i = 9; i >= 0; --i) x.push_back(i);
    const std::vector<int64_t> peaks{10};
    auto w = peakWidths(x, peaks, 0.5);
    EXPECT_DOUBLE_EQ(w.at(10), 10.0);

    // The higher left base sets the prominence: 10 - 6 = 4, half height 8.
    std::vector<double> y{6, 7, 8, 9, 10, 7, 4, 0};
    // From the 10 at index 4, the left side goes down to 6 at index 0 and the right side to 0 at
    // index 7. The bases are the positions of these two minima.
    auto b = peakProminenceWithBases(y, 4);
    EXPECT_DOUBLE_EQ(b.prominence, 4.0);
    EXPECT_EQ(b.leftBase, 0);
    EXPECT_EQ(b.rightBase, 7);
    const std::vector<int64_t> yPeaks{4};
    // The left side meets height 8 exactly at index 2. The right side falls from 10 to 7 between
    // indices 4 and 5 and meets it at 4 + 2/3, so the width is 2 + 2/3.
    EXPECT_DOUBLE_EQ(peakWidths(y, yPeaks, 0.5).at(4), 2.0 + 2.0 / 3.0);
}

// median() averages the two middle values of an even list, whereas upperMedian() takes the higher
// one. In the same way percentile() interpolates between neighbours and percentile75() returns an
// element of the list. Empty lists give 0, except with medianIfAny(), which lets the caller tell
// "no data" from a true 0.
TEST(WristStatistics, MediansPercentilesAndTheirEmptyLists) {
    const std::vector<double> empty, odd{5, 1, 3}, even{4, 1, 3, 2};
    EXPECT_EQ(median(empty), 0.0);
    EXPECT_EQ(medianIfAny(empty), std::nullopt);
    EXPECT_EQ(median(odd), 3.0);
    EXPECT_EQ(median(even), 2.5);
    EXPECT_EQ(medianIfAny(even), 2.5);
    EXPECT_EQ(upperMedian(empty), 0.0);
    EXPECT_EQ(upperMedian(even), 3.0);
    EXPECT_EQ(upperMedian(odd), 3.0);

    const std::vector<double> v{10, 40, 20, 30};
    EXPECT_EQ(percentile(empty, 75), 0.0);
    EXPECT_DOUBLE_EQ(percentile(v, 75), 32.5);  // pos 2.25 between 30 and 40
    EXPECT_EQ(percentile(v, 100), 40.0);
    EXPECT_EQ(percentile(v, 0), 10.0);
    EXPECT_EQ(percentile75(empty), 0.0);
    EXPECT_EQ(percentile75(v), 40.0);  // index 3
    EXPECT_EQ(percentile75(odd), 5.0);  // index 2

    // Truncation goes towards zero and halves round away from it. NaN becomes 0 and too large a
    // value stops at the largest integer; a plain cast of either would be undefined behaviour.
    EXPECT_EQ(truncatedToInt64(-2.7), -2);
    EXPECT_EQ(roundedToInt64(2.5), 3);
    EXPECT_EQ(roundedToInt64(-2.5), -3);
    EXPECT_EQ(truncatedToInt64(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(truncatedToInt64(1e300), std::numeric_limits<int64_t>::max());
}

// Sorting with a plain < is undefined once NaN is present, since it then no longer orders the
// values consistently. The NaNs still count towards the length: the median here is the third of
// five values, 3, not the 2 that the numbers alone would give.
TEST(WristStatistics, NaNSortsLastSoStatisticsStayDefined) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> v{3, nan, 1, 2, nan};
    auto s = sortedAscending(v);
    EXPECT_EQ(s[0], 1.0);
    EXPECT_EQ(s[1], 2.0);
    EXPECT_EQ(s[2], 3.0);
    EXPECT_TRUE(std::isnan(s[3]) && std::isnan(s[4]));
    EXPECT_EQ(median(v), 3.0);
}

namespace {

// Vectors of doubles holding NaN never compare equal, and 0.0 equals -0.0. Comparing bit patterns
// avoids both, so results with NaN can be checked exactly.
std::vector<uint64_t> bitsOf(const std::vector<double>& v) {
    std::vector<uint64_t> out;
    for (double x : v) out.push_back(std::bit_cast<uint64_t>(x));
    return out;
}

// A slow wave with noise, rounded to `step` (0: not rounded) so flat tops appear.
std::vector<double> wave(size_t n, double step, uint64_t seed) {
    std::vector<double> v;
    uint64_t state = seed;
    for (size_t i = 0; i < n; ++i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const double noise = static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5;
        double x = std::sin(static_cast<double>(i) * 0.07) + 0.3 * std::sin(static_cast<double>(i) * 0.011) + 0.2 * noise;
        if (step > 0.0) x = std::round(x / step) * step;
        v.push_back(x);
    }
    return v;
}

}  // namespace

// Grown ten values at a time, the kept passes and peak walks give what a fresh run gives.
TEST(ZeroPhaseStream, GrowingSeriesFilterAndPeaksMatchFreshRunsBitForBit) {
    // `settles` states whether an update may keep earlier output. The slow high-pass is expected
    // to rewrite its whole output every time, the low-passes are not.
    const struct {
        const char* name;
        ZeroPhaseFilter filter;
        double step;
        bool nanInside;
        bool settles;  // the backward pass meets the previous run's state within the series
    } cases[] = {{"bench low-pass", benchLowPass1_5Hz, 0.0, false, true},
                 {"curl low-pass, flat tops", curlLowPass1_2Hz, 0.05, false, true},
                 {"press high-pass", pressHighPass0_05Hz, 0.0, false, false},
                 {"low-pass, NaN inside", benchLowPass1_5Hz, 0.0, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> all = wave(1500, c.step, 7);
        // The lengths run 5, 15, 25 and so on, so the NaN first appears at 705 values. The rounds
        // before that are finite and can reuse output, which is why this case settles as well.
        if (c.nanInside) all[700] = std::numeric_limits<double>::quiet_NaN();
        ZeroPhaseStream stream(c.filter);
        // The troughs are found in several ways that must agree: from their own runs, from the
        // runs of `peaks`, and in a joint update with the peaks.
        PeakSearch peaks, troughs, troughsFromPeaksRuns;
        PeakSearch peaksOfPair, troughsOfPair;  // updated together
        // Updated together from what the backward pass noted of the values it rewrote.
        ZeroPhaseStream notingStream(c.filter);
        RewrittenTail tail;
        PeakSearch notedPeaks, notedTroughs;
        // Kept across the rounds, because each round only writes the negation behind the unchanged
        // prefix and relies on the earlier values still being there.
        std::vector<double> notedNegation;
        std::vector<double> negatedOut;
        size_t reused = 0;
        for (size_t n = 5; n <= all.size(); n += 10) {
            const std::span<const double> x(all.data(), n);
            const std::vector<double>& out = stream.update(x);
            ASSERT_EQ(bitsOf(out), bitsOf(zeroPhaseFilter(x, c.filter))) << "at " << n;
            reused += stream.unchangedPrefix();
            negatedOut.resize(out.size());
            for (size_t i = 0; i < out.size(); ++i) negatedOut[i] = -out[i];
            peaks.update(out, stream.unchangedPrefix());
            troughs.update(negatedOut, stream.unchangedPrefix());
            // Has to follow the update of `peaks` for the same length, as it draws on the runs of
            // that search.
            troughsFromPeaksRuns.update(negatedOut, stream.unchangedPrefix(), peaks);
            peaksOfPair.updateWithNegation(out, stream.unchangedPrefix(), troughsOfPair,
                                           negatedOut);
            // The stream writes through the bare pointer, so the room for all n values must exist
            // before the call.
            notedNegation.resize(n);
            const std::vector<double>& noted = notingStream.update(x, tail, notedNegation.data());
            ASSERT_EQ(bitsOf(noted), bitsOf(out)) << "at " << n;
            // The backward pass notes values down to tail.lowest() only. Whatever lies between the
            // unchanged prefix and that point is new but not yet negated, so the caller fills the
            // gap before the search uses it.
            for (size_t i = notingStream.unchangedPrefix(); i < tail.lowest(); ++i) {
                notedNegation[i] = -noted[i];
            }
            ASSERT_EQ(bitsOf(notedNegation), bitsOf(negatedOut)) << "at " << n;
            notedPeaks.updateWithNegation(noted, notingStream.unchangedPrefix(), notedTroughs,
                                          notedNegation, tail, !c.nanInside);
            // Ranges of every alignment to the runs, NaN ignored.
            for (int64_t first = static_cast<int64_t>(n) % 97, last = static_cast<int64_t>(n) - 1;
                 first <= last; first += 61, last -= 3) {
                double lowest = std::numeric_limits<double>::infinity();
                // The order of the arguments matters: std::min returns its first one when the
                // comparison is false, so a NaN in out[j] leaves `lowest` as it was. Swapped, the
                // NaN would be taken over.
                for (int64_t j = first; j <= last; ++j) lowest = std::min(lowest, out[j]);
                ASSERT_EQ(peaks.lowestIn(first, last), lowest) << first << "..." << last;
                ASSERT_EQ(notedPeaks.lowestIn(first, last), lowest) << first << "..." << last;
                double lowestNegated = std::numeric_limits<double>::infinity();
                for (int64_t j = first; j <= last; ++j) {
                    lowestNegated = std::min(lowestNegated, negatedOut[j]);
                }
                ASSERT_EQ(notedTroughs.lowestIn(first, last), lowestNegated)
                    << first << "..." << last;
                // The scan below negates <= rather than using >, so that it steps over NaN too. If
                // nothing qualifies it ends at last + 1, the same end that is passed to
                // firstAtMost().
                int64_t at = first;
                while (at <= last && !(out[at] <= lowest)) ++at;
                ASSERT_EQ(peaks.firstAtMost(first, last + 1, lowest), at) << first << "..." << last;
            }
            if (!c.nanInside) {
                // Between two minima, the highest value lies first where a maximum starts.
                const auto minima = findPeaksFlatTopMiddle(negatedOut, 1, 0.0);
                for (size_t k = 1; k < minima.size(); ++k) {
                    const int64_t a = minima[k - 1].index, b = minima[k].index;
                    int64_t first = a;
                    // The strict > keeps the first of equal values, so on a flat top this is where
                    // the plateau starts, not the middle that the peak search reports.
                    for (int64_t j = a; j <= b; ++j) first = out[j] > out[first] ? j : first;
                    ASSERT_EQ(peaks.highestMaximumWithin(a + 1, b - 1), first)
                        << a << "..." << b << " at " << n;
                }
            }
            for (auto [distance, prominence] : {std::pair<int64_t, double>{40, 0.2}, {1, 0.03}}) {
                const auto fresh = findPeaksFlatTopMiddle(out, distance, prominence);
                ASSERT_EQ(peaks.find(distance, prominence), fresh) << "at " << n;
                ASSERT_EQ(peaks.peaks(distance, prominence), fresh) << "at " << n;
                // Up to 35 values `hi` lies before `lo`, and the search must answer such an empty
                // window with no peaks.
                const auto lo = static_cast<int64_t>(n) / 3, hi = static_cast<int64_t>(n) - 30;
                std::vector<Peak> within;
                // The prominence is measured over the whole series and the window applied
                // afterwards, so a peak near its border is not judged by a shortened walk.
                for (const Peak& p : findPeaksFlatTopMiddle(out, 1, prominence)) {
                    if (p.index >= lo && p.index <= hi) within.push_back(p);
                }
                ASSERT_EQ(peaks.peaksWithin(lo, hi, prominence), within) << "at " << n;
                // A least height of -0.5 in the negated series leaves out troughs whose original
                // value is above 0.5.
                ASSERT_EQ(troughs.find(distance, prominence, -0.5),
                          findPeaksFlatTopMiddle(negatedOut, distance, prominence, -0.5))
                    << "at " << n;
                ASSERT_EQ(troughsFromPeaksRuns.peaks(distance, prominence),
                          findPeaksFlatTopMiddle(negatedOut, distance, prominence))
                    << "at " << n;
                ASSERT_EQ(peaksOfPair.peaks(distance, prominence), fresh) << "at " << n;
                ASSERT_EQ(troughsOfPair.peaks(distance, prominence),
                          findPeaksFlatTopMiddle(negatedOut, distance, prominence))
                    << "at " << n;
                ASSERT_EQ(notedPeaks.peaks(distance, prominence), fresh) << "at " << n;
                ASSERT_EQ(notedTroughs.peaks(distance, prominence),
                          findPeaksFlatTopMiddle(negatedOut, distance, prominence))
                    << "at " << n;
            }
        }
        EXPECT_EQ(reused > 0, c.settles);
    }
}

// Values rewritten behind the unchanged prefix, as far back as the start, are searched afresh.
// A series with flat tops and maxima of equal height, grown and its end rewritten as a
// zero-phase stream's backward pass would: the pair searched from what the pass noted, and
// walking from maximum to maximum, finds what a fresh search finds.
TEST(PeakSearch, NotedRewrittenEndsAndWalksByMaximaFindTheSamePeaks) {
    const std::vector<double> all = wave(1200, 0.05, 5);
    PeakSearch peaks, troughs;
    RewrittenTail tail;
    std::vector<double> negated;
    for (size_t n = 20; n <= all.size(); n += 10) {
        const std::span<const double> x(all.data(), n);
        negated.resize(n);
        // Between 40 values and 129, or the whole series while it is shorter. At n = 20 that is
        // min(20, 90) = 20, so nothing is kept; at n = 200 it is 90. It always covers the ten
        // values added since the last round.
        const size_t rewritten = std::min(n, 40 + (n * 7) % 90);
        RewrittenTail::Cursor cursor = tail.begin(n, negated.data());
        // The decrement in the condition makes the body see n - 1 first and n - rewritten last,
        // the order of a backward pass. It also ends properly when the whole series is rewritten
        // and the lower bound is 0, where counting down with >= would never stop.
        for (size_t i = n; i-- > n - rewritten;) cursor.visit(i, x[i]);
        cursor.done(n - rewritten);
        tail.end(cursor);
        // Covers only the values before the rewritten stretch; the stretch itself is left to the
        // cursor, which was given the array in begin().
        for (size_t i = 0; i < n - rewritten; ++i) negated[i] = -x[i];
        peaks.updateWithNegation(x, n - rewritten, troughs, negated, tail, true);
        for (auto [distance, prominence] : {std::pair<int64_t, double>{20, 0.1}, {1, 0.0}}) {
            ASSERT_EQ(peaks.peaks(distance, prominence),
                      findPeaksFlatTopMiddle(x, distance, prominence))
                << "at " << n;
            ASSERT_EQ(troughs.peaks(distance, prominence),
                      findPeaksFlatTopMiddle(negated, distance, prominence))
                << "at " << n;
        }
    }
}

TEST(PeakSearch, RewrittenTailsAreSearchedAgain) {
    std::vector<double> x = wave(800, 0.05, 3);
    PeakSearch search;
    search.update(x, 0);
    ASSERT_EQ(search.find(20, 0.1), findPeaksFlatTopMiddle(x, 20, 0.1));
    ASSERT_EQ(search.peaks(20, 0.1), findPeaksFlatTopMiddle(x, 20, 0.1));
    // The starts cover a short tail, two neighbouring positions in the middle, a full rewrite that
    // leaves nothing to keep, and a short tail again after that full rewrite.
    for (size_t from : {size_t{790}, size_t{400}, size_t{401}, size_t{0}, size_t{799}}) {
        SCOPED_TRACE(from);
        // Flipping the sign turns maxima into minima, so peaks remembered from the old tail would
        // show up as wrong. Equal values stay equal, which keeps the flat tops.
        for (size_t i = from; i < x.size(); ++i) x[i] = -x[i] * 0.9 + 0.05;
        // Repeating the last value makes the series end on a flat stretch, which must not count as
        // a peak.
        x.push_back(x.back());
        // `from` promises that the values before it are the same as in the last update. Too high a
        // number would leave results from the old values in place.
        search.update(x, from);
        EXPECT_EQ(search.find(20, 0.1), findPeaksFlatTopMiddle(x, 20, 0.1));
        EXPECT_EQ(search.peaks(20, 0.1), findPeaksFlatTopMiddle(x, 20, 0.1));
        EXPECT_EQ(search.find(1, 0.0), findPeaksFlatTopMiddle(x, 1, 0.0));
    }
}
