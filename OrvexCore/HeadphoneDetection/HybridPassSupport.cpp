/*
 * Answers range, order and neighbour questions about per-sample series and candidate lists, and
 * edits those lists, keeping no state between calls. Series queries clip their bounds first and
 * then scan the resulting slice, so positions outside the data shrink a range instead of reading
 * past it. Lookups in extrema come as plain walks, which accept entries in any order, and as
 * binary searches picked by a flag the caller sets. Rhythm helpers turn candidate centres into
 * sorted seconds and those into gaps, while list edits change the caller's vector in place.
 */
#include "OrvexCore/HeadphoneDetection/HybridPassSupport.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "OrvexCore/Signal/OrderStatistics.hpp"
#include "OrvexCore/Signal/SortIfNeeded.hpp"

namespace orvex::hybrid {

// For n = 10, the bounds -3 and 4 give [0, 4). The bounds 12 and 15 give {12, 12}: an empty range
// keeps its clipped begin, which can lie past the series, so test empty() before using begin as an
// index.
IndexRange clippedRange(int64_t lo, int64_t hi, int64_t n) {
    const int64_t begin = std::max<int64_t>(lo, 0);
    const int64_t end = std::min<int64_t>(hi, std::max<int64_t>(n, 0));
    return end > begin ? IndexRange{begin, end} : IndexRange{begin, begin};
}

// One is added to hi before clipping, so hi must stay below the largest int64_t. With n = 5, the
// bounds 3 and 5 become [3, 6) and then [3, 5).
IndexRange clippedInclusive(int64_t lo, int64_t hi, int64_t n) {
    return clippedRange(lo, hi + 1, n);
}

std::span<const double> slice(std::span<const double> values, IndexRange r) {
    // An empty range may begin beyond the last value, and subspan() with such an offset is
    // undefined, so this return has to come first.
    if (r.empty()) return {};
    return values.subspan(static_cast<size_t>(r.begin), static_cast<size_t>(r.size()));
}

double largestOver(std::span<const double> values, IndexRange r) {
    double best = 0.0;
    // A NaN loses the comparison inside std::max, so it is passed over.
    for (double v : slice(values, r)) best = std::max(best, v);
    return best;
}

std::optional<double> smallestOver(std::span<const double> values, IndexRange r) {
    const std::span<const double> part = slice(values, r);
    if (part.empty()) return std::nullopt;
    // Starting from the first value rather than 0 lets an all-positive range report its true
    // minimum. A NaN in this first place stays, since no later value compares less than it.
    double least = part.front();
    for (double v : part) least = std::min(least, v);
    return least;
}

double largestOver(std::span<const double> values, int64_t lo, int64_t hi) {
    return largestOver(values, clippedRange(lo, hi, static_cast<int64_t>(values.size())));
}

std::optional<double> smallestOver(std::span<const double> values, int64_t lo, int64_t hi) {
    return smallestOver(values, clippedRange(lo, hi, static_cast<int64_t>(values.size())));
}

double largestIn(std::span<const double> values, int64_t lo, int64_t hi) {
    return largestOver(values, clippedInclusive(lo, hi, static_cast<int64_t>(values.size())));
}

// An empty range and a real minimum of 0 look alike here; smallestOver() keeps them apart.
double smallestIn(std::span<const double> values, int64_t lo, int64_t hi) {
    return smallestOver(values, clippedInclusive(lo, hi, static_cast<int64_t>(values.size())))
        .value_or(0.0);
}

namespace {

// The first position from `from` to the end whose value no later one beats.
template <typename Beats>
std::optional<Extremum> firstExtremumFrom(std::span<const double> values, int64_t from, Beats beats) {
    const IndexRange r = clippedRange(from, static_cast<int64_t>(values.size()),
                                      static_cast<int64_t>(values.size()));
    // Clipping moves a negative start to 0. The comparison with `from` turns that case into no
    // result instead of searching from a position that was not asked for.
    if (r.empty() || r.begin != from) return std::nullopt;
    int64_t at = r.begin;
    double best = values[static_cast<size_t>(at)];
    for (int64_t i = r.begin + 1; i < r.end; ++i) {
        // `beats` has to be strict, so that an equal later value does not move the position: 1, 3,
        // 3 searched from 0 for the maximum gives (1, 3).
        if (beats(values[static_cast<size_t>(i)], best)) {
            best = values[static_cast<size_t>(i)];
            at = i;
        }
    }
    return Extremum{at, best};
}

}  // namespace

std::optional<Extremum> firstMaximumFrom(std::span<const double> values, int64_t from) {
    return firstExtremumFrom(values, from, std::greater<>());
}

std::optional<Extremum> firstMinimumFrom(std::span<const double> values, int64_t from) {
    return firstExtremumFrom(values, from, std::less<>());
}

std::vector<double> sortedTimes(const std::vector<Candidate>& list) {
    std::vector<double> times;
    times.reserve(list.size());
    for (const Candidate& c : list) times.push_back(static_cast<double>(c.sample) / kSampleRate);
    signal::stableSortIfNeeded(times.begin(), times.end());
    return times;
}

std::vector<double> intervalsOf(const std::vector<double>& times) {
    std::vector<double> out;
    // The size is unsigned, so subtracting 1 from an empty list's size would wrap to a huge
    // reservation.
    if (times.size() > 1) out.reserve(times.size() - 1);
    for (size_t k = 1; k < times.size(); ++k) out.push_back(times[k] - times[k - 1]);
    return out;
}

double relativeDeviation(double d, double m) {
    // Written as a negated test so that a NaN median also gives infinity. For d = 1.5 and m = 2
    // the result is 0.25.
    if (!(m > 0.0)) return std::numeric_limits<double>::infinity();
    return std::abs(d - m) / m;
}

// Halves of 2 and 8 give 0.25 in either order.
double symmetryOf(double descent, double ascent) {
    const double hi = std::max(descent, ascent);
    return hi > 0.0 ? std::min(descent, ascent) / hi : 0.0;
}

std::optional<Extremum> lastBelow(const std::vector<Extremum>& extrema, int64_t t) {
    // One walk: the first entry at a new best position opens it, later ones at it replace the value.
    std::optional<Extremum> best;
    for (const Extremum& e : extrema) {
        if (e.first >= t) continue;
        if (!best || e.first >= best->first) best = e;
    }
    return best;
}

// A lower position replaces the whole entry, an equal one just the value: (7, 1), (5, 2), (5, 3)
// with t = 4 gives (5, 3).
std::optional<Extremum> firstAbove(const std::vector<Extremum>& extrema, int64_t t) {
    std::optional<Extremum> best;
    for (const Extremum& e : extrema) {
        if (e.first <= t) continue;
        if (!best || e.first < best->first) {
            best = e;
        } else if (e.first == best->first) {
            best->second = e.second;
        }
    }
    return best;
}

bool anyAbove(const std::vector<Extremum>& extrema, int64_t t) {
    return std::any_of(extrema.begin(), extrema.end(),
                       [t](const Extremum& e) { return e.first > t; });
}

namespace {

// std::lower_bound passes the element first and std::upper_bound passes the searched value first,
// hence two helpers with opposite parameter order.
bool positionBefore(const Extremum& e, int64_t t) { return e.first < t; }
bool positionAfter(int64_t t, const Extremum& e) { return t < e.first; }

}  // namespace

// The flag is not checked against the list. If it is set while positions fall somewhere, the
// binary search can return a wrong entry.
std::optional<Extremum> lastBelow(const std::vector<Extremum>& extrema, int64_t t, bool ascending) {
    if (!ascending) return lastBelow(extrema, t);
    // The entry before the first at t or later is the last one at its position.
    const auto below = std::lower_bound(extrema.begin(), extrema.end(), t, positionBefore);
    if (below == extrema.begin()) return std::nullopt;
    return *(below - 1);
}

std::optional<Extremum> firstAbove(const std::vector<Extremum>& extrema, int64_t t, bool ascending) {
    if (!ascending) return firstAbove(extrema, t);
    const auto above = std::upper_bound(extrema.begin(), extrema.end(), t, positionAfter);
    if (above == extrema.end()) return std::nullopt;
    // The last entry at that position.
    return *(std::upper_bound(above, extrema.end(), above->first, positionAfter) - 1);
}

bool anyAbove(const std::vector<Extremum>& extrema, int64_t t, bool ascending) {
    if (!ascending) return anyAbove(extrema, t);
    return !extrema.empty() && extrema.back().first > t;
}

std::optional<int64_t> lastBelow(const std::vector<int64_t>& positions, int64_t t) {
    std::optional<int64_t> best;
    for (int64_t p : positions) {
        if (p < t && (!best || p > *best)) best = p;
    }
    return best;
}

std::optional<int64_t> firstAbove(const std::vector<int64_t>& positions, int64_t t) {
    std::optional<int64_t> best;
    for (int64_t p : positions) {
        if (p > t && (!best || p < *best)) best = p;
    }
    return best;
}

// Entries equal to t belong to neither side: 10, 20, 20, 30 with t = 20 gives (10, 30).
std::pair<std::optional<int64_t>, std::optional<int64_t>> aroundInAscending(const std::vector<int64_t>& positions,
                                                                            int64_t t) {
    std::pair<std::optional<int64_t>, std::optional<int64_t>> around;
    const auto below = std::lower_bound(positions.begin(), positions.end(), t);
    if (below != positions.begin()) around.first = *(below - 1);
    const auto above = std::upper_bound(below, positions.end(), t);
    if (above != positions.end()) around.second = *above;
    return around;
}

void sortBySample(std::vector<Candidate>& list) {
    const auto earlier = [](const Candidate& a, const Candidate& b) { return a.sample < b.sample; };
    // Most passes hand over a list that is sorted already, which a stable sort leaves as it is.
    if (std::is_sorted(list.begin(), list.end(), earlier)) return;
    std::stable_sort(list.begin(), list.end(), earlier);
}

std::vector<Candidate> sortedBySample(std::vector<Candidate> list) {
    sortBySample(list);
    return list;
}

// The reference points into either argument, so both must outlive its use, and changing `scratch`
// may change the result.
const std::vector<Candidate>& sortedBySample(const std::vector<Candidate>& list, std::vector<Candidate>& scratch) {
    const auto earlier = [](const Candidate& a, const Candidate& b) { return a.sample < b.sample; };
    if (std::is_sorted(list.begin(), list.end(), earlier)) return list;
    scratch = sortedBySample(list);
    return scratch;
}

int64_t removeCentres(std::vector<Candidate>& list, const std::unordered_set<int64_t>& centres) {
    if (centres.empty()) return 0;
    const size_t before = list.size();
    std::erase_if(list, [&](const Candidate& c) { return centres.contains(c.sample); });
    // Counts candidates, not centres: two candidates sharing one listed centre count as two.
    return static_cast<int64_t>(before - list.size());
}

bool hasCentre(const std::vector<Candidate>& list, int64_t sample) {
    return std::any_of(list.begin(), list.end(),
                       [sample](const Candidate& c) { return c.sample == sample; });
}

// `times` must already be ascending, as the place is found by binary search.
void insertSorted(std::vector<double>& times, double t) {
    times.insert(std::upper_bound(times.begin(), times.end(), t), t);
}

// The order of the arguments matters. A descent of 10 against an ascent of 4 gives 2.5 and passes
// for a, while a ratio of exactly 2 fails.
bool areOppositeHalves(const Candidate& a, const Candidate& b) {
    return guardedRatio(a.descent, a.ascent) > 2.0 && guardedRatio(b.ascent, b.descent) > 2.0;
}

int64_t smallerExcursionCentre(const Candidate& a, const Candidate& b) {
    // Excursions are summed from the halves here, not read from the stored excursion field.
    return excursionOf(b) <= excursionOf(a) ? b.sample : a.sample;
}

// The judge may see a pair twice: when the walk meets a list out of order, it clears the marks,
// sorts and starts again. A judge should therefore do nothing but mark.
int64_t dropMarkedNeighbours(std::vector<Candidate>& list, const NeighbourJudge& judge) {
    return dropMarkedNeighboursBy(list, judge);
}

// Descent precedes ascent in both pairs, and swapped doubles would compile silently. Halves of 3
// and 4 give a symmetry of 0.75 and an excursion of 7.
Candidate rescuedCandidate(int64_t sample, double descent, double ascent, double descentVelocity,
                           double ascentVelocity, int64_t startSample, int64_t endSample) {
    Candidate c;
    c.sample = sample;
    c.descent = descent;
    c.ascent = ascent;
    c.symmetry = symmetryOf(descent, ascent);
    c.excursion = descent + ascent;
    c.descentVelocity = descentVelocity;
    c.ascentVelocity = ascentVelocity;
    c.startSample = startSample;
    c.endSample = endSample;
    c.acceptedAtSample = 0;
    c.rescued = true;
    return c;
}

}  // namespace orvex::hybrid
