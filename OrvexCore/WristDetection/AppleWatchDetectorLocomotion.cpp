#include <algorithm>
#include <optional>
#include <span>
#include <utility>

#include "OrvexCore/Signal/LocomotionMonophasic.hpp"
#include "OrvexCore/Signal/OrderSelection.hpp"
#include "OrvexCore/Signal/OrderStatistics.hpp"
#include "OrvexCore/Signal/SortIfNeeded.hpp"
#include "OrvexCore/Signal/Statistics.hpp"
#include "OrvexCore/WristDetection/AppleWatchDetector.hpp"
#include "OrvexCore/WristDetection/AppleWatchPassCache.hpp"
#include "OrvexCore/WristDetection/WalkingTest.hpp"

namespace orvex {

namespace {

// Walking swings the arm and carries the body forward: its horizontal acceleration is about
// as large as its vertical one. Far below that (the level of a clean set) the motion is no
// walk, however periodic its vertical acceleration looks; a slow lift's smooth vertical wave
// correlates highly with itself at the shortest step lags.
constexpr double noWalkHorizontalRatio = 0.05;

bool farBelowAnyWalk(double horizontalRatio) { return horizontalRatio < noWalkHorizontalRatio; }

// The candidates' troughs in ascending order.
std::vector<int64_t> sortedTroughs(const std::vector<RepCandidate>& list) {
    std::vector<int64_t> out;
    out.reserve(list.size());
    for (const auto& c : list) out.push_back(c.troughIdx);
    signal::stableSortIfNeeded(out.begin(), out.end());
    return out;
}

// Neighbour differences of ascending troughs, in samples.
std::vector<double> troughGaps(const std::vector<int64_t>& sorted) {
    std::vector<double> gaps;
    gaps.reserve(sorted.size());
    for (size_t k = 1; k < sorted.size(); ++k) gaps.push_back(static_cast<double>(sorted[k] - sorted[k - 1]));
    return gaps;
}

// The lower and upper middle values of non-negative whole-sample spacings (one value twice for
// an odd count; zeros when empty): their median, and that of the spacings in seconds, follow
// from them as a median of either list would give them (scaling keeps the order).
struct MiddleGaps {
    double lower = 0.0;
    double upper = 0.0;
    bool odd = true;
    double median() const { return odd ? upper : (lower + upper) / 2.0; }
    double medianSeconds() const { return odd ? upper * 0.02 : (lower * 0.02 + upper * 0.02) / 2.0; }
};

MiddleGaps middleGaps(const std::vector<double>& gaps) {
    MiddleGaps m;
    if (gaps.empty()) return m;
    std::vector<double> v = gaps;
    const size_t n = v.size();
    const auto mid = v.begin() + static_cast<std::ptrdiff_t>(n / 2);
    std::nth_element(v.begin(), mid, v.end());
    m.upper = *mid;
    m.odd = n % 2 == 1;
    m.lower = m.odd ? m.upper : *std::max_element(v.begin(), mid);
    return m;
}

std::vector<double> descentAmps(const std::vector<RepCandidate>& list) {
    std::vector<double> out;
    for (const auto& c : list) out.push_back(c.descentAmp);
    return out;
}

}  // namespace

void AppleWatchDetector::filterLocomotion() {
    if (candidates.empty() || rawAccel.empty()) return;

    // Each candidate's features, measured when a rule first asks for them (they are a pure
    // function of the samples around it). A window the end of the recording still cuts grows
    // with the next samples: it is measured afresh each time; a whole one is kept by its centre.
    // Most looks judge the set by its rhythm alone: the list is made when first asked.
    std::vector<std::optional<LocomotionMonophasic::Features>> measured;
    const auto accelCount = static_cast<int64_t>(std::min(rawAccel.size(), rawGrav.size()));
    bool readCut = false;
    const auto features = [&](size_t i) -> const LocomotionMonophasic::Features& {
        if (measured.empty()) measured.resize(candidates.size());
        const RepCandidate& c = candidates[i];
        const bool cut = c.troughIdx + 101 > accelCount;
        if (cut) {
            sizeDependent_ = true;
            readCut = true;
        }
        if (measured[i]) return *measured[i];
        if (!passCache_ || cut) {
            measured[i] = wrist::locomotionAround(c.troughIdx, rawAccel, rawGrav);
        } else {
            auto [it, fresh] = passCache_->locomotion.try_emplace(c.troughIdx);
            if (fresh) it->second = wrist::locomotionAround(c.troughIdx, rawAccel, rawGrav);
            measured[i] = it->second;
        }
        return *measured[i];
    };

    // Keeps the candidates the predicate accepts (by list position).
    auto keepIf = [&](auto&& stays) {
        std::vector<char> drop(candidates.size());
        for (size_t i = 0; i < candidates.size(); ++i) drop[i] = stays(i) ? 0 : 1;
        eraseFlaggedCandidates(drop);
    };

    // The troughs in order, their spacings and the swings, which the rules below all read (the
    // candidates do not change until a rule's verdict). A live look edits the last call's lists
    // after the leading candidates it met again.
    using Tail = AppleWatchPassCache::LocomotionTail;
    Tail* tail = passCache_ ? &passCache_->locomotionTail : nullptr;
    size_t same = 0;
    bool ascending = false;
    std::vector<int64_t> ownTroughs;
    std::vector<double> ownGaps;
    if (tail) {
        const size_t common = std::min(tail->rows.size(), candidates.size());
        while (same < common && tail->rows[same] == Tail::Row::of(candidates[same])) ++same;
        ascending = tail->ascending || same == 0;
        for (size_t i = std::max<size_t>(same, 1); ascending && i < candidates.size(); ++i) {
            ascending = candidates[i - 1].troughIdx <= candidates[i].troughIdx;
        }
        tail->rows.resize(same);
        tail->amps.resize(same);
        for (size_t i = same; i < candidates.size(); ++i) {
            tail->rows.push_back(Tail::Row::of(candidates[i]));
            tail->amps.push_back(candidates[i].descentAmp);
        }
        if (ascending && tail->ascending) {
            tail->troughs.resize(same);
            tail->gaps.resize(same > 0 ? same - 1 : 0);
            for (size_t i = same; i < candidates.size(); ++i) {
                tail->troughs.push_back(candidates[i].troughIdx);
                if (i > 0) tail->gaps.push_back(static_cast<double>(candidates[i].troughIdx - candidates[i - 1].troughIdx));
            }
        } else {
            tail->troughs = sortedTroughs(candidates);
            tail->gaps = troughGaps(tail->troughs);
        }
        if (!(ascending && tail->ascending)) tail->gapsMedianKept = false;
        tail->ascending = ascending;
    } else {
        ownTroughs = sortedTroughs(candidates);
        ownGaps = troughGaps(ownTroughs);
    }
    const std::vector<int64_t>& troughsInOrder = tail ? tail->troughs : ownTroughs;
    const std::vector<double>& gaps = tail ? tail->gaps : ownGaps;
    // The lists' values before `same` (the spacings' before same - 1) are the last call's.
    const bool ampsKept = tail && tail->ampsMedianKept;
    const bool gapsKept = tail && tail->gapsMedianKept;
    if (tail) {
        tail->ampsMedianKept = false;
        tail->gapsMedianKept = false;
    }
    const size_t gapsSame = same > 0 ? same - 1 : 0;
    // The median swing and spacing, each taken once when first asked for.
    std::optional<double> ampMedian;
    std::optional<MiddleGaps> gapMiddle;
    using Site = AppleWatchPassCache::MedianSite;
    const auto typicalAmp = [&] {
        if (!ampMedian) {
            if (tail) {
                signal::ListMedian& kept = passCache_->median(Site::locomotionAmps);
                const std::span<const double> amps(tail->amps);
                ampMedian = (ampsKept ? kept.assignTail(same, amps.subspan(same)) : kept.assign(amps)).value_or(0.0);
                tail->ampsMedianKept = true;
            } else {
                ampMedian = signal::selectedMedian(descentAmps(candidates));
            }
        }
        return *ampMedian;
    };
    const auto middle = [&]() -> const MiddleGaps& {
        if (!gapMiddle) {
            if (tail) {
                signal::ListMedian& kept = passCache_->median(Site::locomotionGaps);
                const std::span<const double> all(gaps);
                if (gapsKept) {
                    kept.assignTail(gapsSame, all.subspan(gapsSame));
                } else {
                    kept.assign(all);
                }
                tail->gapsMedianKept = true;
                gapMiddle = MiddleGaps{kept.lower(), kept.upper(), gaps.empty() || gaps.size() % 2 == 1};
            } else {
                gapMiddle = middleGaps(gaps);
            }
        }
        return *gapMiddle;
    };
    const auto typicalGap = [&] { return middle().median(); };
    // Every return but the last one's judges the set as a whole.
    const bool ownWasValid = tail && tail->ownValid;
    if (tail) tail->ownValid = false;

    // A set of slow, large repetitions is not judged as a whole: walking is never that slow.
    bool asAWhole = true;
    if (candidates.size() >= 3) {
        const double gapSeconds = middle().medianSeconds();
        if (gapSeconds >= 3.0 && typicalAmp() >= 0.25) asAWhole = false;
    }
    std::vector<size_t> eligible;
    for (size_t i = 0; asAWhole && i < candidates.size(); ++i) {
        if (!candidates[i].isSlow) eligible.push_back(i);
    }

    if (eligible.size() >= 2) {
        std::vector<double> periodicity, horizontal;
        for (size_t i : eligible) {
            periodicity.push_back(features(i).periodicity);
            horizontal.push_back(features(i).horizontalRatio);
        }
        const double mP = signal::selectedMedian(periodicity);
        const double mH = signal::selectedMedian(horizontal);
        const double mA = typicalAmp();
        const double mG = typicalGap();

        bool passes = mP <= 0.48 && mH <= 0.3;
        if (mA < 0.2 && mP > 0.15 && mH > 0.08) passes = passes && mG * 0.02 >= 3.0;
        passes = passes || farBelowAnyWalk(mH);
        if (!passes) {
            // Walking: only the slow repetitions, which no stride looks like, survive.
            keepIf([&](size_t i) { return candidates[i].isSlow; });
            return;
        }

        const bool clean = (mP < 0.3 && mH < 0.15) || farBelowAnyWalk(mH);
        bool regular = false;
        if (!gaps.empty()) {
            const double g = typicalGap();
            const double s = standardDeviation(gaps);
            const double a = typicalAmp();
            regular = g > 0.0 && s / g < 0.1 && a >= 0.2 && mP < 0.1 && g * 0.02 < 3.0;
        }
        if (candidates.size() >= 3 && (clean || regular)) {
            keepIf([&](size_t i) {
                const RepCandidate& c = candidates[i];
                const LocomotionMonophasic::Features& f = features(i);
                if (c.isSlow || farBelowAnyWalk(f.horizontalRatio)) return true;
                if (c.troughIdx <= 99) return f.horizontalRatio <= 5.0 && f.periodicity <= 0.9;
                return f.periodicity <= 0.6 && f.horizontalRatio <= 2.0;
            });
            return;
        }
    }

    // Each candidate on its own: its place in the set's rhythm, else its own motion.
    const size_t n = candidates.size();
    double mG2 = 0.0;
    if (n >= 2) mG2 = middle().medianSeconds();
    // The spacings before and after a trough; of troughs that are equal, the last one's.
    const auto neighbourGaps = [&](int64_t trough) {
        const auto k = static_cast<size_t>(
            std::upper_bound(troughsInOrder.begin(), troughsInOrder.end(), trough) - troughsInOrder.begin() - 1);
        std::optional<double> previous;
        std::optional<double> next;
        if (k > 0) previous = gaps[k - 1] * 0.02;
        if (k < gaps.size()) next = gaps[k] * 0.02;
        return std::pair{previous, next};
    };
    const double horizontalLimit = n == 1 ? 0.15 : 0.18;
    const auto inRhythm = [&](const std::optional<double>& gap) {
        return gap && *gap >= 0.8 * mG2 && *gap <= 1.25 * mG2;
    };

    const auto stays = [&](size_t i) {
        const RepCandidate& c = candidates[i];
        if (c.isSlow || c.troughIdx <= 99) return true;
        if (n >= 2) {
            if (mG2 >= 3.0 && c.descentAmp >= 0.25 && c.ascentAmp >= 0.25) return true;
            if (mG2 >= 3.0) {
                const auto [previous, next] = neighbourGaps(c.troughIdx);
                if (inRhythm(previous) || inRhythm(next)) return true;
            }
        }
        const LocomotionMonophasic::Features& f = features(i);
        if (farBelowAnyWalk(f.horizontalRatio)) return true;
        return f.periodicity <= 0.45 && f.horizontalRatio <= horizontalLimit;
    };
    if (!tail) {
        keepIf(stays);
        return;
    }
    // A verdict reads its candidate, its trough's neighbours and the whole set's spacing: the
    // last call's stand for the leading candidates met again whose neighbours are too, when it
    // read the same of the whole set, unless the end of the recording cut a window they read.
    const Tail::OwnContext context{n >= 2, n == 1, std::bit_cast<uint64_t>(mG2)};
    size_t reused = 0;
    if (ownWasValid && tail->own == context && ascending && same >= 2) {
        size_t firstOfLast = same - 1;
        while (firstOfLast > 0 && candidates[firstOfLast - 1].troughIdx == candidates[same - 1].troughIdx) --firstOfLast;
        reused = std::min(tail->keeps.size(), firstOfLast);
    }
    const bool dropsBefore = tail->firstDrop < reused;
    tail->keeps.resize(reused);
    if (!dropsBefore) tail->firstDrop = Tail::none;
    std::vector<char> verdicts;
    bool known = true;
    bool dropsAfter = false;
    for (size_t i = reused; i < n; ++i) {
        readCut = false;
        const bool keep = stays(i);
        verdicts.push_back(keep ? 1 : 0);
        dropsAfter = dropsAfter || !keep;
        known = known && !readCut;
        if (known) {
            if (!keep && tail->firstDrop == Tail::none) tail->firstDrop = tail->keeps.size();
            tail->keeps.push_back(keep ? 1 : 0);
        }
    }
    tail->own = context;
    tail->ownValid = true;
    if (!dropsBefore && !dropsAfter) return;
    std::vector<char> drop(n);
    for (size_t i = 0; i < reused; ++i) drop[i] = tail->keeps[i] ? 0 : 1;
    for (size_t i = reused; i < n; ++i) drop[i] = verdicts[i - reused] ? 0 : 1;
    eraseFlaggedCandidates(drop);
}

}  // namespace orvex
