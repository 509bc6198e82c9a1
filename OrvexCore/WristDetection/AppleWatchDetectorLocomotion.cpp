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
    const auto features = [&](size_t i) -> const LocomotionMonophasic::Features& {
        if (measured.empty()) measured.resize(candidates.size());
        if (measured[i]) return *measured[i];
        const RepCandidate& c = candidates[i];
        const bool cut = c.troughIdx + 101 > accelCount;
        if (cut) sizeDependent_ = true;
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
    // candidates do not change until a rule's verdict).
    const std::vector<int64_t> troughsInOrder = sortedTroughs(candidates);
    const std::vector<double> gaps = troughGaps(troughsInOrder);
    // The median swing and spacing, each taken once when first asked for.
    std::optional<double> ampMedian;
    std::optional<MiddleGaps> gapMiddle;
    using Site = AppleWatchPassCache::MedianSite;
    const auto typicalAmp = [&] {
        if (!ampMedian) ampMedian = siteMedian(passCache_, Site::locomotionAmps, descentAmps(candidates));
        return *ampMedian;
    };
    const auto middle = [&]() -> const MiddleGaps& {
        if (!gapMiddle) {
            if (passCache_) {
                signal::ListMedian& kept = passCache_->median(Site::locomotionGaps);
                kept.assign(gaps);
                gapMiddle = MiddleGaps{kept.lower(), kept.upper(), gaps.empty() || gaps.size() % 2 == 1};
            } else {
                gapMiddle = middleGaps(gaps);
            }
        }
        return *gapMiddle;
    };
    const auto typicalGap = [&] { return middle().median(); };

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

    keepIf([&](size_t i) {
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
    });
}

}  // namespace orvex
