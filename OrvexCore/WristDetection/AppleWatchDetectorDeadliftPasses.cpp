#include <algorithm>
#include <cmath>
#include <optional>

#include "OrvexCore/Signal/Negated.hpp"
#include "OrvexCore/Signal/OrderStatistics.hpp"
#include "OrvexCore/Signal/PeakFinder.hpp"
#include "OrvexCore/WristDetection/AppleWatchDetector.hpp"
#include "OrvexCore/WristDetection/SetModel.hpp"

namespace orvex {

double AppleWatchDetector::medianGap(const std::vector<int64_t>& indices) {
    return signal::median(signal::neighbourDifferences(indices));
}

void AppleWatchDetector::capDeadliftAmplitudes() {
    // A roll swing this large is the bar being set down or picked up, not a pull. repCount
    // follows with the next pass that changes the count.
    std::erase_if(candidates, [](const RepCandidate& c) {
        return c.descentAmp > 0.55 || c.ascentAmp > 0.55;
    });
}

void AppleWatchDetector::insertMissedDeadlifts(bool final) {
    std::vector<RepCandidate> sorted = candidates;
    std::stable_sort(sorted.begin(), sorted.end(), [](const RepCandidate& a, const RepCandidate& b) {
        return a.troughIdx < b.troughIdx;
    });
    if (sorted.size() < 3 || smoothedVA.size() <= 99) return;

    // Every pull dips the smoothed vertical acceleration.
    const std::vector<double> negated = signal::negated(smoothedVA);
    std::vector<int64_t> dips;
    for (const auto& p : signal::findPeaksFlatTopMiddle(negated, 25, 0.2, 0.25)) dips.push_back(p.index);
    if (dips.size() < 4) return;

    // Dips closer than half the usual spacing are one pull; the deeper one stands for it.
    const double g = medianGap(dips);
    std::vector<int64_t> merged;
    for (int64_t p : dips) {
        if (merged.empty() || static_cast<double>(p - merged.back()) >= 0.5 * g) {
            merged.push_back(p);
        } else if (smoothedVA[p] < smoothedVA[merged.back()]) {
            merged.back() = p;
        }
    }
    if (merged.size() < 4) return;

    const double g2 = medianGap(merged);
    const double h = 0.5 * g2;
    const int64_t hI = signal::truncatedToInt64(h);
    std::vector<int64_t> troughsOfSet;
    for (const auto& c : sorted) troughsOfSet.push_back(c.troughIdx);
    const auto lastVA = static_cast<int64_t>(smoothedVA.size()) - 1;
    const auto spacingFits = [](double ratio) { return ratio >= 0.6 && ratio <= 1.6; };

    std::vector<RepCandidate> made;
    for (size_t i = 0; i < merged.size(); ++i) {
        const int64_t p = merged[i];
        bool covered = false;
        for (int64_t t : troughsOfSet) {
            if (std::fabs(static_cast<double>(p - t)) <= h) covered = true;
        }
        if (covered) continue;

        auto after = std::upper_bound(troughsOfSet.begin(), troughsOfSet.end(), p);
        auto before = std::lower_bound(troughsOfSet.begin(), troughsOfSet.end(), p);
        if (before == troughsOfSet.begin()) continue;
        const int64_t lb = *(before - 1);
        double span = 0.0;
        if (after != troughsOfSet.end()) {
            span = static_cast<double>(*after - lb);
        } else {
            // After the last candidate only the last flush may guess at a missing pull.
            if (!final) continue;
            span = static_cast<double>(2 * (p - lb));
        }
        const double missing = span / g2;
        if (!(missing >= 1.6 && missing <= 2.6)) continue;

        const double pr = i == 0 ? 1.0 : static_cast<double>(p - merged[i - 1]) / g2;
        int64_t start = 0;
        int64_t end = 0;
        if (i + 1 == merged.size()) {
            if (!spacingFits(pr)) continue;
            start = (merged[i - 1] + p) / 2;
            end = std::min(p + hI, lastVA);
        } else {
            const double next = static_cast<double>(merged[i + 1] - p) / g2;
            if (!spacingFits(pr) || !spacingFits(next)) continue;
            start = i == 0 ? std::max<int64_t>(p - hI, 0) : (merged[i - 1] + p) / 2;
            end = (p + merged[i + 1]) / 2;
        }

        double amplitude = 0.0;
        if (start < end && end < static_cast<int64_t>(smoothedRoll.size())) {
            const auto [lo, hi] =
                std::minmax_element(smoothedRoll.begin() + start, smoothedRoll.begin() + end + 1);
            amplitude = *hi - *lo;
        }
        int64_t trough = p;
        for (const auto& t : troughs) {
            if (t.index >= start && t.index < p) trough = t.index;
        }

        RepCandidate c;
        c.troughIdx = trough;
        c.descentAmp = amplitude;
        c.ascentAmp = amplitude;
        c.descentVel = 0.0;
        c.ascentVel = 0.0;
        c.minSVA = smoothedVA[p];
        c.prevPeakIdx = start;
        c.peakIdx = end;
        c.rescued = true;
        c.inserted = true;
        made.push_back(c);
    }

    if (made.empty()) return;
    candidates.insert(candidates.end(), made.begin(), made.end());
    sortCandidates();
    syncRepCount();
}

void AppleWatchDetector::trimAbnormalDeadliftTail() {
    sortCandidates();
    const auto limit = static_cast<int64_t>(std::min({rawRot.size(), pitchRaw.size(), rawGrav.size()}));
    for (int round = 0; round < 2; ++round) {
        if (candidates.size() < 4) break;
        const RepCandidate& last = candidates.back();
        if (last.prevPeakIdx < 0) break;
        const SetModel model = SetModel::build(candidates, rawGrav, pitchRaw, rawRot,
                                               static_cast<int64_t>(candidates.size()) - 1);
        if (model.count < SetModelConstants::minimumReps) break;
        const auto [lo, hi] = SetModel::featureWindow(
            last, limit, model.medianInterval.value_or(SetModelConstants::defaultInterval));
        if (hi - lo < SetModelConstants::minimumWindow) break;
        const SetModelFeatures f = SetModel::features(last, rawGrav, pitchRaw, rawRot, lo, hi);
        if (!model.isAbnormal(f)) break;
        // A pull barely changes the wrist's pitch, so the ratio to the median change can be one
        // of noise to noise: a change no larger than an ordinary pull of the set shows is no
        // sign of the bar leaving the set.
        double ordinaryPitchDelta = 0.0;
        for (size_t k = 0; k + 1 < candidates.size(); ++k) {
            const RepCandidate& c = candidates[k];
            if (c.rescued || c.isSlow) continue;
            const auto [clo, chi] = SetModel::featureWindow(
                c, limit, model.medianInterval.value_or(SetModelConstants::defaultInterval));
            if (chi - clo < SetModelConstants::minimumWindow) continue;
            const SetModelFeatures g = SetModel::features(c, rawGrav, pitchRaw, rawRot, clo, chi);
            if (!model.isAbnormal(g)) ordinaryPitchDelta = std::max(ordinaryPitchDelta, g.pitchDelta);
        }
        if (f.pitchDelta <= ordinaryPitchDelta) break;
        candidates.pop_back();
    }
    syncRepCount();
}

}  // namespace orvex
