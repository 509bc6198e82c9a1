#include <algorithm>
#include <cmath>
#include <set>

#include "OrvexCore/Signal/OrderStatistics.hpp"
#include "OrvexCore/WristDetection/AppleWatchDetector.hpp"

namespace orvex {

namespace {

using PhaseInfo = AppleWatchDetector::PhaseInfo;

const PhaseInfo* infoAt(const VerticalTracker& vertical, int64_t sample) {
    auto it = vertical.eventInfo.find(sample);
    return it == vertical.eventInfo.end() ? nullptr : &it->second;
}

std::vector<int64_t> validTops(const VerticalTracker& vertical) {
    std::vector<int64_t> out;
    for (int64_t t : vertical.tops) {
        const PhaseInfo* info = infoAt(vertical, t);
        if (info && info->svaMax >= 0.15 && info->svaMin <= -0.08) out.push_back(t);
    }
    return out;
}

std::vector<int64_t> validBottoms(const VerticalTracker& vertical) {
    std::vector<int64_t> out;
    for (int64_t b : vertical.bottoms) {
        const PhaseInfo* info = infoAt(vertical, b);
        if (info && info->svaMin <= -0.15 && info->svaMax >= 0.08) out.push_back(b);
    }
    return out;
}

std::vector<int64_t> sortedTroughSamples(const std::vector<AppleWatchDetector::RollExtremum>& troughs) {
    std::vector<int64_t> out;
    for (const auto& t : troughs) out.push_back(t.index);
    std::stable_sort(out.begin(), out.end());
    return out;
}

// The first trough above x, or the end of the smoothed roll.
int64_t nextTroughAfter(const std::vector<int64_t>& sortedTroughs, int64_t x, int64_t rollCount) {
    auto it = std::upper_bound(sortedTroughs.begin(), sortedTroughs.end(), x);
    return it == sortedTroughs.end() ? rollCount : *it;
}

struct VerticalPair {
    int64_t top = 0;
    int64_t bottom = 0;
    bool leadIn = false;  // a top with no descent before it in the recording
};

}  // namespace

void AppleWatchDetector::squatVerticalPass(bool final) {
    sortCandidates();
    for (auto& c : candidates) {
        c.topIdx.reset();
        c.noAscent = false;
        c.descentStart.reset();
    }
    if (candidates.empty() && vertical.tops.empty()) return;

    const std::vector<int64_t> sortedTroughs = sortedTroughSamples(troughs);
    const auto rollCount = static_cast<int64_t>(smoothedRoll.size());
    const auto vCount = static_cast<int64_t>(vertical.vHist.size());

    // Matching window: a third of a typical roll cycle, at most 30 samples.
    int64_t w = 30;
    if (sortedTroughs.size() >= 2) {
        std::vector<int64_t> diffs;
        for (size_t k = 1; k < sortedTroughs.size(); ++k) {
            diffs.push_back(sortedTroughs[k] - sortedTroughs[k - 1]);
        }
        std::stable_sort(diffs.begin(), diffs.end());
        const int64_t med = diffs[diffs.size() / 2];
        w = std::min<int64_t>(static_cast<int64_t>(static_cast<double>(med) * 0.3), 30);
    }

    const std::vector<int64_t> tops = validTops(vertical);
    const std::vector<int64_t> bottoms = validBottoms(vertical);
    std::vector<double> bottomDisps;
    for (int64_t b : bottoms) bottomDisps.push_back(infoAt(vertical, b)->disp);
    const double p75b = signal::percentile75(bottomDisps);
    std::vector<int64_t> strong;
    for (int64_t b : bottoms) {
        if (infoAt(vertical, b)->disp >= 0.5 * p75b) strong.push_back(b);
    }

    // Pair each strong bottom with the largest top before the next strong bottom.
    std::vector<VerticalPair> pairs;
    for (size_t j = 0; j < strong.size(); ++j) {
        const int64_t bottom = strong[j];
        const int64_t next = j + 1 < strong.size() ? strong[j + 1] : vCount;
        std::optional<int64_t> best;
        for (int64_t t : tops) {
            if (t > bottom && t <= next &&
                (!best || infoAt(vertical, t)->disp > infoAt(vertical, *best)->disp)) {
                best = t;
            }
        }
        if (best) pairs.push_back({*best, bottom, false});
    }
    const int64_t leadInLimit = strong.empty() ? vCount : strong.front();
    for (int64_t t : tops) {
        if (t < leadInLimit) pairs.push_back({t, 0, true});
    }
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const VerticalPair& a, const VerticalPair& b) { return a.top < b.top; });

    std::vector<VerticalPair> unmatchedPairs;
    for (const auto& pair : pairs) {
        std::vector<size_t> open;
        for (size_t k = 0; k < candidates.size(); ++k) {
            if (!candidates[k].topIdx) open.push_back(k);
        }
        std::optional<size_t> match;
        if (!pair.leadIn) {
            if (!open.empty()) {
                size_t nearest = open.front();
                for (size_t k : open) {
                    if (std::llabs(candidates[k].troughIdx - pair.bottom) <
                        std::llabs(candidates[nearest].troughIdx - pair.bottom)) {
                        nearest = k;
                    }
                }
                if (std::llabs(candidates[nearest].troughIdx - pair.bottom) <= w) {
                    match = nearest;
                } else {
                    // The bottom lies inside a candidate's roll cycle.
                    for (size_t k : open) {
                        const int64_t t = candidates[k].troughIdx;
                        if (t <= pair.bottom &&
                            nextTroughAfter(sortedTroughs, t, rollCount) > pair.bottom) {
                            match = k;
                            break;
                        }
                    }
                }
            }
        } else {
            for (size_t k : open) {
                if (candidates[k].troughIdx < pair.top) match = k;
            }
        }
        if (!match) {
            unmatchedPairs.push_back(pair);
            continue;
        }
        candidates[*match].topIdx = pair.top;
        if (!pair.leadIn) candidates[*match].descentStart = infoAt(vertical, pair.bottom)->phaseStart;
    }

    // No ascent: the wrist went down after the roll peak and did not come up in the cycle.
    int64_t matched = 0;
    for (const auto& c : candidates) {
        if (c.topIdx) matched += 1;
    }
    std::vector<bool> remove(candidates.size(), false);
    for (size_t k = 0; k < candidates.size(); ++k) {
        RepCandidate& c = candidates[k];
        if (c.topIdx) continue;
        const int64_t n = nextTroughAfter(sortedTroughs, c.troughIdx, rollCount);
        bool discard = false;
        for (int64_t b : strong) {
            // A bottom within the matching window of the next trough is the next
            // repetition's own descent, which may reach its lowest point a little before the
            // roll does.
            const bool nextRepetitions = n < rollCount && n - b <= w;
            if (b > c.peakIdx && b < n && !nextRepetitions) discard = true;
        }
        // A provisional look also counts a descent still running from the peak on.
        if (!discard && !final && vertical.sign < 0 && vertical.extreme >= 0.15 &&
            vertical.phaseStart <= c.peakIdx && c.peakIdx < vCount) {
            discard = true;
        }
        if (!discard) continue;
        if (matched < 2) {
            c.noAscent = true;
        } else {
            remove[k] = true;
            squatDiscarded.push_back({c.troughIdx, "no_ascent"});
        }
    }
    {
        std::vector<RepCandidate> kept;
        for (size_t k = 0; k < candidates.size(); ++k) {
            if (!remove[k]) kept.push_back(candidates[k]);
        }
        candidates = std::move(kept);
    }

    // Proposals: a strong vertical repetition that no candidate explains.
    if (matched >= 1) {
        std::vector<double> topDisps;
        for (const auto& c : candidates) {
            if (c.topIdx) topDisps.push_back(infoAt(vertical, *c.topIdx)->disp);
        }
        const double thr = 0.5 * signal::percentile75(topDisps);
        std::vector<int64_t> peakSamples;
        for (const auto& pk : peaks) peakSamples.push_back(pk.index);

        for (const auto& pair : unmatchedPairs) {
            if (pair.leadIn) continue;
            const int64_t top = pair.top;
            const int64_t bottom = pair.bottom;
            if (!(infoAt(vertical, top)->disp >= thr)) continue;
            bool covered = false;
            for (const auto& c : candidates) {
                if (std::llabs(c.troughIdx - bottom) <= w) covered = true;
            }
            if (covered) continue;
            if (matched == 1) {
                bool nearTrough = false;
                for (int64_t t : sortedTroughs) {
                    if (std::llabs(t - bottom) <= w) nearTrough = true;
                }
                if (!nearTrough) continue;
            }

            RepCandidate c;
            c.troughIdx = bottom;
            double amplitude = 0.0;
            const int64_t end = std::min<int64_t>(rollCount - 1, top);
            if (bottom >= 0 && bottom <= end) {
                auto first = smoothedRoll.begin() + bottom;
                auto last = smoothedRoll.begin() + end + 1;
                amplitude = *std::max_element(first, last) - *std::min_element(first, last);
            }
            c.descentAmp = amplitude;
            c.ascentAmp = amplitude;
            c.descentVel = maxVelMag(bottom, top);
            c.ascentVel = c.descentVel;
            c.minSVA = minSmoothedVA(bottom, top);
            const std::vector<int64_t> before = indicesBelow(peakSamples, bottom);
            c.prevPeakIdx = before.empty() ? -1 : before.back();
            c.peakIdx = top;
            c.rescued = true;
            c.proposed = true;
            c.topIdx = top;
            c.descentStart = infoAt(vertical, bottom)->phaseStart;
            candidates.push_back(c);
            squatProposed.push_back(bottom);
        }
    }

    sortCandidates();
    syncRepCount();
    dropBetweenReps();
}

void AppleWatchDetector::dropBetweenReps() {
    sortCandidates();
    int64_t matched = 0;
    for (const auto& c : candidates) {
        if (c.topIdx) matched += 1;
    }
    if (matched < 2) return;
    std::vector<int64_t> bottoms = validBottoms(vertical);
    if (bottoms.size() < 3) return;
    std::stable_sort(bottoms.begin(), bottoms.end());
    if (bottoms.back() >= static_cast<int64_t>(smoothedRoll.size())) sizeDependent_ = true;
    int64_t minGap = bottoms[1] - bottoms[0];
    for (size_t k = 1; k < bottoms.size(); ++k) minGap = std::min(minGap, bottoms[k] - bottoms[k - 1]);

    std::vector<int64_t> tops;
    for (const auto& c : candidates) {
        if (c.topIdx) tops.push_back(*c.topIdx);
    }
    std::stable_sort(tops.begin(), tops.end());
    const std::vector<int64_t> sortedTroughs = sortedTroughSamples(troughs);
    const auto rollCount = static_cast<int64_t>(smoothedRoll.size());

    std::vector<size_t> marked;
    for (size_t k = 0; k < candidates.size(); ++k) {
        const RepCandidate& c = candidates[k];
        if (c.topIdx) continue;
        const int64_t n = nextTroughAfter(sortedTroughs, c.troughIdx, rollCount);
        // The end of the roll stands for "no trough after": it bounds no bottom (they all lie
        // before it), however far it moves.
        if (nextTroughs_) nextTroughs_->emplace_back(c.troughIdx, n == rollCount ? -1 : n);
        bool ownDescent = false;
        for (int64_t b : bottoms) {
            if (c.troughIdx - 30 <= b && b < n) ownDescent = true;
        }
        if (ownDescent) continue;
        auto topIt = std::lower_bound(tops.begin(), tops.end(), c.troughIdx);
        auto bottomIt = std::upper_bound(bottoms.begin(), bottoms.end(), c.troughIdx);
        if (topIt == tops.begin() || bottomIt == bottoms.end()) continue;
        const int64_t prevTop = *(topIt - 1);
        const int64_t nextBottom = *bottomIt;
        // The candidate sits inside one repetition's movement.
        if (nextBottom - prevTop <= 2 * minGap) marked.push_back(k);
    }
    if (marked.empty()) {
        syncRepCount();
        return;
    }
    for (auto it = marked.rbegin(); it != marked.rend(); ++it) {
        squatDiscarded.push_back({candidates[*it].troughIdx, "between_reps"});
        candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(*it));
    }
    syncRepCount();
}

}  // namespace orvex
