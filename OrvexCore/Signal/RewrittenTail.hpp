#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace orvex::signal {

// What a pass that rewrites the end of a series, one value at a time from the last one down,
// notes of the values it writes: their negation, the local maxima and minima a peak scan marks
// there, and the highest and lowest of each run of 8. The backward pass of a zero-phase filter
// waits on its own recursion at every step, so this work rides along at almost no cost and the
// scans after it need not read the rewritten values again.
class RewrittenTail {
public:
    // The pass in progress: a small value the pass keeps as its own, so that its fields stay
    // in registers.
    struct Cursor {
        size_t n = 0;
        double* negated = nullptr;
        double* runHigh = nullptr;
        double* runLow = nullptr;
        uint64_t* maxima = nullptr;
        uint64_t* minima = nullptr;
        size_t lowest = 0;
        size_t markedFrom = 0;
        double o1 = 0.0, o2 = 0.0;  // the values at lowest and one after it
        double hi = -std::numeric_limits<double>::infinity();
        double lo = std::numeric_limits<double>::infinity();
        uint64_t maxWord = 0, minWord = 0;

        // Value o written at i: i is n - 1 at the first visit, then one less at each.
        void visit(size_t i, double o) {
            negated[i] = -o;
            // A run's first value in index order wins among equal ones (signed zeros), as in
            // an ascending scan; NaN is never taken.
            hi = o >= hi ? o : hi;
            lo = o <= lo ? o : lo;
            if ((i & 7) == 0) {
                runHigh[i >> 3] = hi;
                runLow[i >> 3] = lo;
                hi = -std::numeric_limits<double>::infinity();
                lo = std::numeric_limits<double>::infinity();
            }
            if (i + 2 < n) {
                // Scan position i + 1 is a maximum when it rises from the left and does not
                // rise to the right; the minima are those of the negated series.
                const size_t q = i + 1;
                const bool up = (o < o1) & (o2 <= o1);
                const bool down = (o > o1) & (o2 >= o1);
                maxWord |= static_cast<uint64_t>(up) << (q & 63);
                minWord |= static_cast<uint64_t>(down) << (q & 63);
                if ((q & 63) == 0) {
                    maxima[q >> 6] = maxWord;
                    minima[q >> 6] = minWord;
                    maxWord = minWord = 0;
                }
                markedFrom = q;
            }
            o2 = o1;
            o1 = o;
            lowest = i;
        }
    };

    // Starts a pass over a series of n values; the negation of each value visited goes to
    // negated[i] (room for n values). The pass visits through the cursor and ends with end().
    Cursor begin(size_t n, double* negated) {
        runHigh_.resize((n + 7) / 8);
        runLow_.resize((n + 7) / 8);
        maxima_.resize((n + 63) / 64);
        minima_.resize((n + 63) / 64);
        Cursor c;
        c.n = n;
        c.negated = negated;
        c.runHigh = runHigh_.data();
        c.runLow = runLow_.data();
        c.maxima = maxima_.data();
        c.minima = minima_.data();
        c.lowest = n;
        c.markedFrom = n >= 1 ? n - 1 : 0;
        n_ = n;
        lowest_ = n;
        markedFrom_ = c.markedFrom;
        return c;
    }
    void end(const Cursor& c) {
        lowest_ = c.lowest;
        markedFrom_ = c.markedFrom;
        if (markedFrom_ + 1 < n_ && (markedFrom_ & 63) != 0) {
            maxima_[markedFrom_ >> 6] = c.maxWord;
            minima_[markedFrom_ >> 6] = c.minWord;
        }
    }

    size_t size() const { return n_; }
    // The lowest position visited (size() when none was).
    size_t lowest() const { return lowest_; }
    // Scan positions markedFrom() ... size() - 2 are marked: bit q % 64 of maxima()[q / 64]
    // (of minima()) holds whether q is a local maximum (minimum) as a scan finds it.
    size_t markedFrom() const { return markedFrom_; }
    const std::vector<uint64_t>& maxima() const { return maxima_; }
    const std::vector<uint64_t>& minima() const { return minima_; }
    // The runs of 8 from runsFrom() on hold only visited values: runHigh()[b] and runLow()[b]
    // are the highest and lowest of values 8b ... 8b + 7.
    size_t runsFrom() const { return (lowest_ + 7) / 8; }
    const std::vector<double>& runHigh() const { return runHigh_; }
    const std::vector<double>& runLow() const { return runLow_; }

private:
    size_t n_ = 0;
    size_t lowest_ = 0;
    size_t markedFrom_ = 0;
    std::vector<double> runHigh_, runLow_;
    std::vector<uint64_t> maxima_, minima_;
};

}  // namespace orvex::signal
