#include "OrvexCore/Signal/SettledPeakIndices.hpp"

#include <algorithm>

namespace orvex::signal {

namespace {

size_t firstAtLeast(std::span<const int64_t> v, int64_t x) {
    return static_cast<size_t>(std::lower_bound(v.begin(), v.end(), x) - v.begin());
}

}  // namespace

void SettledPeakIndices::clear() {
    keptFrom_ = keptTo_ = -1;
    kept_.clear();
}

int64_t SettledPeakIndices::walkEnd(std::span<const double> x, int64_t p, int step) const {
    // A side's verdict is whether a value at least minProminence below the top comes before a
    // higher one: it reads the values up to the first of the two.
    const double top = x[p];
    int64_t j = p + step;
    while (j >= stableFrom_ && j < stableTo_ && !(x[j] > top) && !(top - x[j] >= minProminence_)) {
        j += step;
    }
    return j;
}

void SettledPeakIndices::extend(std::span<const double> x, std::span<const int64_t> maxima,
                                const PeakBlocks& blocks) {
    const size_t m = maxima.size();
    auto runStart = [&](size_t i) { return i == 0 || maxima[i] - maxima[i - 1] >= distance_; };
    // A maximum at j reads x[j - 1 ... j + 1]: those of keptFrom_ - distance ... keptTo_ are
    // stable, so no maximum comes into or leaves the kept runs or the gaps before them.
    if (keptFrom_ < 0) {
        size_t i = firstAtLeast(maxima, stableFrom_ + distance_ + 1);
        while (i < m && !runStart(i)) ++i;
        if (i == m || maxima[i] + 1 >= stableTo_) return;
        keptFrom_ = keptTo_ = maxima[i];
    }
    for (;;) {
        const size_t from = firstAtLeast(maxima, keptTo_);
        size_t to = firstAtLeast(maxima, stableTo_ - 1);
        while (to > from && !runStart(to - 1)) --to;
        if (to == 0 || --to <= from) return;  // the last run start with stable neighbours
        // A verdict either way reads the walks of the maxima the distance rule keeps: those of
        // every maximum are looked at.
        const std::span<const int64_t> runs = maxima.subspan(from, to - from);
        const auto open = std::find_if(runs.begin(), runs.end(), [&](int64_t p) {
            return walkEnd(x, p, -1) < stableFrom_ || walkEnd(x, p, +1) >= stableTo_;
        });
        // The runs before the open maximum's are kept.
        size_t end = from + static_cast<size_t>(open - runs.begin());
        while (end < to && !runStart(end)) --end;
        const std::vector<int64_t> found = findPeakIndicesAmong(
            x, maxima.subspan(from, end - from), blocks, distance_, minProminence_);
        kept_.insert(kept_.end(), found.begin(), found.end());
        keptTo_ = maxima[end];
        if (open == runs.end()) return;
        // A walk that reaches the stretch's end may settle later; one that reaches before its
        // start never does: with nothing kept yet, the kept runs start after that maximum's.
        if (keptTo_ != keptFrom_ || walkEnd(x, *open, -1) >= stableFrom_) return;
        size_t next = firstAtLeast(maxima, *open + 1);
        while (next < m && !runStart(next)) ++next;
        if (next == m || maxima[next] + 1 >= stableTo_) {
            clear();
            return;
        }
        keptFrom_ = keptTo_ = maxima[next];
    }
}

const std::vector<int64_t>& SettledPeakIndices::find(std::span<const double> x,
                                                     std::span<const int64_t> maxima,
                                                     const PeakBlocks& blocks, int64_t distance,
                                                     double minProminence, int64_t stableFrom,
                                                     int64_t stableTo) {
    if (distance != distance_ || minProminence != minProminence_ || stableFrom != stableFrom_ ||
        stableTo < stableTo_) {
        clear();
    }
    distance_ = distance;
    minProminence_ = minProminence;
    stableFrom_ = stableFrom;
    stableTo_ = std::min(stableTo, static_cast<int64_t>(x.size()));
    if (distance_ >= 1 && stableFrom_ >= 0) extend(x, maxima, blocks);
    const size_t from = firstAtLeast(maxima, std::max<int64_t>(keptFrom_, 0));
    const size_t to = firstAtLeast(maxima, std::max<int64_t>(keptTo_, 0));
    if (keptFrom_ < 0 || to >= maxima.size() || maxima[from] != keptFrom_ ||
        maxima[to] != keptTo_) {
        clear();
        out_ = findPeakIndicesAmong(x, maxima, blocks, distance, minProminence);
        return out_;
    }
    out_ = findPeakIndicesAmong(x, maxima.first(from), blocks, distance, minProminence);
    out_.insert(out_.end(), kept_.begin(), kept_.end());
    const std::vector<int64_t> after =
        findPeakIndicesAmong(x, maxima.subspan(to), blocks, distance, minProminence);
    out_.insert(out_.end(), after.begin(), after.end());
    return out_;
}

}  // namespace orvex::signal
