#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "OrvexCore/Signal/OrderSelection.hpp"
#include "OrvexCore/Signal/OrderStatistics.hpp"
#include "OrvexCore/WristDetection/AppleWatchDetector.hpp"
#include "OrvexCore/WristDetection/AppleWatchPassCache.hpp"
#include "OrvexCore/WristDetection/RepOutlierGate.hpp"

namespace orvex {

namespace {

double swingSize(const RepCandidate& c) { return c.descentAmp + c.ascentAmp; }

}  // namespace

void AppleWatchDetector::runFinalPasses(bool final) {
    const bool deadlift = isDeadlift();
    AppleWatchPassCache::FinalPasses* memo = passCache_ && !final ? &passCache_->finalPasses : nullptr;
    // Candidates with a token are those of the kept result it names.
    if (memo && candidatesToken_ == 0) materializeCandidates();
    if (memo && memo->valid && memo->inputToken == candidatesToken_ &&
        (candidatesToken_ != 0 || sameCandidates(memo->candidatesIn, candidates)) &&
        (!deadlift || sameDeadliftDips())) {
        standFor(memo->candidatesOut);
        return;
    }
    const bool outer = sizeDependent_;
    if (memo) {
        memo->valid = false;
        memo->inputToken = candidatesToken_;
        if (candidatesToken_ != 0) {
            memo->candidatesIn.clear();
        } else {
            memo->candidatesIn = candidates;
        }
        sizeDependent_ = false;
        if (deadlift) keepDeadliftDips();
    }
    runFinalPassesOnce(final);
    if (memo) {
        // The result is kept, and the candidates stand for it (no copy of them).
        memo->candidatesOut.swap(candidates);
        ++memo->stored;
        standFor(memo->candidatesOut);
        memo->valid = !sizeDependent_;
        sizeDependent_ = outer || sizeDependent_;
    }
}

void AppleWatchDetector::runFinalPassesOnce(bool final) {
    materializeCandidates();
    const bool deadlift = isDeadlift();
    // Both passes before the gate only drop candidates.
    const bool sortedIn = correctionsSorted_;
    if (!deadlift) filterLocomotion();
    if (deadlift) capDeadliftAmplitudes();
    const size_t beforeGate = candidates.size();
    applyRepGate(0, sortedIn ? candidates.size() : 0);
    // Every pass up to the second gate only removes or only adds candidates (their sorts
    // leave the gate's sorted list as it is): a count that never moved is the list the first
    // gate let through whole, and the second gate, meeting the same windows, flags nothing.
    const size_t afterGate = candidates.size();
    bool edited = afterGate != beforeGate;
    const auto note = [&] { edited = edited || candidates.size() != afterGate; };
    if (goal.isFixed() || goal.isRange()) trimToGoal();
    note();
    if (!goal.isNone()) pruneFlaggedCandidates();
    note();
    if (deadlift) {
        insertMissedDeadlifts(final);
        note();
        trimAbnormalDeadliftTail();
        note();
    }
    if (edited) applyRepGate(1);
    trimInsertedToGoal();
    syncRepCount();
}

void AppleWatchDetector::applyRepGate(size_t place, size_t sortedPrefix) {
    if (candidates.empty()) return;
    sortCandidates(sortedPrefix);

    std::vector<double> ownRotMag;
    std::vector<double>& rotMag = passCache_ ? passCache_->rotationMagnitude : ownRotMag;
    // Kept magnitudes are those of the same samples; only the new ones are computed (and the
    // kept list grows by doubling, not by a copy of itself for every look).
    if (rotMag.size() > rawRot.size()) rotMag.clear();
    for (size_t k = rotMag.size(); k < rawRot.size(); ++k) {
        const Vec3& r = rawRot[k];
        rotMag.push_back(rotationMagnitude(r[0], r[1], r[2]));
    }
    // The gate clips its windows to the samples there are: windows it cuts grow with the next
    // samples.
    const auto gravCount = static_cast<int64_t>(rawGrav.size());
    const int64_t lim = std::min(gravCount, static_cast<int64_t>(rotMag.size())) - 1;
    const auto isCut = [](const wrist::RepWindow& w, int64_t lim, int64_t gravCount) {
        return !w.invalid && (w.end > lim || std::max<int64_t>(w.start, 0) + 5 > gravCount);
    };

    const int64_t ownStart = firstOwnStartSorted();
    const auto lastRot = static_cast<int64_t>(rawRot.size()) - 1;
    // A live look's gate keeps its last call's windows, and takes the leading ones whose
    // candidates stay the same: a window reads only its candidate, the set's first own start
    // and, unless the end of the samples cut it then, samples that were there already. The
    // windows after those are written over the last call's, which they are compared with
    // first: the kept gate measures again only from the first one that differs.
    using WindowKey = AppleWatchPassCache::Gate::WindowKey;
    AppleWatchPassCache::Gate* slot = passCache_ ? &passCache_->gate[gateSlot(place)] : nullptr;
    std::vector<wrist::RepWindow> ownWindows;
    std::vector<wrist::RepWindow>& windows = slot ? slot->windows : ownWindows;
    const size_t lastCount = windows.size();
    size_t settled = 0;
    if (slot && slot->keyOwnStart == ownStart) {
        const size_t n = std::min({slot->keys.size(), lastCount, candidates.size()});
        while (settled < n && slot->keys[settled].settled && slot->keys[settled].sameInputs(candidates[settled])) {
            ++settled;
        }
    }
    size_t unchanged = settled;
    bool same = true;
    for (size_t i = settled; i < candidates.size(); ++i) {
        const RepCandidate& c = candidates[i];
        const bool outer = sizeDependent_;
        sizeDependent_ = false;
        wrist::RepWindow w = wrist::RepWindow::invalidWindow();
        if (c.prevPeakIdx >= 0) {
            int64_t start = c.prevPeakIdx;
            int64_t end = c.peakIdx;
            // Near the set's start the previous peak may be the recording's first swing: mirror
            // the trough back by the descent's length instead.
            if (start <= 29) start = std::max(2 * c.troughIdx - c.peakIdx, start);
            start = std::max(start, setUpEnd(c, ownStart));
            if (c.topIdx && c.descentStart) {
                start = std::max<int64_t>(*c.descentStart - 10, 0);
                if (*c.topIdx + 10 > lastRot) sizeDependent_ = true;
                end = std::min(*c.topIdx + 10, lastRot);
            }
            if (start < end) w = wrist::RepWindow{start, end, false};
            if (isCut(w, lim, gravCount)) sizeDependent_ = true;
        }
        if (slot) {
            // The leading windows of the last call that it measured whole stay measured.
            same = same && i < lastCount && windows[i] == w && !isCut(w, slot->lim, slot->gravCount);
            if (same) unchanged = i + 1;
            const WindowKey key = WindowKey::of(c, !sizeDependent_);
            if (i < lastCount) {
                windows[i] = w;
                slot->keys[i] = key;
            } else {
                windows.push_back(w);
                slot->keys.push_back(key);
            }
        } else {
            windows.push_back(w);
        }
        sizeDependent_ = outer || sizeDependent_;
    }
    std::vector<bool> ownFlags;
    if (!slot) {
        ownFlags = wrist::repOutlierFlags(windows, rotMag, rawGrav, 2, 50.0, 2.0, 4.0);
    } else {
        windows.resize(candidates.size());
        slot->keys.resize(candidates.size());
        slot->keyOwnStart = ownStart;
        const auto& flags = slot->kept.flags(windows, unchanged, rotMag, rawGrav, 2, 50.0, 2.0, 4.0,
                                             &passCache_->gateRun);
        slot->flags.assign(flags.begin(), flags.end());
        slot->lim = lim;
        slot->gravCount = gravCount;
    }

    if (passCache_) {
        eraseFlaggedCandidates(passCache_->gate[gateSlot(place)].flags);
    } else {
        eraseFlaggedCandidates(ownFlags);
    }
}

void AppleWatchDetector::trimToGoal() {
    const std::optional<int64_t> goalCap = goal.cap();
    if (!goalCap) return;
    const int64_t cap = *goalCap;
    const auto n = static_cast<int64_t>(candidates.size());
    if (cap < 1 || cap >= n || n < 4) return;
    sizeDependent_ = true;  // the goal's spacing below is taken over the samples so far

    sortCandidates();
    std::vector<double> gaps;
    for (size_t k = 1; k < candidates.size(); ++k) {
        gaps.push_back(static_cast<double>(candidates[k].troughIdx - candidates[k - 1].troughIdx));
    }
    double m = signal::selectedUpperMedian(gaps);
    if (m <= 0.0) return;
    // A set's repetitions fill it: the goal's spacing bounds what counts as a short gap.
    if (nTotalSamples >= 1) {
        m = std::max(m, static_cast<double>(nTotalSamples) / static_cast<double>(cap) * 0.7);
    }

    struct ShortGap {
        double gap;
        int64_t weaker;
    };
    std::vector<ShortGap> shortGaps;
    for (size_t k = 0; k < gaps.size(); ++k) {
        if (!(gaps[k] < 0.6 * m)) continue;
        const RepCandidate& a = candidates[k];
        const RepCandidate& b = candidates[k + 1];
        shortGaps.push_back({gaps[k], swingSize(a) < swingSize(b) ? a.troughIdx : b.troughIdx});
    }
    std::stable_sort(shortGaps.begin(), shortGaps.end(),
                     [](const ShortGap& x, const ShortGap& y) { return x.gap < y.gap; });

    const auto surplus = static_cast<size_t>(n - cap);
    std::set<int64_t> removal;
    for (const auto& s : shortGaps) {
        if (removal.size() >= surplus) break;
        removal.insert(s.weaker);
    }

    if (n - static_cast<int64_t>(removal.size()) > cap) {
        std::vector<RepCandidate> rest;
        for (const auto& c : candidates) {
            if (removal.count(c.troughIdx) == 0) rest.push_back(c);
        }
        std::stable_sort(rest.begin(), rest.end(), [](const RepCandidate& x, const RepCandidate& y) {
            return swingSize(x) < swingSize(y);
        });
        const auto weakest = static_cast<int64_t>(rest.size()) - cap;
        for (int64_t k = 0; k < weakest; ++k) removal.insert(rest[k].troughIdx);
    }

    if (removal.empty()) return;
    std::erase_if(candidates,
                  [&](const RepCandidate& c) { return removal.count(c.troughIdx) != 0; });
    syncRepCount();
}

void AppleWatchDetector::pruneFlaggedCandidates() {
    std::vector<double> dips, amps, durations;
    for (const auto& c : candidates) {
        if (c.rescued || c.isSlow) continue;
        dips.push_back(std::fabs(c.minSVA));
        amps.push_back(c.descentAmp);
        durations.push_back(static_cast<double>(c.peakIdx - c.prevPeakIdx));
    }
    if (dips.size() < 2) return;
    const double mV = signal::selectedMedian(dips);
    const double mA = signal::selectedMedian(amps);
    const double mD = signal::selectedMedian(durations);

    std::vector<char> drop(candidates.size(), 0);
    for (size_t i = 0; i < candidates.size(); ++i) {
        const RepCandidate& c = candidates[i];
        if (!c.rescued && !c.isSlow) continue;
        // A rescued swing without a vertical dip was no lift; a slow one far bigger and
        // longer than the set's repetitions was something else.
        drop[i] = (mV > 1e-9 && std::fabs(c.minSVA) < 0.15 * mV) ||
                  (c.isSlow && mA > 1e-9 && mD > 0.0 && c.descentAmp > 3 * mA &&
                   static_cast<double>(c.peakIdx - c.prevPeakIdx) > 3 * mD);
    }
    eraseFlaggedCandidates(drop);
}

void AppleWatchDetector::trimInsertedToGoal() {
    const std::optional<int64_t> cap = goal.cap();
    if (!cap || static_cast<int64_t>(candidates.size()) <= *cap) return;

    // Only the deadlift insertion's guesses give way, the shallowest dip first.
    std::vector<RepCandidate> inserted;
    for (const auto& c : candidates) {
        if (c.inserted) inserted.push_back(c);
    }
    std::stable_sort(inserted.begin(), inserted.end(),
                     [](const RepCandidate& a, const RepCandidate& b) {
                         return signal::descendingNaNLast(a.minSVA, b.minSVA);
                     });
    for (const auto& victim : inserted) {
        if (static_cast<int64_t>(candidates.size()) <= *cap) break;
        auto it = std::find_if(candidates.begin(), candidates.end(), [&](const RepCandidate& c) {
            return c.troughIdx == victim.troughIdx && c.inserted;
        });
        if (it != candidates.end()) candidates.erase(it);
    }
    syncRepCount();
}

}  // namespace orvex
