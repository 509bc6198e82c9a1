/*
 * Searches a growing series for peaks again and again without repeating the work on its settled
 * front. find() feeds the first `stable` values once through absorb(), which condenses them into
 * two stacks and a list of local maxima; the values after them, the tail, may differ at the next
 * call, so refreshTail() works them out afresh. For distances of 2 and more, settle() then fixes
 * distance verdicts and emitSettled() prominence verdicts, and the rest is decided for this call
 * alone. Absorbed values are not read again, so they must stay the same between calls unless
 * reset() comes first.
 */
#include "OrvexCore/Signal/GrowingPeakSearch.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvex::signal {

namespace {

// Neutral for lower(): a stretch without values leaves a base as it is.
constexpr double kNone = std::numeric_limits<double>::infinity();

// The lower of two values; a NaN b never lowers a.
double lower(double a, double b) { return b < a ? b : a; }

}  // namespace

GrowingPeakSearch::GrowingPeakSearch(bool negated) : sign_(negated ? -1.0 : 1.0), beforeBottom_(kNone) {}

// lineages_ keeps counting across a reset, so an emission made afterwards does not reuse a number
// given out before.
void GrowingPeakSearch::reset() {
    absorbed_ = 0;
    prevValue_ = 0.0;
    rises_.clear();
    beforeBottom_ = kNone;
    open_ = false;
    local_.clear();
    pending_.clear();
    tail_.clear();
    selections_.clear();
    emissions_.clear();
}

// Takes in one stable value; positions must come in order, without gaps. Heights in pending_ never
// rise from bottom to top, so y can only end entries from the top. A seg is the lowest value from
// its entry up to the next one, and a popped entry hands its seg down. The top's seg is therefore
// its whole right base at the moment y ends it.
void GrowingPeakSearch::absorb(int64_t p, double y) {
    // The first higher value fixes the right base of every pending maximum below it.
    while (!pending_.empty() && local_[pending_.back().local].val < y) {
        const Pending top = pending_.back();
        pending_.pop_back();
        local_[top.local].rightBase = top.seg;
        local_[top.local].resolved = true;
        if (!pending_.empty()) pending_.back().seg = lower(pending_.back().seg, top.seg);
    }
    if (!pending_.empty()) pending_.back().seg = lower(pending_.back().seg, y);

    // A rise is a local maximum once the value after it (or after its flat top) is lower.
    if (open_ && !(y == openVal_)) {
        if (y < openVal_) {
            local_.push_back({openPos_, openVal_, openLeft_, y, false});
            pending_.push_back({local_.size() - 1, y, y});
        }
        // A higher value or a NaN ends the rise without making a maximum; a NaN also keeps the
        // next value from counting as a rise.
        open_ = false;
    }

    const bool rises = p >= 1 && prevValue_ < y;
    if (!std::isnan(y)) {
        // Values no higher than y can no longer end a later left scan: y ends it first.
        while (!rises_.empty() && rises_.back().val <= y) {
            const Rise top = rises_.back();
            rises_.pop_back();
            if (rises_.empty()) {
                // The values of upper entries are already in the seg below them, but the bottom
                // one has nothing below, so its own value is added here.
                beforeBottom_ = lower(lower(beforeBottom_, top.val), top.seg);
            } else {
                rises_.back().seg = lower(rises_.back().seg, top.seg);
            }
        }
        // Must run after the pops and before y is pushed: the top is now the nearest higher value,
        // and its seg the lowest value since. In 3, 1, 2 the 2 pops the 1, leaving the 3 with seg
        // 1, so the left base of 2 is 1.
        if (rises) {
            open_ = true;
            openPos_ = p;
            openVal_ = y;
            openLeft_ = lower(y, rises_.empty() ? beforeBottom_ : rises_.back().seg);
        }
        if (!rises_.empty()) rises_.back().seg = lower(rises_.back().seg, y);
        rises_.push_back({p, y, kNone});
    }
    prevValue_ = y;
}

// Walks left value by value only within the tail, then hops over rises_, whose segs stand for all
// the stable values between entries. If no higher value turns up, the bottom entry's value and
// everything before it count as well.
double GrowingPeakSearch::tailLeftBase(std::span<const double> x, int64_t q, double y) const {
    double base = y;
    const auto st = static_cast<int64_t>(absorbed_);
    for (int64_t j = q - 1; j >= st; --j) {
        const double v = value(x, static_cast<size_t>(j));
        if (v > y) return base;
        base = lower(base, v);
    }
    for (size_t k = rises_.size(); k-- > 0;) {
        base = lower(base, rises_[k].seg);
        if (rises_[k].val > y) return base;
    }
    if (!rises_.empty()) base = lower(base, rises_.front().val);
    return lower(base, beforeBottom_);
}

double GrowingPeakSearch::tailRightBase(std::span<const double> x, int64_t pos, double v) const {
    // A flat top that began in the stable part holds v up to the tail.
    double base = v;
    for (size_t j = std::max(static_cast<size_t>(pos + 1), absorbed_); j < x.size(); ++j) {
        const double y = value(x, j);
        if (y > v) break;
        base = lower(base, y);
    }
    return base;
}

// Gives the unresolved maxima a right base for this series and rebuilds the maxima that the tail
// completes. The stacks keep their entries and segs, because a tail value may change before it is
// absorbed.
void GrowingPeakSearch::refreshTail(std::span<const double> x) {
    const size_t n = x.size();
    double covered = kNone;
    for (size_t k = pending_.size(); k-- > 0;) {
        // Going down the stack, the running minimum of the segs is each maximum's lowest stable
        // value since its peak. It is stored apart from the base that includes the tail, since
        // only the stable one can support a final verdict.
        covered = lower(covered, pending_[k].seg);
        Local& m = local_[pending_[k].local];
        pending_[k].stableRightBase = covered;
        double base = covered;
        for (size_t q = absorbed_; q < n; ++q) {
            const double y = value(x, q);
            if (y > m.val) break;
            base = lower(base, y);
        }
        m.rightBase = base;
    }

    tail_.clear();
    // The rise logic of absorb() goes on from copies of its state, so a flat top that began among
    // the stable values can still end in the tail.
    bool open = open_;
    int64_t openPos = openPos_;
    double openVal = openVal_;
    double openLeft = openLeft_;
    double prev = prevValue_;
    for (size_t q = absorbed_; q < n; ++q) {
        const double y = value(x, q);
        if (open && !(y == openVal)) {
            if (y < openVal) tail_.push_back({openPos, openVal, openLeft, tailRightBase(x, openPos, openVal), false});
            open = false;
        }
        if (q >= 1 && prev < y) {
            open = true;
            openPos = static_cast<int64_t>(q);
            openVal = y;
            openLeft = tailLeftBase(x, openPos, y);
        }
        prev = y;
    }
}

// Distance verdicts do not depend on prominence, so one selection serves all the emissions with
// its distance.
GrowingPeakSearch::Selection& GrowingPeakSearch::selectionFor(int64_t distance) {
    for (Selection& s : selections_) {
        if (s.distance == distance) return s;
    }
    selections_.push_back({});
    selections_.back().distance = distance;
    return selections_.back();
}

GrowingPeakSearch::Emission& GrowingPeakSearch::emissionFor(int64_t distance, double prominence) {
    // NaN differs from itself, so without this test a NaN prominence would add a new emission at
    // every call.
    const auto same = [prominence](double p) { return p == prominence || (std::isnan(p) && std::isnan(prominence)); };
    for (Emission& e : emissions_) {
        if (e.distance == distance && same(e.prominence)) return e;
    }
    emissions_.push_back({});
    emissions_.back().distance = distance;
    emissions_.back().prominence = prominence;
    emissions_.back().lineage = ++lineages_;
    return emissions_.back();
}

// Requires refreshTail() to have run for this series, as the unresolved survivors are judged by
// their provisional right bases. Newly resolved ones sit at the end of e.open because absorb()
// resolves the latest maxima first.
void GrowingPeakSearch::emitSettled(const Selection& s, Emission& e, std::vector<int64_t>& result) {
    const auto passes = [&](const Local& m) { return m.val - std::max(m.leftBase, m.rightBase) >= e.prominence; };
    // Survivors resolved since the last call, the latest unresolved ones, join the final
    // verdicts in position order; each lies after the passed positions counted before it.
    size_t stillOpen = e.open.size();
    while (stillOpen > 0 && local_[s.kept[e.open[stillOpen - 1].kept]].resolved) --stillOpen;
    size_t inserted = 0;
    for (size_t k = stillOpen; k < e.open.size(); ++k) {
        const Local& m = local_[s.kept[e.open[k].kept]];
        if (!passes(m)) continue;
        // With 10 and 40 passed, survivors at 20 and 30 both have `before` 1; if both pass, they
        // go in at 1 and 2, giving 10, 20, 30, 40. Counts of earlier open survivors still hold, as
        // all insertions lie after them.
        e.passed.insert(e.passed.begin() + static_cast<std::ptrdiff_t>(e.open[k].before + inserted), m.pos);
        ++inserted;
    }
    e.open.resize(stillOpen);
    for (; e.through < s.kept.size(); ++e.through) {
        const Local& m = local_[s.kept[e.through]];
        if (!m.resolved) {
            e.open.push_back({e.through, e.passed.size()});
        } else if (passes(m)) {
            e.passed.push_back(m.pos);
        }
    }
    // The final verdicts merged with the unresolved survivors that pass against this series.
    size_t from = 0;
    for (const Open& o : e.open) {
        const Local& m = local_[s.kept[o.kept]];
        if (!passes(m)) continue;
        result.insert(result.end(), e.passed.begin() + static_cast<std::ptrdiff_t>(from),
                      e.passed.begin() + static_cast<std::ptrdiff_t>(o.before));
        from = o.before;
        result.push_back(m.pos);
    }
    result.insert(result.end(), e.passed.begin() + static_cast<std::ptrdiff_t>(from), e.passed.end());
}

// Whether maximum k outranks all others closer than distance, by the ranking survivors() uses.
// Such a maximum is kept whatever lies further away, so the list can be split at it.
bool GrowingPeakSearch::dominates(size_t k, int64_t distance) const {
    const Local& m = local_[k];
    auto beats = [&m](const Local& o) { return m.val > o.val || (m.val == o.val && m.pos < o.pos); };
    for (size_t j = k; j > 0 && m.pos - local_[j - 1].pos < distance; --j) {
        if (!beats(local_[j - 1])) return false;
    }
    for (size_t j = k + 1; j < local_.size() && local_[j].pos - m.pos < distance; ++j) {
        if (!beats(local_[j])) return false;
    }
    return true;
}

std::vector<bool> GrowingPeakSearch::survivors(const std::vector<const Local*>& group, int64_t distance) {
    const size_t m = group.size();
    std::vector<size_t> order(m);
    for (size_t k = 0; k < m; ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return group[a]->val > group[b]->val; });
    std::vector<bool> keep(m, true);
    for (size_t k : order) {
        if (!keep[k]) continue;
        for (size_t j = k; j > 0 && group[k]->pos - group[j - 1]->pos < distance; --j) keep[j - 1] = false;
        for (size_t j = k + 1; j < m && group[j]->pos - group[k]->pos < distance; ++j) keep[j] = false;
    }
    return keep;
}

// Fixes distance verdicts for groups that later values cannot affect. A maximum is looked at only
// once the frontier is at least the distance past it, so its neighbours on the right are all
// known. A group closes at a wide enough gap or at a dominant maximum.
void GrowingPeakSearch::settle(Selection& s) {
    // No local maximum yet unknown can lie before this position.
    const int64_t frontier = open_ ? openPos_ : static_cast<int64_t>(absorbed_);
    std::vector<const Local*> group;
    while (s.scanFrom < local_.size() && local_[s.scanFrom].pos + s.distance <= frontier) {
        const size_t k = s.scanFrom++;
        const int64_t next = k + 1 < local_.size() ? local_[k + 1].pos : frontier;
        const bool gap = next - local_[k].pos >= s.distance;
        const bool dominant = !gap && dominates(k, s.distance);
        if (!gap && !dominant) continue;

        group.clear();
        if (s.hasContext) group.push_back(&local_[s.context]);
        for (size_t j = s.settled; j <= k; ++j) group.push_back(&local_[j]);
        const std::vector<bool> keep = survivors(group, s.distance);
        const size_t offset = s.hasContext ? 1 : 0;
        for (size_t j = s.settled; j <= k; ++j) {
            if (keep[j - s.settled + offset]) s.kept.push_back(j);
        }
        s.settled = k + 1;
        // A dominant maximum also clears neighbours to its right, so it leads the next group as
        // context. With distance 10 and heights 5, 8, 6 at 100, 106, 112, the 106 closes the first
        // group and clears 100, then clears 112 from the next group without being listed twice.
        s.hasContext = dominant;
        s.context = k;
    }
}

std::vector<int64_t> GrowingPeakSearch::find(std::span<const double> x, size_t stable, int64_t distance,
                                             double prominence) {
    std::vector<int64_t> result;
    finalLead_ = 0;
    if (x.size() < 3) return result;
    stable = std::min(stable, x.size());
    // Absorbed values cannot be taken back out of the stacks, so a shorter stable part starts
    // over.
    if (stable < absorbed_) reset();
    for (; absorbed_ < stable; ++absorbed_) absorb(static_cast<int64_t>(absorbed_), value(x, absorbed_));
    refreshTail(x);

    auto emit = [&](const Local& m) {
        if (m.val - std::max(m.leftBase, m.rightBase) >= prominence) result.push_back(m.pos);
    };
    // Distinct positions are at least 1 apart, so such a distance clears nothing. finalLead_ stays
    // 0 here: no leading part is marked final.
    if (distance < 2) {
        lineage_ = 0;
        for (const Local& m : local_) emit(m);
        for (const Local& m : tail_) emit(m);
        return result;
    }

    Selection& s = selectionFor(distance);
    settle(s);
    result.reserve(s.kept.size() + (local_.size() - s.settled) + tail_.size());
    Emission& e = emissionFor(distance, prominence);
    lineage_ = e.lineage;
    emitSettled(s, e, result);
    // A settled survivor's verdict is final once resolved, or once it passes against the stable
    // values alone: its bases only fall as the series grows. The result is final up to the first
    // survivor whose verdict is not; everything later lies after it.
    finalLead_ = result.size();
    for (const Open& o : e.open) {
        const Local& m = local_[s.kept[o.kept]];
        // Unresolved: still pending, listed by position like the local maxima.
        const auto p = std::lower_bound(pending_.begin(), pending_.end(), s.kept[o.kept],
                                        [](const Pending& q, size_t local) { return q.local < local; });
        if (p != pending_.end() && p->local == s.kept[o.kept] &&
            m.val - std::max(m.leftBase, p->stableRightBase) >= prominence) {
            continue;
        }
        // Whether or not this survivor passes now, only the entries before its position are final.
        // With 10, 25, 40 in the result and 25 the first uncertain one, finalLead_ is 1.
        finalLead_ = static_cast<size_t>(std::lower_bound(result.begin(), result.end(), m.pos) - result.begin());
        break;
    }
    std::vector<const Local*> group;
    if (s.hasContext) group.push_back(&local_[s.context]);
    for (size_t j = s.settled; j < local_.size(); ++j) group.push_back(&local_[j]);
    for (const Local& m : tail_) group.push_back(&m);
    const std::vector<bool> keep = survivors(group, distance);
    // The context maximum took part only to clear its neighbours; it is in s.kept already, so
    // emitting it here would list it twice.
    for (size_t j = s.hasContext ? 1 : 0; j < group.size(); ++j) {
        if (keep[j]) emit(*group[j]);
    }
    return result;
}

}  // namespace orvex::signal
