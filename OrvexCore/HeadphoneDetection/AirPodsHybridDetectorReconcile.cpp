// Last pass of the squat chain: when an expected count is known and the set came out short,
// promote troughs that no earlier step accepted, first from the whole curve (backstop), then
// one per gap of about two repetition intervals (gap fill). Never removes a candidate and never
// goes above the expected count.

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "OrvexCore/Model/OrvexLogger.hpp"
#include "OrvexCore/HeadphoneDetection/AirPodsHybridDetector.hpp"
#include "OrvexCore/HeadphoneDetection/HybridPassSupport.hpp"
#include "OrvexCore/Signal/FirstPositionPeakFinder.hpp"
#include "OrvexCore/Signal/Negated.hpp"
#include "OrvexCore/Signal/OrderStatistics.hpp"
#include "OrvexCore/Signal/Statistics.hpp"

namespace orvex {

namespace {

using hybrid::Candidate;

struct Promotion {
    int64_t sample = 0;
    double descent = 0.0;
    double ascent = 0.0;
    double descentVelocity = 0.0;
    double ascentVelocity = 0.0;
    int64_t startSample = 0;
    int64_t endSample = 0;
    double score = 0.0;
};

bool nearKnown(const std::unordered_set<int64_t>& known, int64_t t) {
    return std::any_of(known.begin(), known.end(),
                       [t](int64_t k) { return std::abs(k - t) <= 25; });
}

// Appends the best-scoring proposals, as many as are missing; returns how many.
int64_t promoteBest(std::vector<Candidate>& list, std::vector<Promotion> proposals,
                    int64_t expected) {
    const int64_t need = expected - static_cast<int64_t>(list.size());
    std::stable_sort(proposals.begin(), proposals.end(),
                     [](const Promotion& a, const Promotion& b) { return a.score > b.score; });
    const int64_t k = std::max<int64_t>(
        0, std::min<int64_t>(need, static_cast<int64_t>(proposals.size())));
    for (int64_t i = 0; i < k; ++i) {
        const Promotion& p = proposals[static_cast<size_t>(i)];
        list.push_back(hybrid::rescuedCandidate(p.sample, p.descent, p.ascent, p.descentVelocity,
                                                p.ascentVelocity, p.startSample, p.endSample));
    }
    hybrid::sortBySample(list);
    return k;
}

}  // namespace

void AirPodsHybridDetector::reconcileWithExpectedReps() {
    if (!expectedReps || *expectedReps < 1) return;
    const int64_t expected = *expectedReps;
    if (static_cast<int64_t>(candidates.size()) >= expected) return;
    // The target tops up a set that was counted; it does not make a set out of motion in which
    // no repetition was found (walking's bounces pass the relaxed tests below).
    if (candidates.empty()) return;
    const std::vector<double>& pitch = smoothedPitch;
    const auto n = static_cast<int64_t>(pitch.size());
    if (n < 50) return;
    auto at = [&pitch](int64_t i) { return pitch[static_cast<size_t>(i)]; };

    std::unordered_set<int64_t> known;
    for (const Candidate& c : candidates) known.insert(c.sample);

    const std::vector<int64_t> peakList = signal::findPeaksFlatTopFirst(pitch, 20, _minProminence);
    const std::vector<int64_t> troughList =
        signal::findPeaksFlatTopFirst(signal::negated(pitch), 20, _minProminence);

    const double halfExcursion = 0.5 * _minExcursion;
    // The shape, speed and dip tests shared by both stages; a passing proposal comes back scored.
    auto propose = [&](int64_t s, int64_t t, int64_t e) -> std::optional<Promotion> {
        if (s < 0 || e >= n || !(s <= t && t <= e)) return std::nullopt;
        Promotion p;
        p.sample = t;
        p.startSample = s;
        p.endSample = e;
        p.descent = at(s) - at(t);
        p.ascent = at(e) - at(t);
        const double symmetry =
            std::min(p.descent, p.ascent) / std::max(std::max(p.descent, p.ascent), 1e-9);
        if (!(p.descent >= halfExcursion && p.ascent >= halfExcursion && symmetry >= 0.08)) {
            return std::nullopt;
        }
        p.descentVelocity = hybrid::largestIn(velMag, s, t);
        p.ascentVelocity = hybrid::largestIn(velMag, t, e);
        if (!(std::max(p.descentVelocity, p.ascentVelocity) >= 0.005)) return std::nullopt;
        const double dipLimit = e - s <= 199 ? -0.06 : -0.025;
        if (!(hybrid::smallestIn(smoothedVA, s, e) <= dipLimit)) return std::nullopt;
        p.score = (p.descent + p.ascent) * symmetry;
        return p;
    };

    // Stage 1: backstop over every offline trough.
    std::vector<Promotion> proposals;
    for (size_t i = 0; i < troughList.size(); ++i) {
        const int64_t t = troughList[i];
        if (nearKnown(known, t)) continue;
        auto before = std::lower_bound(peakList.begin(), peakList.end(), t);
        if (before == peakList.begin()) continue;
        const int64_t s = *(before - 1);
        auto after = std::upper_bound(peakList.begin(), peakList.end(), t);
        int64_t e = 0;
        if (after != peakList.end()) {
            e = *after;
        } else {
            // A trailing trough: only the last one, after a deep fall, with the curve rising
            // after it and, when enough signal follows, still for the first two seconds.
            if (i + 1 != troughList.size()) continue;
            if (at(s) - at(t) < 2.0 * _minExcursion) continue;
            const int64_t windowEnd = std::min<int64_t>(n, t + 100);
            if (static_cast<double>(n - t) / 50.0 >= 1.5 && windowEnd - t >= 11) {
                const std::span<const double> window(pitch.data() + t,
                                                     static_cast<size_t>(windowEnd - t));
                if (!(standardDeviation(window) < 0.03)) continue;
            }
            if (t + 1 > n - 1) continue;
            int64_t best = t + 1;
            for (int64_t j = t + 2; j < n; ++j) {
                if (at(j) > at(best)) best = j;
            }
            if (!(at(best) > at(t))) continue;
            e = best;
        }
        if (e - s < 25) continue;
        if (auto p = propose(s, t, e)) proposals.push_back(*p);
    }
    const int64_t backstopped = promoteBest(candidates, std::move(proposals), expected);
    if (backstopped >= 1) {
        OrvexLogger::motion("HybridDetector backstop: promoted " + std::to_string(backstopped) +
                            " to reach " + std::to_string(candidates.size()) + "/" +
                            std::to_string(expected));
    }

    // Stage 2: one trough inside each gap of about two intervals.
    if (static_cast<int64_t>(candidates.size()) >= expected || candidates.size() < 2) return;
    hybrid::sortBySample(candidates);
    std::vector<int64_t> gaps;
    for (size_t k = 1; k < candidates.size(); ++k) {
        gaps.push_back(candidates[k].sample - candidates[k - 1].sample);
    }
    const int64_t medianGap = signal::upperMedian(std::span<const int64_t>(gaps));
    if (medianGap < 1) return;
    known.clear();
    for (const Candidate& c : candidates) known.insert(c.sample);

    std::vector<Promotion> fills;
    for (size_t k = 1; k < candidates.size(); ++k) {
        const Candidate& c = candidates[k - 1];
        const Candidate& d = candidates[k];
        const int64_t gap = d.sample - c.sample;
        const auto g = static_cast<double>(gap);
        const auto mg = static_cast<double>(medianGap);
        if (!(1.6 * mg <= g && g <= 2.5 * mg) || !(d.startSample > c.endSample)) continue;
        const int64_t s = c.endSample;
        const int64_t e = d.startSample;
        std::optional<Promotion> best;
        for (int64_t tr : troughList) {
            if (!(s < tr && tr < e) || nearKnown(known, tr)) continue;
            auto p = propose(s, tr, e);
            if (p && (!best || p->score > best->score)) best = p;
        }
        if (best) fills.push_back(*best);
    }
    const int64_t filled = promoteBest(candidates, std::move(fills), expected);
    if (filled >= 1) {
        OrvexLogger::motion("HybridDetector gap-fill: promoted " + std::to_string(filled) +
                            " to reach " + std::to_string(candidates.size()) + "/" +
                            std::to_string(expected));
    }
}

}  // namespace orvex
