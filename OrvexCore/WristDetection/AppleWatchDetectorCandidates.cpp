#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "OrvexCore/WristDetection/AppleWatchDetector.hpp"

namespace orvex {

double AppleWatchDetector::maxVelMag(int64_t from, int64_t through) const {
    const int64_t lo = std::max<int64_t>(from, 0);
    const int64_t hi = std::min<int64_t>(through, static_cast<int64_t>(velMag.size()) - 1);
    if (lo > hi) return 0.0;
    double best = velMag[static_cast<size_t>(lo)];
    for (int64_t k = lo + 1; k <= hi; ++k) best = std::max(best, velMag[static_cast<size_t>(k)]);
    return best;
}

double AppleWatchDetector::minSmoothedVA(int64_t from, int64_t through) const {
    const int64_t lo = std::max<int64_t>(from, 0);
    const int64_t hi = std::min<int64_t>(through, static_cast<int64_t>(smoothedVA.size()) - 1);
    if (lo > hi) return 0.0;
    double best = smoothedVA[static_cast<size_t>(lo)];
    for (int64_t k = lo + 1; k <= hi; ++k) best = std::min(best, smoothedVA[static_cast<size_t>(k)]);
    return best;
}

void AppleWatchDetector::accept(const RepCandidate& candidate) {
    candidates.push_back(candidate);
    repCount += 1;
    displayCount += 1;
    emitSample[candidate.troughIdx] = nTotalSamples;
    if (onRepDetected) onRepDetected(repCount);
}

bool AppleWatchDetector::stillThrough(int64_t from, int64_t through) const {
    if (through >= static_cast<int64_t>(rawRot.size())) {
        sizeDependent_ = true;
        return false;
    }
    for (int64_t k = std::max<int64_t>(from, 0); k <= through; ++k) {
        const Vec3& r = rawRot[static_cast<size_t>(k)];
        if (rotationMagnitude(r[0], r[1], r[2]) > stillRotation) return false;
    }
    return true;
}

AppleWatchDetector::RollExtremum AppleWatchDetector::pastWarmUp(RollExtremum trough,
                                                                int64_t prevPeak,
                                                                int64_t peak) const {
    // The smoother's first outputs count the values before the first sample as 0, so a
    // trough among them is the recording's start, not the wrist's lowest roll.
    const int64_t warmUp = rollSmoother.halfWindow;
    if (trough.index >= warmUp) return trough;
    const int64_t lo = std::max<int64_t>(prevPeak + 1, warmUp);
    const int64_t hi = std::min<int64_t>(peak, static_cast<int64_t>(smoothedRoll.size()));
    if (lo >= hi) return trough;
    RollExtremum lowest{lo, smoothedRoll[static_cast<size_t>(lo)]};
    for (int64_t k = lo + 1; k < hi; ++k) {
        const double v = smoothedRoll[static_cast<size_t>(k)];
        if (v < lowest.value) lowest = {k, v};
    }
    // Only a wrist held still until then starts its swing there: a walk at the start of a
    // recording keeps the start as its trough, which the set-start pass drops.
    return stillThrough(0, lowest.index) ? lowest : trough;
}

void AppleWatchDetector::confirmParkedBefore(int64_t peak) {
    // A new peak confirms the deadlifts parked before it.
    std::vector<int64_t> positions;
    for (size_t k = 0; k < pendingDeadlift.size(); ++k) {
        if (pendingDeadlift[k].refIdx < peak) positions.push_back(static_cast<int64_t>(k));
    }
    if (!positions.empty()) resolvePendingDeadlifts(false, positions);
}

void AppleWatchDetector::closeOpenSwing(size_t fullWindow) {
    if (peakDetector.lookingFor != StreamingPeakDetector::Looking::peak || troughs.empty()) return;
    const RollExtremum trough = troughs.back();
    const int64_t end = std::min<int64_t>(static_cast<int64_t>(fullWindow),
                                          static_cast<int64_t>(smoothedRoll.size()));
    std::optional<RollExtremum> high;
    for (int64_t k = trough.index + 1; k < end; ++k) {
        const double v = smoothedRoll[static_cast<size_t>(k)];
        if (!high || v > high->value) high = RollExtremum{k, v};
    }
    if (!high || high->value - trough.value < peakDetector.prominence) return;
    if (high->index - peakDetector.lastPeakIdx < peakDetector.minDistance) return;
    peaks.push_back(*high);
    onPeak(high->index, high->value);
}

std::optional<AppleWatchDetector::RollExtremum> AppleWatchDetector::lowestTroughBetween(int64_t after,
                                                                                       int64_t before) {
    // The troughs come in order: those between the two samples are then one run of the list,
    // and its first smallest value is the list's. Otherwise the whole list is searched.
    if (troughsAscendFor_ > troughs.size()) troughsAscendFor_ = 0;
    while (troughsAscendFor_ < troughs.size() &&
           (troughsAscendFor_ == 0 || troughs[troughsAscendFor_ - 1].index <= troughs[troughsAscendFor_].index)) {
        ++troughsAscendFor_;
    }
    auto first = troughs.begin();
    auto last = troughs.end();
    if (troughsAscendFor_ == troughs.size()) {
        const auto byIndex = [](const RollExtremum& e, int64_t x) { return e.index < x; };
        first = std::lower_bound(troughs.begin(), troughs.end(), after + 1, byIndex);
        last = std::lower_bound(first, troughs.end(), before, byIndex);
    }
    std::optional<RollExtremum> lowest;
    for (auto t = first; t != last; ++t) {
        if (t->index > after && t->index < before && (!lowest || t->value < lowest->value)) lowest = *t;
    }
    return lowest;
}

std::optional<RepCandidate> AppleWatchDetector::onPeak(int64_t sample, double value) {
    const int64_t p = sample;
    const int64_t prevPeak = peaks.size() >= 2 ? peaks[peaks.size() - 2].index : -1;

    // The lowest trough since the previous peak; the earlier one of equal values.
    std::optional<RollExtremum> trough = lowestTroughBetween(prevPeak, p);

    if (isDeadlift()) confirmParkedBefore(p);

    if (trough) trough = pastWarmUp(*trough, prevPeak, p);
    if (!trough) return std::nullopt;
    const double amplitude = value - trough->value;
    if (amplitude < 0.03) return std::nullopt;

    const double maxVel = maxVelMag(trough->index, p);
    const double minVA = minSmoothedVA(trough->index, p);
    const int64_t span = prevPeak >= 0 ? p - prevPeak : 2 * (p - trough->index);
    const bool slow = amplitude >= 0.25 && span > 199;

    RepCandidate c;
    c.troughIdx = trough->index;
    c.descentAmp = amplitude;
    c.ascentAmp = amplitude;
    c.descentVel = maxVel;
    c.ascentVel = maxVel;
    c.minSVA = minVA;
    c.prevPeakIdx = prevPeak;
    c.peakIdx = p;

    // A slow, large swing needs only a shallow vertical dip.
    if (maxVel < 0.003 || minVA > (slow ? -0.02 : -0.08)) {
        rejected.push_back(c);
        return std::nullopt;
    }
    c.isSlow = slow;

    if (!isDeadlift()) {
        accept(c);
        return c;
    }
    if (postSetDetected) {
        if (!pendingDeadlift.empty()) resolvePendingDeadlifts(true, std::nullopt);
        return std::nullopt;
    }

    // Park the deadlift. After a long pause since the previous peak the reference point is one
    // typical spacing after it rather than this peak.
    PendingDeadliftEntry entry;
    entry.candidate = c;
    int64_t refIdx = p;
    if (prevPeak >= 0 && peaks.size() >= 3) {
        std::vector<int64_t> diffs;
        for (size_t k = 1; k + 1 < peaks.size(); ++k) diffs.push_back(peaks[k].index - peaks[k - 1].index);
        // The value a sort would put in the middle, without sorting every spacing of the set.
        const auto mid = diffs.begin() + static_cast<std::ptrdiff_t>(diffs.size() / 2);
        std::nth_element(diffs.begin(), mid, diffs.end());
        const int64_t median = *mid;
        if (median > 0 && p - prevPeak > (3 * median) / 2) {
            const int64_t shifted = prevPeak + median;
            refIdx = shifted < static_cast<int64_t>(smoothedPitch.size()) ? shifted : p;
        }
    }
    const auto pitchCount = static_cast<int64_t>(smoothedPitch.size());
    auto pitchAt = [&](int64_t k) { return smoothedPitch[static_cast<size_t>(k)]; };
    double pitchMaxBefore = 0.0;
    const int64_t lo = std::max<int64_t>(refIdx - 10, 0);
    const int64_t hi = std::min<int64_t>(refIdx, pitchCount - 1);
    if (lo <= hi) {
        pitchMaxBefore = pitchAt(lo);
        for (int64_t k = lo + 1; k <= hi; ++k) pitchMaxBefore = std::max(pitchMaxBefore, pitchAt(k));
    } else if (p >= 0 && p < pitchCount) {
        pitchMaxBefore = pitchAt(p);
    }
    const int64_t t = c.troughIdx;
    entry.refIdx = refIdx;
    entry.pitchMaxBefore = pitchMaxBefore;
    entry.pitchAtTrough = (t >= 0 && t < pitchCount) ? pitchAt(t) : pitchMaxBefore;
    entry.pitchAtPeak = (p >= 0 && p < pitchCount) ? pitchAt(p) : pitchMaxBefore;
    entry.minPitchIdx = refIdx;
    entry.minPitch = pitchMaxBefore;
    pendingDeadlift.push_back(entry);
    return std::nullopt;
}

std::vector<RepCandidate> AppleWatchDetector::resolvePendingDeadlifts(
    bool final, std::optional<std::vector<int64_t>> force) {
    std::vector<RepCandidate> confirmed;
    if (pendingDeadlift.empty() || smoothedPitch.empty()) return confirmed;
    const auto last = static_cast<int64_t>(smoothedPitch.size()) - 1;
    const double cur = smoothedPitch.back();
    double rot = 0.0;
    if (rawRot.size() >= smoothedPitch.size()) {
        const Vec3& r = rawRot[static_cast<size_t>(last)];
        rot = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    }
    const auto forced = [&](int64_t k) {
        return force && std::find(force->begin(), force->end(), k) != force->end();
    };

    // One entry's step: what it reads and writes of the entry, and whether it is kept,
    // confirmed or dropped.
    enum class Step { keep, confirm, drop };
    const auto entryCount = static_cast<int64_t>(pendingDeadlift.size());
    const auto step = [&](PendingDeadliftEntry& e, int64_t k) {
        if (cur < e.minPitch) {
            e.minPitch = cur;
            e.minPitchIdx = last;
        }
        if (forced(k)) return Step::confirm;
        if (last - e.refIdx >= 6) {
            if (last - e.minPitchIdx < 10) {
                // The pitch has just bottomed out: standing when the roll came back down, the
                // pitch is back near its trough value, or it dipped clearly.
                // The troughs ascend (each comes at least the peak detector's minimum
                // distance after the one before), so the last one tells.
                const bool troughAfter = !troughs.empty() && troughs.back().index > e.refIdx;
                if (troughAfter || cur <= e.pitchAtTrough + 0.05 ||
                    e.pitchMaxBefore - e.minPitch >= 0.02) {
                    if (!e.standIdx) e.standIdx = last;
                }
            } else if (e.pitchAtPeak - e.pitchAtTrough >= 0.04) {
                return Step::confirm;
            }
            if (rot <= stillRotation) {
                e.stillCount += 1;
                if (e.standIdx && e.stillCount > 99) return Step::confirm;
            } else {
                e.stillCount = 0;
            }
        }
        if (!final) return Step::keep;
        if (e.standIdx) return Step::confirm;
        bool nearAccepted = false;
        for (const auto& c : candidates) {
            if (std::llabs(c.troughIdx - e.candidate.troughIdx) < 26) nearAccepted = true;
        }
        if (nearAccepted) return Step::drop;
        const auto target = goal.rescueTarget();
        // A goal's bound may be any count, the lowest included: one short saturates there.
        if (k == entryCount - 1 && target &&
            static_cast<int64_t>(candidates.size()) ==
                (*target == std::numeric_limits<int64_t>::min() ? *target : *target - 1)) {
            return Step::confirm;
        }
        return Step::drop;
    };

    // Most steps keep every entry: they are stepped in place until one is not kept (nothing
    // calls back into the host before that).
    int64_t first = 0;
    Step firstStep = Step::keep;
    for (; first < entryCount; ++first) {
        firstStep = step(pendingDeadlift[static_cast<size_t>(first)], first);
        if (firstStep != Step::keep) break;
    }
    if (first == entryCount) return confirmed;

    // Work on a copy: confirming calls back into the host.
    std::vector<PendingDeadliftEntry> entries = std::move(pendingDeadlift);
    pendingDeadlift.clear();
    std::vector<PendingDeadliftEntry> kept(entries.begin(), entries.begin() + first);
    for (int64_t k = first; k < entryCount; ++k) {
        PendingDeadliftEntry& e = entries[static_cast<size_t>(k)];
        const Step s = k == first ? firstStep : step(e, k);
        if (s == Step::keep) {
            kept.push_back(e);
        } else if (s == Step::confirm) {
            accept(e.candidate);
            confirmed.push_back(e.candidate);
        }
    }
    // Entries parked by a callback while this ran keep their place after the kept ones.
    kept.insert(kept.end(), pendingDeadlift.begin(), pendingDeadlift.end());
    pendingDeadlift = std::move(kept);
    return confirmed;
}

}  // namespace orvex
