#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace orvex::signal {

class RewrittenTail;

// A peak of a signal: its sample index and its prominence, in the signal's units.
struct Peak {
    int64_t index = 0;
    double prominence = 0.0;
    bool operator==(const Peak&) const = default;
};

// The clear peaks of x, in ascending index order.
// Unlike findPeaksFlatTopFirst, a flat top counts at its middle.
// - A local maximum rises from its left neighbour and falls to its right one; a flat top that
//   falls afterwards is one peak at its middle ((first + last) / 2); a flat top that runs to the
//   end or ends in a rise is none. Index 0 and n - 1 are never peaks; fewer than 3 values give
//   none.
// - minHeight (when given) keeps peaks with x[p] >= minHeight.
// - distance: from the highest peak down (ties in index order), each kept peak removes every
//   other kept peak closer than `distance` samples.
// - prominence: x[p] minus the higher of the lowest values on either side, each side walked
//   until the first strictly higher sample; peaks below minProminence are dropped.
std::vector<Peak> findPeaksFlatTopMiddle(std::span<const double> x, int64_t distance,
                                         double minProminence,
                                         std::optional<double> minHeight = std::nullopt);

// findPeaksFlatTopMiddle() over one series that changes only behind a known prefix between
// looks. The local maxima and the walks measuring prominence are kept; on each update only what depends on
// values that may have changed is redone (a walk that ran past them resumes where they begin).
class PeakSearch {
public:
    // x is the series now; its first `unchanged` values equal those of the previous update's
    // series. x must stay valid and unchanged until the next update.
    void update(std::span<const double> x, size_t unchanged);
    // update(x, unchanged) for x the negation, value for value, of the series `negation` was
    // last updated with: the runs the walks skip by are `negation`'s, highs and lows swapped
    // and negated, instead of being found again.
    void update(std::span<const double> x, size_t unchanged, const PeakSearch& negation);
    // update(x, unchanged), then negation.update(negated, unchanged, *this) for `negated` the
    // negation of x, value for value: the local maxima of both are found in one pass over x.
    void updateWithNegation(std::span<const double> x, size_t unchanged, PeakSearch& negation,
                            std::span<const double> negated);
    // updateWithNegation(x, unchanged, negation, negated), taking what `tail` noted while it
    // wrote the end of x (a pass over x's length) instead of reading those values again; both
    // read it until their next update, so it must stay as it is until then.
    // With `withoutNaN` (x holds none), a walk may also go from maximum to maximum.
    void updateWithNegation(std::span<const double> x, size_t unchanged, PeakSearch& negation,
                            std::span<const double> negated, const RewrittenTail& tail,
                            bool withoutNaN = false);
    // findPeaksFlatTopMiddle(x, distance, minProminence, minHeight) of the updated series.
    std::vector<Peak> find(int64_t distance, double minProminence,
                           std::optional<double> minHeight = std::nullopt);
    // find(distance, minProminence) kept between updates: each asked pair of settings keeps
    // the verdicts of the runs of maxima that read only unchanged values, and redoes the rest.
    // Valid until the next update or look.
    // `unchanged`, when given, receives how many leading peaks equal those of the last look
    // with these settings; `sameIndices` how many lie where they lay then (their prominence
    // perhaps changed).
    const std::vector<Peak>& peaks(int64_t distance, double minProminence,
                                   size_t* unchanged = nullptr, size_t* sameIndices = nullptr);
    // The peaks of find(1, minProminence) whose index lies in lo...hi, measuring only those.
    std::vector<Peak> peaksWithin(int64_t lo, int64_t hi, double minProminence);
    // Of the local maxima whose index lies in lo...hi, the first position of the highest one
    // (the first in index order of equal ones, NaN never highest); -1 for none. Between two
    // maxima of the negated series, the lowest value of the series lies there first.
    int64_t highestMaximumWithin(int64_t lo, int64_t hi) const;
    // Over the updated series: the lowest value of first...last (NaN ignored; +infinity for
    // none), and the first position of first ..< end holding a value at most v (end if none).
    double lowestIn(int64_t first, int64_t last) const;
    int64_t firstAtMost(int64_t first, int64_t end, double v) const;

private:
    struct Maximum {
        int64_t index = 0;
        int64_t scanFrom = 0;  // the scan position that found it
        bool leftKnown = false;
        double leftMin = 0.0;
        // The walk to the right covered index + 1 ... rightTo - 1 with its lowest value
        // rightMin; rightDone: it ended there (a higher value or the end).
        int64_t rightTo = -1;
        double rightMin = 0.0;
        bool rightDone = false;
        bool listed = false;  // in recentWalks_
    };
    double prominence(Maximum& m);
    // What update() does before scanning: the kept maxima, walks and runs brought up to x.
    // Returns the first scan position to redo.
    int64_t prepareUpdate(std::span<const double> x, size_t unchanged,
                          const PeakSearch* negation, const RewrittenTail* tail = nullptr,
                          bool tailNegated = false);
    // Lists the local maxima of scan positions from ..< end, and those of `negation` (whose
    // series is the negation of this one's).
    void markPair(int64_t from, int64_t end, PeakSearch& negation);
    // Lists the local maximum a marked scan position i starts, if any.
    void maximumAt(int64_t i);
    // Walks from j by `step` within 0 ..< end while no value is higher than top, lowering
    // `lowest` to the lowest value met; returns where it stopped (the higher value, or a bound).
    int64_t walkWhileNotHigher(int64_t j, int step, int64_t end, double top,
                               double& lowest) const;
    template <int step>
    int64_t walkWhileNotHigherTo(int64_t j, int64_t end, double top, double& lowest) const;
    // The highest (or lowest) value of first...last, NaN ignored, the first one in index
    // order of equal ones: what a walk to the right over them ends with.
    template <bool highest>
    double extremeIn(int64_t first, int64_t last) const;
    // Recomputes the runs holding values that are not unchanged; from `negation`'s runs when
    // given (see update()).
    // The runs of 8 that `tail` covers are taken from it.
    void refreshRuns(const PeakSearch* negation = nullptr, const RewrittenTail* tail = nullptr);
    // Forgets the walks that read values from `stable` on.
    void forgetWalksFrom(int64_t stable);
    // The last position prominence(m) read, when it ended in unchanged values; else none.
    static int64_t reachOf(const Maximum& m);

    // One pair of settings asked through peaks().
    struct Query {
        int64_t distance = 0;
        double minProminence = 0.0;
        // Lowest scan position an update has redone since the last look.
        int64_t dirtyFrom = 0;
        struct Kept {
            size_t maximum = 0;   // position in maxima_
            int64_t runLast = 0;  // index of the last maximum of its run
            size_t runEnd = 0;    // position in maxima_ after its run
            int64_t reach = 0;    // see reachOf()
            double prominence = 0.0;
        };
        std::vector<Kept> kept;  // the distance rule's survivors, in index order
        std::vector<size_t> outBefore;  // per survivor: the peaks of `out` before it
        // Survivors whose walks read values from watchFloor on (some perhaps no longer).
        std::vector<size_t> watch;
        int64_t watchFloor = 0;
        std::vector<Peak> out;
    };

    std::span<const double> x_;
    size_t stable_ = 0;  // values equal to the previous update's
    int64_t scanned_ = 1;  // maxima of scan positions below this are in maxima_
    std::vector<Maximum> maxima_;
    std::vector<Query> queries_;
    // Highest and lowest value (NaN ignored) of each run of 8 values of x_, of each run of 8
    // such runs, and so on.
    static constexpr int runShift = 3;
    struct Runs {
        std::vector<double> high, low;
    };
    std::vector<Runs> runs_;
    size_t runsOf_ = 0;  // length of the series they were computed for
    // Positions in maxima_ of the remembered right walks ending at walkFloor_ or later (some
    // perhaps forgotten since, or listed twice).
    std::vector<size_t> recentWalks_;
    int64_t walkFloor_ = 0;
    // The search of the negated series updated together with this one when x_ holds no NaN;
    // none otherwise.
    const PeakSearch* negationWithoutNaN_ = nullptr;
    // The walk from maximum k by `step` that prominence() starts (the first higher value and
    // the lowest before it, lowering `lowest`), from maximum to maximum: the first higher
    // value lies on the flank of the first higher maximum, and the lowest before it where a
    // local minimum between them starts. False when it cannot tell (a maximum too far, a zero
    // whose sign the order of the walk picks); `lowest` is then as it was.
    bool walkByMaxima(size_t k, int step, double top, double& lowest) const;
    // What the pass that wrote x_'s end noted of it (of its negation when tailNegated_); none
    // when x_ came without it.
    const RewrittenTail* tail_ = nullptr;
    bool tailNegated_ = false;
    // Whether the highest and lowest of i ... end are noted; and those (of this series).
    bool notedToEnd(int64_t i) const;
    double highestToEnd(int64_t i) const;
    double lowestToEnd(int64_t i) const;
    template <bool highest>
    double extremeToEnd(int64_t i) const;
    // The highest and lowest of the values from stable_ on, once asked for since the update.
    bool tailKnown_ = false;
    double tailHigh_ = 0.0, tailLow_ = 0.0;
    // Scratch of peaks(), kept for its room.
    std::vector<size_t> repriced_, order_;
    std::vector<char> survives_;
};

// Highest and lowest value of each run of 64 values and of each run of 16 (NaN ignored), and
// whether a run of 64 holds a NaN: a walk away from a peak takes a whole run that cannot end it
// at once.
struct PeakBlocks {
    static constexpr int64_t size = 64;
    static constexpr int64_t fineSize = 16;
    std::vector<double> high, low;
    std::vector<char> hasNaN;
    std::vector<double> fineHigh, fineLow;

    PeakBlocks() = default;
    explicit PeakBlocks(std::span<const double> x);
    // The runs of the negated series: highs and lows swap sides.
    void assignNegated(const PeakBlocks& other);
};

// Takes the run high...low into a walk below `top` at once when nothing in it is higher: its
// lowest value is the one the walk would end with (zeros, whose signs may differ, are walked
// value by value).
inline bool takeRun(double high, double low, double top, double& lowest) {
    if (high > top) return false;
    if (!(low < lowest)) return true;
    if (low == 0.0) return false;
    lowest = low;
    return true;
}

// The local maxima findPeaksFlatTopMiddle() starts from, in index order (flat tops at their middle).
std::vector<int64_t> localMaxima(std::span<const double> x);

// findPeaksFlatTopMiddle(x, distance, minProminence, minHeight), given x's local maxima and runs.
std::vector<Peak> findPeaksAmong(std::span<const double> x, std::span<const int64_t> maxima,
                                 const PeakBlocks& blocks, int64_t distance,
                                 double minProminence,
                                 std::optional<double> minHeight = std::nullopt);

// The indices of findPeaksAmong(x, maxima, blocks, distance, minProminence), without measuring
// each prominence in full.
std::vector<int64_t> findPeakIndicesAmong(std::span<const double> x,
                                          std::span<const int64_t> maxima,
                                          const PeakBlocks& blocks, int64_t distance,
                                          double minProminence);

// Prominence of peak i together with the positions of its bases: walking away from i while
// values stay at most x[i], each base is the nearest position of the lowest value met.
struct PeakBases {
    double prominence = 0.0;
    int64_t leftBase = 0;
    int64_t rightBase = 0;
};
PeakBases peakProminenceWithBases(std::span<const double> x, int64_t i);

// Width of each peak at relHeight of its prominence below the top, in samples, interpolated
// linearly between samples and bounded by the peak's bases. Keyed by peak index; indices
// outside x are left out.
// peakWidths(x, {i}, relHeight)'s value for i (0 <= i < x.size()), given x's runs.
double peakWidth(std::span<const double> x, const PeakBlocks& blocks, int64_t i,
                 double relHeight);

std::map<int64_t, double> peakWidths(std::span<const double> x, std::span<const int64_t> peaks,
                                     double relHeight);

}  // namespace orvex::signal
