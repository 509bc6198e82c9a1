#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <tuple>

#include "OrvexCore/Signal/CommonEnds.hpp"
#include "OrvexCore/Signal/Negated.hpp"
#include "OrvexCore/Signal/OrderStatistics.hpp"
#include "OrvexCore/Signal/PeakFinder.hpp"
#include "OrvexCore/WristDetection/AppleWatchDetector.hpp"
#include "OrvexCore/WristDetection/AppleWatchPassCache.hpp"
#include "OrvexCore/WristDetection/DeadliftPassCache.hpp"
#include "OrvexCore/WristDetection/SetModel.hpp"

namespace orvex {

namespace {

bool byTrough(const RepCandidate& a, const RepCandidate& b) { return a.troughIdx < b.troughIdx; }

// Dips closer than half the usual spacing are one pull; the deeper one stands for it.
std::vector<int64_t> mergedDips(const std::vector<int64_t>& dips, double g,
                                std::span<const double> smoothedVA) {
    std::vector<int64_t> merged;
    for (int64_t p : dips) {
        if (merged.empty() || static_cast<double>(p - merged.back()) >= 0.5 * g) {
            merged.push_back(p);
        } else if (smoothedVA[p] < smoothedVA[merged.back()]) {
            merged.back() = p;
        }
    }
    return merged;
}

struct TailBuffers {
    std::span<const Vector3> gravity;
    std::span<const double> pitch;
    std::span<const Vector3> rotation;
    int64_t limit = 0;
};

// Whether the last of the (sorted) candidates moved the wrist unlike the set's pulls: abnormal
// for the set model of the others, and changing the pitch more than any ordinary pull did.
bool abnormalTail(std::span<const RepCandidate> candidates, const TailBuffers& b) {
    const RepCandidate& last = candidates.back();
    const SetModel model = SetModel::build(candidates, b.gravity, b.pitch, b.rotation,
                                           static_cast<int64_t>(candidates.size()) - 1);
    if (model.count < SetModelConstants::minimumReps) return false;
    const double interval = model.medianInterval.value_or(SetModelConstants::defaultInterval);
    const auto [lo, hi] = SetModel::featureWindow(last, b.limit, interval);
    if (hi - lo < SetModelConstants::minimumWindow) return false;
    const SetModelFeatures f = SetModel::features(last, b.gravity, b.pitch, b.rotation, lo, hi);
    if (!model.isAbnormal(f)) return false;
    // A pull barely changes the wrist's pitch, so the ratio to the median change can be one
    // of noise to noise: a change no larger than an ordinary pull of the set shows is no
    // sign of the bar leaving the set.
    double ordinaryPitchDelta = 0.0;
    for (size_t k = 0; k + 1 < candidates.size(); ++k) {
        const RepCandidate& c = candidates[k];
        if (c.rescued || c.isSlow) continue;
        const auto [clo, chi] = SetModel::featureWindow(c, b.limit, interval);
        if (chi - clo < SetModelConstants::minimumWindow) continue;
        const SetModelFeatures g = SetModel::features(c, b.gravity, b.pitch, b.rotation, clo, chi);
        if (!model.isAbnormal(g)) ordinaryPitchDelta = std::max(ordinaryPitchDelta, g.pitchDelta);
    }
    return f.pitchDelta > ordinaryPitchDelta;
}

bool sameRep(const DeadliftPassCache::Rep& r, const RepCandidate& c) {
    return r.troughIdx == c.troughIdx && r.prevPeakIdx == c.prevPeakIdx &&
           r.peakIdx == c.peakIdx && r.counted == !(c.rescued || c.isSlow);
}

// abnormalTail() from what the previous analyses measured. Only the tilt and the pitch change
// of a window decide abnormality; each is measured once per window, and the medians are kept
// over lists that change little from one analysis to the next. Every test that can end the
// verdict early runs first, the cheapest first: each ends it with the same answer.
// `cut` is set when a window the end of the samples clips took part.
bool abnormalTail(DeadliftPassCache& cache, DeadliftPassCache::Tail& tail,
                  std::span<const RepCandidate> candidates, const TailBuffers& b, bool& cut) {
    const size_t n = candidates.size();
    // The candidates that match the last look's, at its start and at its end, keep their
    // measured windows; the leading ones keep their spacings too.
    std::vector<DeadliftPassCache::Rep>& old = tail.reps;
    const size_t m = old.size();
    const auto [prefix, suffix] =
        signal::commonEnds(std::span<const DeadliftPassCache::Rep>(old), candidates, sameRep);

    // The spacings between leading troughs the spacing's list holds already stay in it.
    std::vector<int64_t>& spaced = tail.spaced;
    size_t common = 0;
    while (common < spaced.size() && common < n && spaced[common] == candidates[common].troughIdx) ++common;
    spaced.resize(common);
    for (size_t k = common; k < n; ++k) spaced.push_back(candidates[k].troughIdx);
    const size_t from = common > 0 ? common - 1 : 0;
    std::vector<double>& values = cache.values;
    values.clear();
    for (size_t k = from + 1; k < n; ++k) values.push_back(static_cast<double>(spaced[k] - spaced[k - 1]));
    const std::optional<double> spacing = tail.spacing.assignTail(from, values);
    const double interval = spacing.value_or(SetModelConstants::defaultInterval);

    const RepCandidate& last = candidates.back();
    const auto [lo, hi] = SetModel::featureWindow(last, b.limit, interval);
    if (last.peakIdx >= b.limit) cut = true;
    if (hi - lo < SetModelConstants::minimumWindow) return false;
    SetModelFeatures f;
    f.tilt = SetModel::tiltDegrees(b.gravity, lo, hi);
    if (!(f.tilt >= SetModelConstants::minimumTilt)) return false;
    f.pitchDelta = SetModel::pitchDelta(b.pitch, lo, hi);

    // The leading reps the end of the samples did not clip then, with the same spacing, are
    // the same windows with the same features (the samples only grow): they stay as they are.
    const size_t same = tail.interval == interval ? std::min(prefix, tail.firstCut) : 0;
    std::vector<DeadliftPassCache::Rep>& reps = cache.nextReps;
    reps.clear();
    size_t firstCut = n;
    for (size_t k = same; k < n; ++k) {
        const RepCandidate& c = candidates[k];
        DeadliftPassCache::Rep r{c.troughIdx, c.prevPeakIdx, c.peakIdx, !(c.rescued || c.isSlow)};
        std::tie(r.lo, r.hi) = SetModel::featureWindow(c, b.limit, interval);
        if (c.peakIdx >= b.limit) {
            cut = true;
            firstCut = std::min(firstCut, k);
        }
        const DeadliftPassCache::Rep* before = nullptr;
        if (k < prefix) before = &old[k];
        if (k >= n - suffix) before = &old[k + m - n];
        if (before && before->measured && before->lo == r.lo && before->hi == r.hi) {
            r.measured = true;
            r.tilt = before->tilt;
            r.pitchDelta = before->pitchDelta;
        }
        reps.push_back(r);
    }
    old.resize(same);
    old.insert(old.end(), reps.begin(), reps.end());
    tail.interval = interval;
    tail.firstCut = firstCut;

    // The medians take every counted rep but the last with a window long enough; those before
    // `kept` took part in the last ones the same way (all but the last rep then were measured).
    // With none kept the lists are compared whole, for what they kept at either end.
    const size_t keptReps = std::min({same, m > 0 ? m - 1 : 0, n - 1});
    const auto takesPart = [](const DeadliftPassCache::Rep& r) {
        return r.counted && r.hi - r.lo > SetModelConstants::minimumWindow - 1;
    };
    const size_t kept = keptReps > 0 ? old[keptReps - 1].before + (takesPart(old[keptReps - 1]) ? 1 : 0) : 0;
    const auto median = [&](signal::ListMedian& list) {
        return keptReps > 0 ? list.assignTail(kept, values) : list.assign(values);
    };
    SetModel model;
    model.medianInterval = spacing;
    values.clear();
    for (size_t k = keptReps; k + 1 < n; ++k) {
        DeadliftPassCache::Rep& r = old[k];
        r.before = kept + values.size();
        if (!takesPart(r)) continue;
        if (!r.measured) {
            r.tilt = SetModel::tiltDegrees(b.gravity, r.lo, r.hi);
            r.pitchDelta = SetModel::pitchDelta(b.pitch, r.lo, r.hi);
            r.measured = true;
        }
        values.push_back(r.tilt);
    }
    old[n - 1].before = kept + values.size();
    model.count = static_cast<int64_t>(kept + values.size());
    model.medianTilt = median(tail.tilts);
    values.clear();
    for (size_t k = keptReps; k + 1 < n; ++k) {
        if (takesPart(old[k])) values.push_back(old[k].pitchDelta);
    }
    model.medianPitchDelta = median(tail.pitchDeltas);

    if (model.count < SetModelConstants::minimumReps || !model.isAbnormal(f)) return false;
    double ordinaryPitchDelta = 0.0;
    for (size_t k = 0; k + 1 < n; ++k) {
        const DeadliftPassCache::Rep& r = old[k];
        if (!r.counted || !r.measured || r.hi - r.lo < SetModelConstants::minimumWindow) continue;
        SetModelFeatures g;
        g.tilt = r.tilt;
        g.pitchDelta = r.pitchDelta;
        if (!model.isAbnormal(g)) ordinaryPitchDelta = std::max(ordinaryPitchDelta, g.pitchDelta);
    }
    return f.pitchDelta > ordinaryPitchDelta;
}

}  // namespace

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
    if (candidates.size() < 3 || smoothedVA.size() <= 99) return;
    DeadliftPassCache* cache = passCache_ ? &passCache_->deadlift : nullptr;

    // Every pull dips the smoothed vertical acceleration.
    std::vector<int64_t> found;
    if (!cache) {
        const std::vector<double> negated = signal::negated(smoothedVA);
        for (const auto& p : signal::findPeaksFlatTopMiddle(negated, DeadliftDips::distance,
                                                            DeadliftDips::minProminence,
                                                            DeadliftDips::minHeight)) {
            found.push_back(p.index);
        }
    }
    const std::vector<int64_t>& dips = cache ? cache->dips.update(smoothedVA) : found;
    if (dips.size() < 4) return;

    std::vector<int64_t> fresh;
    double g2 = 0.0;
    if (cache && cache->mergedDips == dips) {
        g2 = cache->mergedGap;
    } else {
        fresh = mergedDips(dips, medianGap(dips), smoothedVA);
        if (fresh.size() >= 4) g2 = medianGap(fresh);
        if (cache) {
            cache->mergedDips = dips;
            cache->merged = fresh;
            cache->mergedGap = g2;
        }
    }
    const std::vector<int64_t>& merged = cache ? cache->merged : fresh;
    if (merged.size() < 4) return;

    const double h = 0.5 * g2;
    const int64_t hI = signal::truncatedToInt64(h);
    // What later samples still change: the drain's zero-padded end of the smoothed roll, and
    // troughs after the live detector's last one (the troughs ascend). Reading either makes
    // this look's insertions its own.
    const int64_t settledRoll = nTotalSamples - rollSmoother.halfWindow;
    const size_t liveTroughs = std::min(passCache_ ? passCache_->live.troughs : troughs.size(), troughs.size());
    const int64_t settledTrough = liveTroughs > 0 ? troughs[liveTroughs - 1].index : -1;
    std::vector<int64_t> troughsOfSet;
    troughsOfSet.reserve(candidates.size());
    for (const auto& c : candidates) troughsOfSet.push_back(c.troughIdx);
    if (!std::is_sorted(troughsOfSet.begin(), troughsOfSet.end())) {
        std::sort(troughsOfSet.begin(), troughsOfSet.end());
    }
    const auto lastVA = static_cast<int64_t>(smoothedVA.size()) - 1;
    const auto spacingFits = [](double ratio) { return ratio >= 0.6 && ratio <= 1.6; };

    std::vector<RepCandidate> made;
    // The merged dips ascend, so the first candidate at or after each dip (before) and the
    // first after it (after) only move forward.
    auto before = troughsOfSet.begin();
    auto after = troughsOfSet.begin();
    for (size_t i = 0; i < merged.size(); ++i) {
        const int64_t p = merged[i];
        while (before != troughsOfSet.end() && *before < p) ++before;
        if (after < before) after = before;
        while (after != troughsOfSet.end() && *after <= p) ++after;
        // A candidate covers the dip when one lies within h of it; the nearest on either side
        // decides.
        const auto within = [&](int64_t t) { return std::fabs(static_cast<double>(p - t)) <= h; };
        if ((before != troughsOfSet.end() && within(*before)) ||
            (before != troughsOfSet.begin() && within(*(before - 1)))) {
            continue;
        }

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
            if (p + hI > lastVA) sizeDependent_ = true;
            end = std::min(p + hI, lastVA);
        } else {
            const double next = static_cast<double>(merged[i + 1] - p) / g2;
            if (!spacingFits(pr) || !spacingFits(next)) continue;
            start = i == 0 ? std::max<int64_t>(p - hI, 0) : (merged[i - 1] + p) / 2;
            end = (p + merged[i + 1]) / 2;
        }

        if (end >= settledRoll || p > settledTrough + 1) sizeDependent_ = true;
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
    // Already in order after most passes: the stable sort would leave the list as it is.
    if (!std::is_sorted(candidates.begin(), candidates.end(), byTrough)) sortCandidates();
    const TailBuffers buffers{rawGrav, pitchRaw, rawRot,
                              static_cast<int64_t>(std::min({rawRot.size(), pitchRaw.size(), rawGrav.size()}))};
    DeadliftPassCache* cache = passCache_ ? &passCache_->deadlift : nullptr;
    for (int round = 0; round < 2; ++round) {
        if (candidates.size() < 4) break;
        if (candidates.back().prevPeakIdx < 0) break;
        if (!(cache ? abnormalTail(*cache, cache->tails[pendingDeadlift.empty() ? 0 : 1], candidates,
                                   buffers, sizeDependent_)
                    : abnormalTail(candidates, buffers))) {
            break;
        }
        candidates.pop_back();
    }
    syncRepCount();
}

void AppleWatchDetector::takeDrainedDeadliftToken() {
    DeadliftPassCache::Drained& kept = passCache_->deadlift.drained;
    static const std::vector<RepCandidate> none;
    const std::vector<RepCandidate>& live = keptCandidates_ ? *keptCandidates_ : none;
    // The kept token names the live list's first `kept.live` candidates followed by
    // `kept.added`. The live list only grows, so the list now is that one when the live
    // candidates since then and the drain's together are what was added then: a pull the
    // drain confirmed that the live detector has confirmed since keeps its token.
    bool same = kept.token != 0 && kept.live <= live.size() &&
                kept.live + kept.added.size() == live.size() + candidates.size();
    if (same) {
        const auto since = static_cast<std::ptrdiff_t>(live.size() - kept.live);
        same = std::equal(live.begin() + static_cast<std::ptrdiff_t>(kept.live), live.end(),
                          kept.added.begin()) &&
               std::equal(candidates.begin(), candidates.end(), kept.added.begin() + since);
    }
    if (!same) {
        kept.live = live.size();
        kept.added = candidates;
        kept.token = ++passCache_->tokens;
    }
    takeToken(kept.token);
}

bool AppleWatchDetector::sameDeadliftDips() {
    return passCache_->deadlift.dips.update(smoothedVA) == passCache_->deadlift.finalPassDips;
}

void AppleWatchDetector::keepDeadliftDips() {
    passCache_->deadlift.finalPassDips = passCache_->deadlift.dips.update(smoothedVA);
}

}  // namespace orvex
