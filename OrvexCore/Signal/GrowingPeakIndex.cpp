#include "OrvexCore/Signal/GrowingPeakIndex.hpp"

#include <algorithm>
#include <numeric>

#include "OrvexCore/Signal/OrderStatistics.hpp"

namespace orvex::signal {

GrowingPeakIndex::GrowingPeakIndex(int64_t distance, double minProminence,
                                   std::optional<double> minHeight, bool negated)
    : distance_(distance), minProminence_(minProminence), minHeight_(minHeight),
      negated_(negated) {}

void GrowingPeakIndex::reset() {
    n_ = 0;
    scan_ = 1;
    plateauEnd_.reset();
    run_.clear();
    waiting_.clear();
    found_.clear();
}

const std::vector<int64_t>& GrowingPeakIndex::update(std::span<const double> x) {
    if (static_cast<int64_t>(x.size()) < n_) reset();
    x_ = x;
    n_ = static_cast<int64_t>(x.size());
    scan();

    std::erase_if(waiting_, [&](Maximum& m) {
        if (prominent(m)) addFound(m.index);
        return m.right != Side::open;
    });

    result_ = found_;
    keepByDistance();
    for (size_t k = 0; k < run_.size(); ++k) {
        if (kept_[k] && prominent(run_[k])) result_.push_back(run_[k].index);
    }
    return result_;
}

// A scan position's verdict, as localMaxima() gives it, once the values it reads are there: a
// rising flat top waits for its first different value.
void GrowingPeakIndex::scan() {
    while (scan_ <= n_ - 2) {
        const int64_t i = scan_;
        int64_t j = 0;
        if (plateauEnd_) {
            j = *plateauEnd_;
        } else {
            if (!(at(i - 1) < at(i))) {
                ++scan_;
                continue;
            }
            if (at(i + 1) < at(i)) {
                addMaximum(i);
                ++scan_;
                continue;
            }
            if (!(at(i + 1) == at(i))) {
                ++scan_;
                continue;
            }
            j = i + 1;
        }
        while (j <= n_ - 1 && at(j) == at(i)) ++j;
        if (j > n_ - 1) {
            plateauEnd_ = j;
            return;
        }
        plateauEnd_.reset();
        if (at(j) < at(i)) addMaximum((i + j - 1) / 2);
        ++scan_;
    }
}

void GrowingPeakIndex::addMaximum(int64_t index) {
    const double top = at(index);
    if (minHeight_ && !(top >= *minHeight_)) return;
    // Maxima come in index order: one this far from the last closes the run, whose distance
    // verdicts no later maximum can change.
    if (!run_.empty() && index - run_.back().index >= distance_) settleRun();
    Maximum m;
    m.index = index;
    m.top = top;
    m.rightNext = index + 1;
    m.rightLowest = top;
    run_.push_back(m);
}

void GrowingPeakIndex::keepByDistance() {
    const std::vector<Maximum>& run = run_;
    std::vector<char>& kept = kept_;
    kept.assign(run.size(), 1);
    if (run.size() < 2) return;
    // Highest first, ties in index order, as the whole-series search settles a run.
    std::vector<size_t>& order = order_;
    order.resize(run.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return descendingNaNLast(run[a].top, run[b].top);
    });
    for (size_t k : order) {
        if (!kept[k]) continue;
        const int64_t p = run[k].index;
        for (size_t j = k; j-- > 0;) {
            if (p - run[j].index >= distance_) break;
            kept[j] = 0;
        }
        for (size_t j = k + 1; j < run.size(); ++j) {
            if (run[j].index - p >= distance_) break;
            kept[j] = 0;
        }
    }
}

// The prominence reaches minProminence exactly when each side's walk alone goes that deep (the
// prominence is the smaller of the two depths), and a walk only ever goes deeper as it goes on.
bool GrowingPeakIndex::prominent(Maximum& m) {
    const double top = m.top;
    const auto deep = [&](double lowest) { return top - lowest >= minProminence_; };
    if (m.left == Side::open) {
        double lowest = top;
        bool enough = deep(lowest);
        for (int64_t j = m.index - 1; j >= 0 && !enough; --j) {
            const double v = at(j);
            if (v > top) break;
            if (v < lowest) {
                lowest = v;
                enough = deep(lowest);
            }
        }
        m.left = enough ? Side::deep : Side::stopped;
    }
    if (m.left != Side::deep) return false;
    if (m.right == Side::open) {
        double lowest = m.rightLowest;
        if (deep(lowest)) {
            m.right = Side::deep;
        } else {
            int64_t j = m.rightNext;
            for (; j < n_; ++j) {
                const double v = at(j);
                if (v > top) {
                    m.right = Side::stopped;
                    break;
                }
                if (v < lowest) {
                    lowest = v;
                    if (deep(lowest)) {
                        m.right = Side::deep;
                        break;
                    }
                }
            }
            m.rightNext = j;
            m.rightLowest = lowest;
        }
    }
    return m.right == Side::deep;
}

void GrowingPeakIndex::settleRun() {
    keepByDistance();
    for (size_t k = 0; k < run_.size(); ++k) {
        if (!kept_[k]) continue;
        Maximum& m = run_[k];
        if (prominent(m)) {
            addFound(m.index);
        } else if (m.left == Side::deep && m.right == Side::open) {
            waiting_.push_back(m);
        }
    }
    run_.clear();
}

void GrowingPeakIndex::addFound(int64_t index) {
    // A peak whose right walk ran long may be found after later ones.
    found_.insert(std::upper_bound(found_.begin(), found_.end(), index), index);
}

}  // namespace orvex::signal
