#pragma once

#include <algorithm>
#include <cstddef>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace orvex::signal {

// What a pass that rewrites the end of a series, one value at a time from the last one down,
// notes of the values it writes: their negation, where each one rises or falls from the one
// before (which gives the local maxima and minima a peak scan finds), the highest and lowest of
// each run of 8, and the highest and lowest from each run of 8 to the end. The backward pass of
// a zero-phase filter waits on its own recursion at every step, so this work rides along at
// almost no cost, and the peak searches after it need not read the rewritten values again.
class RewrittenTail {
public:
    // The pass in progress: a small value the pass keeps as its own, so that its fields stay
    // in registers.
    struct Cursor {
        size_t n = 0;
        double* negated = nullptr;
        double* runHigh = nullptr;
        double* runLow = nullptr;
        uint64_t* rises = nullptr;
        uint64_t* falls = nullptr;
        double* toEndHigh = nullptr;
        double* toEndLow = nullptr;
        size_t lowest = 0;
        // The value after the one visited; NaN before any, from which nothing rises or falls.
        double o1 = std::numeric_limits<double>::quiet_NaN();
        double hi = -std::numeric_limits<double>::infinity();
        double lo = std::numeric_limits<double>::infinity();
        uint64_t riseWord = 0, fallWord = 0;
        double endHi = -std::numeric_limits<double>::infinity();
        double endLo = std::numeric_limits<double>::infinity();
        double sum = 0.0;

        // Value o written at i: i is n - 1 at the first visit, then one less at each.
        void visit(size_t i, double o) {
            negated[i] = -o;
            // A NaN makes the sum NaN (as infinities of both signs may, which only costs
            // what the extremes below would have saved).
            sum += o;
            // Without NaN, taking o over an equal value keeps the first in index order of
            // equal ones (signed zeros), as an ascending scan does.
            hi = hi > o ? hi : o;
            lo = lo < o ? lo : o;
            endHi = endHi > o ? endHi : o;
            endLo = endLo < o ? endLo : o;
            if ((i & 7) == 0) {
                runHigh[i >> 3] = hi;
                runLow[i >> 3] = lo;
                toEndHigh[i >> 3] = endHi;
                toEndLow[i >> 3] = endLo;
                hi = -std::numeric_limits<double>::infinity();
                lo = std::numeric_limits<double>::infinity();
            }
            // Whether i + 1 rises from i, and whether it falls from it; without NaN, a scan
            // position is a maximum when it rises from the left and the next one does not,
            // and a minimum likewise. Position n never rises or falls.
            const size_t q = i + 1;
            riseWord |= static_cast<uint64_t>(o < o1) << (q & 63);
            fallWord |= static_cast<uint64_t>(o > o1) << (q & 63);
            if ((q & 63) == 0) {
                rises[q >> 6] = riseWord;
                falls[q >> 6] = fallWord;
                riseWord = fallWord = 0;
            }
            o1 = o;
        }
        // The pass ended with `last` the lowest position visited (n when none was).
        void done(size_t last) { lowest = last; }
    };

    // Starts a pass over a series of n values; the negation of each value visited goes to
    // negated[i] (room for n values). The pass visits through the cursor and ends with end().
    Cursor begin(size_t n, double* negated) {
        runHigh_.resize((n + 7) / 8);
        runLow_.resize((n + 7) / 8);
        toEndHigh_.resize((n + 7) / 8);
        toEndLow_.resize((n + 7) / 8);
        rises_.resize(n / 64 + 2);
        falls_.resize(n / 64 + 2);
        Cursor c;
        c.n = n;
        c.negated = negated;
        c.runHigh = runHigh_.data();
        c.runLow = runLow_.data();
        c.rises = rises_.data();
        c.falls = falls_.data();
        c.toEndHigh = toEndHigh_.data();
        c.toEndLow = toEndLow_.data();
        c.lowest = n;
        n_ = n;
        lowest_ = n;
        extremesKept_ = false;
        markedFrom_ = n >= 1 ? n - 1 : 0;
        return c;
    }
    void end(const Cursor& c) {
        lowest_ = c.lowest;
        extremesKept_ = !std::isnan(c.sum);
        // Positions from the lowest visited + 1 on rose or fell as noted; the word holding the
        // lowest of them is stored here unless the pass did.
        const size_t q = lowest_ + 1;
        if (q <= n_ && (q & 63) != 0) {
            rises_[q >> 6] = c.riseWord;
            falls_[q >> 6] = c.fallWord;
        }
        // Marks need no NaN: a value that is not higher is then lower or equal.
        markedFrom_ = extremesKept_ && q + 1 < n_ ? q : (n_ >= 1 ? n_ - 1 : 0);
    }

    size_t size() const { return n_; }
    // The lowest position visited (size() when none was).
    size_t lowest() const { return lowest_; }
    // Scan positions markedFrom() ... size() - 2 are marked: bit q % 64 of maxima(w) (of
    // minima(w)) for w = q / 64 holds whether q is a local maximum (minimum) as a scan finds
    // it; other bits are any.
    size_t markedFrom() const { return markedFrom_; }
    uint64_t maxima(size_t w) const { return peaksOf(rises_, w); }
    uint64_t minima(size_t w) const { return peaksOf(falls_, w); }
    // The runs of 8 from runsFrom() on hold only visited values: runHigh()[b] and runLow()[b]
    // are the highest and lowest of values 8b ... 8b + 7.
    size_t runsFrom() const { return extremesKept_ ? (lowest_ + 7) / 8 : runHigh_.size(); }
    const std::vector<double>& runHigh() const { return runHigh_; }
    const std::vector<double>& runLow() const { return runLow_; }
    // For 8b >= toEndFrom(): the highest and the lowest of values 8b ... size() - 1, the first
    // in index order of equal ones.
    size_t toEndFrom() const { return extremesKept_ ? lowest_ : n_; }
    double highestToEnd8(size_t b) const { return toEndHigh_[b]; }
    double lowestToEnd8(size_t b) const { return toEndLow_[b]; }

private:
    // Rising into q and not rising into q + 1 (the next word's first bit).
    static uint64_t peaksOf(const std::vector<uint64_t>& rises, size_t w) {
        return rises[w] & ~((rises[w] >> 1) | (rises[w + 1] << 63));
    }

    size_t n_ = 0;
    size_t lowest_ = 0;
    size_t markedFrom_ = 0;
    bool extremesKept_ = false;  // no NaN among the visited values
    std::vector<double> runHigh_, runLow_;
    std::vector<uint64_t> rises_, falls_;  // bit q % 64 of word q / 64: q rises (falls) into
    std::vector<double> toEndHigh_, toEndLow_;  // per run of 8, from its start to the end
};

}  // namespace orvex::signal
