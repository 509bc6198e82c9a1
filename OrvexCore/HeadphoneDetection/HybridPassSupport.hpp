#pragma once

// Building blocks of the earbud detector's flush passes: clipped index ranges over the
// per-sample series, the rhythm of a candidate list, lookups in the offline extrema and the
// list edits that the passes share.
//
// Index ranges are half-open everywhere in this file: IndexRange{begin, end} covers
// begin, begin + 1, ..., end - 1. A pass whose rule names an inclusive range a ... b asks for
// clippedInclusive(a, b, n), which is clippedRange(a, b + 1, n).

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <unordered_set>
#include <utility>
#include <vector>

#include "OrvexCore/HeadphoneDetection/AirPodsHybridDetector.hpp"
#include "OrvexCore/Signal/OrderSelection.hpp"

namespace orvex::hybrid {

using Candidate = AirPodsHybridDetector::RepCandidate;
using Extremum = std::pair<int64_t, double>;  // (position, smoothed pitch)

constexpr double kSampleRate = 50.0;

// ---- Index ranges ---------------------------------------------------------------------------

// Positions [begin, end); empty when end <= begin.
struct IndexRange {
    int64_t begin = 0;
    int64_t end = 0;

    bool empty() const { return end <= begin; }
    int64_t size() const { return empty() ? 0 : end - begin; }
};

// [lo, hi) clipped to the positions 0 ..< n of a series of n values.
IndexRange clippedRange(int64_t lo, int64_t hi, int64_t n);
// lo ... hi with both ends included, clipped the same way.
IndexRange clippedInclusive(int64_t lo, int64_t hi, int64_t n);

// The values at the positions of r, which must come from clipping to values.size().
std::span<const double> slice(std::span<const double> values, IndexRange r);
// Largest value over [lo, hi) clipped to the series; the running maximum starts at 0, so an
// empty range (or only negative values) gives 0.
double largestOver(std::span<const double> values, int64_t lo, int64_t hi);
// Smallest value over [lo, hi) clipped to the series; nothing for an empty range.
std::optional<double> smallestOver(std::span<const double> values, int64_t lo, int64_t hi);
// The same over a range already clipped to values.size().
double largestOver(std::span<const double> values, IndexRange r);
std::optional<double> smallestOver(std::span<const double> values, IndexRange r);
// Largest and smallest value over lo ... hi, both ends included, clipped to the series; 0 for
// an empty range.
double largestIn(std::span<const double> values, int64_t lo, int64_t hi);
double smallestIn(std::span<const double> values, int64_t lo, int64_t hi);

// The first maximum of values from position `from` to the end: (position, value), nothing
// when that part is empty.
std::optional<Extremum> firstMaximumFrom(std::span<const double> values, int64_t from);
// The same for the first minimum.
std::optional<Extremum> firstMinimumFrom(std::span<const double> values, int64_t from);

// ---- Rhythm of a candidate list -------------------------------------------------------------

// Each candidate's centre divided by 50, sorted ascending.
std::vector<double> sortedTimes(const std::vector<Candidate>& list);
// Differences of neighbouring values.
std::vector<double> intervalsOf(const std::vector<double>& times);
// signal::median() and signal::upperMedian(), found by selection instead of a full sort.
using signal::selectedMedian;
using signal::selectedUpperMedian;
// |d - m| / m: how far a time difference strays from the median interval. A median of 0 or
// less gives +infinity, so every "close to the rhythm" test fails on it.
double relativeDeviation(double d, double m);
// x / y, dividing by 0.001 instead when y is 0.001 or below.
inline double guardedRatio(double x, double y) { return x / (y <= 0.001 ? 0.001 : y); }
// min / max of the two halves; 0 when the larger is not above 0.
double symmetryOf(double descent, double ascent);

// ---- Offline extrema -------------------------------------------------------------------------

// The highest position below t among the extrema, with the value of the last entry at that
// position.
std::optional<Extremum> lastBelow(const std::vector<Extremum>& extrema, int64_t t);
// The lowest position above t, likewise.
std::optional<Extremum> firstAbove(const std::vector<Extremum>& extrema, int64_t t);
bool anyAbove(const std::vector<Extremum>& extrema, int64_t t);
// The same three; `ascending` says that the positions never fall along the list, which lets
// them halve it instead of walking it.
std::optional<Extremum> lastBelow(const std::vector<Extremum>& extrema, int64_t t, bool ascending);
std::optional<Extremum> firstAbove(const std::vector<Extremum>& extrema, int64_t t, bool ascending);
bool anyAbove(const std::vector<Extremum>& extrema, int64_t t, bool ascending);
// For plain ascending position lists (a local peak search).
std::optional<int64_t> lastBelow(const std::vector<int64_t>& positions, int64_t t);
std::optional<int64_t> firstAbove(const std::vector<int64_t>& positions, int64_t t);
// Both of them for an ascending list, by halving: (last below t, first above t).
std::pair<std::optional<int64_t>, std::optional<int64_t>> aroundInAscending(const std::vector<int64_t>& positions,
                                                                            int64_t t);

// ---- List edits ------------------------------------------------------------------------------

// By centre, ascending; equal centres keep their order.
void sortBySample(std::vector<Candidate>& list);
std::vector<Candidate> sortedBySample(std::vector<Candidate> list);
// The list itself when it is sorted by centre already, else a sorted copy held in `scratch`.
const std::vector<Candidate>& sortedBySample(const std::vector<Candidate>& list, std::vector<Candidate>& scratch);
// Drops every candidate whose centre is in centres; the others keep their order. Returns the
// number dropped.
int64_t removeCentres(std::vector<Candidate>& list, const std::unordered_set<int64_t>& centres);
bool hasCentre(const std::vector<Candidate>& list, int64_t sample);
// Inserts t keeping times ascending.
void insertSorted(std::vector<double>& times, double t);

// ---- Neighbouring candidates -----------------------------------------------------------------

// Neighbours closer than this (seconds) may be the two halves of one repetition.
constexpr double kHalfRepGap = 1.7;

// Seconds from a's centre to b's.
inline double secondsBetween(const Candidate& a, const Candidate& b) {
    return static_cast<double>(b.sample - a.sample) / kSampleRate;
}
// The fewest samples from one centre to a later one at which secondsBetween() reaches
// `seconds` (> 0): the seconds grow with the samples, so secondsBetween(a, b) < seconds exactly
// when b.sample - a.sample is below it. Spares the division where a pass walks every pair.
constexpr int64_t samplesReaching(double seconds) {
    auto d = static_cast<int64_t>(seconds * kSampleRate) - 2;
    while (static_cast<double>(d) / kSampleRate < seconds) ++d;
    return d;
}

// descent + ascent.
inline double excursionOf(const Candidate& c) { return c.descent + c.ascent; }
// a is nearly all descent and b nearly all ascent: each half more than twice its other side.
bool areOppositeHalves(const Candidate& a, const Candidate& b);
// Of two neighbours, the centre of the one with the smaller excursion; b's on a tie.
int64_t smallerExcursionCentre(const Candidate& a, const Candidate& b);

// Adds to `removal` the centres to drop for one pair of neighbours (a before b).
using NeighbourJudge = std::function<void(const Candidate& a, const Candidate& b,
                                          std::unordered_set<int64_t>& removal)>;
// Sorts the list by centre and hands every pair of neighbours whose first member is not marked
// yet to `judge`; then drops the marked candidates. Returns how many centres were marked.
int64_t dropMarkedNeighbours(std::vector<Candidate>& list, const NeighbourJudge& judge);
// The same with the judge called directly, for the passes that run at every recount.
template <typename Judge>
int64_t dropMarkedNeighboursBy(std::vector<Candidate>& list, Judge&& judge) {
    std::unordered_set<int64_t> removal;
    // The walk checks the order as it goes (a judge only marks): a list found out of order is
    // sorted and walked again from the start.
    const auto walk = [&](bool checkOrder) {
        for (size_t k = 0; k + 1 < list.size(); ++k) {
            if (checkOrder && list[k + 1].sample < list[k].sample) return false;
            if (!removal.empty() && removal.contains(list[k].sample)) continue;
            judge(list[k], list[k + 1], removal);
        }
        return true;
    };
    if (!walk(true)) {
        removal.clear();
        sortBySample(list);
        walk(false);
    }
    removeCentres(list, removal);
    return static_cast<int64_t>(removal.size());
}

// A candidate added by a flush pass: symmetry and excursion follow from the halves,
// acceptedAtSample is 0, rescued is set and every other flag is clear.
Candidate rescuedCandidate(int64_t sample, double descent, double ascent, double descentVelocity,
                           double ascentVelocity, int64_t startSample, int64_t endSample);

}  // namespace orvex::hybrid
