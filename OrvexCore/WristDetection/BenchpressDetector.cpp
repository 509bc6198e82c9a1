#include "OrvexCore/WristDetection/BenchpressDetector.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "OrvexCore/Signal/OrderStatistics.hpp"
#include "OrvexCore/Signal/PeakFinder.hpp"
#include "OrvexCore/WristDetection/WristFilters.hpp"
#include "OrvexCore/WristDetection/RepOutlierGate.hpp"

namespace orvex {

using signal::median;
using signal::Peak;

namespace {

constexpr double pi = 3.141592653589793;

void sortBySample(std::vector<BenchpressDetector::RepCandidate>& c) {
    std::stable_sort(c.begin(), c.end(),
                     [](const auto& a, const auto& b) { return a.sample < b.sample; });
}

bool isSortedBySample(const std::vector<BenchpressDetector::RepCandidate>& c) {
    return std::is_sorted(c.begin(), c.end(),
                          [](const auto& a, const auto& b) { return a.sample < b.sample; });
}

// Median of the gaps at least 0.7 × the largest one: the set's rhythm without doubled
// detections pulling it down.
std::optional<double> longGapMedian(std::span<const double> gaps) {
    if (gaps.empty()) return std::nullopt;
    double largest = gaps[0];
    for (double g : gaps) largest = std::max(largest, g);
    std::vector<double> longGaps;
    for (double g : gaps) {
        if (g >= 0.7 * largest) longGaps.push_back(g);
    }
    return signal::medianIfAny(longGaps);
}

// The weak low point nearest to `expected` within `tolerance`, with no excluded repetition
// (of the ascending list or the extra ones) closer than `halfPeriod`; on equal distance the
// more prominent one, then the first.
std::optional<Peak> nearestFreePeak(std::span<const Peak> peaks, int64_t expected,
                                    int64_t tolerance, int64_t halfPeriod,
                                    std::span<const int64_t> ascendingExcluded,
                                    std::span<const int64_t> extraExcluded, bool preferProminent) {
    std::optional<Peak> best;
    int64_t bestDistance = 0;
    for (const Peak& p : peaks) {
        const int64_t distance = std::llabs(p.index - expected);
        if (distance > tolerance) continue;
        // The first excluded one above p.index - halfPeriod is the only one that can be near.
        const auto near = std::upper_bound(ascendingExcluded.begin(), ascendingExcluded.end(),
                                           p.index - halfPeriod);
        bool free = near == ascendingExcluded.end() || *near >= p.index + halfPeriod;
        for (int64_t s : extraExcluded) {
            if (std::llabs(p.index - s) < halfPeriod) free = false;
        }
        if (!free) continue;
        if (!best || distance < bestDistance ||
            (preferProminent && distance == bestDistance && p.prominence > best->prominence)) {
            best = p;
            bestDistance = distance;
        }
    }
    return best;
}

// The first and the last window reach half the set's rhythm outward, as far as the midpoint
// to a neighbour would. A whole gap takes in the arms coming up into the bench posture before
// the set or going down after it, whose tilt the gate's absolute limit would charge to the
// repetition.
// `samples` ascending, `gap` the median gap between them (150.0 for fewer than 2); the first
// window only when `first`.
void keepEdgeWindowsWithinTheSet(std::vector<wrist::RepWindow>& windows,
                                 std::span<const int64_t> samples, double gap, bool first) {
    if (windows.empty()) return;
    const double reach = 0.5 * gap;
    if (first) {
        wrist::RepWindow& w = windows.front();
        w.start = std::max(w.start, std::min(signal::truncatedToInt64(
                                                 static_cast<double>(samples.front()) - reach),
                                             samples.front()));
    }
    wrist::RepWindow& last = windows.back();
    last.end = std::min(last.end,
                        std::max(signal::truncatedToInt64(
                                     static_cast<double>(samples.back()) + reach),
                                 samples.back()));
}

}  // namespace

BenchpressDetector::BenchpressDetector(RepGoal goal)
    : goal_(goal), expectedReps_(goal.isFixed() ? goal.cap() : std::nullopt) {}

void BenchpressDetector::processSample(double accelX, double accelY, double accelZ, double rotX,
                                       double rotY, double rotZ, double gravX, double gravY,
                                       double gravZ, double pitch, double roll, double yaw,
                                       std::optional<double> quatW, std::optional<double> quatX,
                                       std::optional<double> quatY, std::optional<double> quatZ) {
    const WristSample s = finite_({accelX, accelY, accelZ, rotX, rotY, rotZ, gravX, gravY, gravZ,
                                   pitch, roll, yaw, quatW, quatX, quatY, quatZ});
    pitch_.push_back(s.pitch);
    rotMag_.push_back(rotationMagnitude(s.rotX, s.rotY, s.rotZ));
    accel_.push_back({s.accelX, s.accelY, s.accelZ});
    grav_.push_back({s.gravX, s.gravY, s.gravZ});
    roll_.push_back(s.roll);
}

std::vector<double> BenchpressDetector::zeroPhaseLowPass(std::span<const double> x) {
    return signal::zeroPhaseFilter(x, wrist::benchLowPass1_5Hz);
}

// The candidates ascend by sample, and so do both lists.
std::vector<int64_t> BenchpressDetector::repSamples() const { return repSamples_; }

std::vector<int64_t> BenchpressDetector::completedSamples() const { return completedSamples_; }

void BenchpressDetector::listSamplesFrom(size_t first) {
    first = std::min({first, repSamples_.size(), completedBefore_.size()});
    repSamples_.resize(first);
    completedSamples_.resize(first < completedBefore_.size() ? completedBefore_[first] : 0);
    completedBefore_.resize(first);
    for (size_t k = first; k < candidates_.size(); ++k) {
        const RepCandidate& c = candidates_[k];
        completedBefore_.push_back(completedSamples_.size());
        repSamples_.push_back(c.sample);
        if (c.completionSample) completedSamples_.push_back(c.sample);
    }
    completedBefore_.push_back(completedSamples_.size());
}

bool BenchpressDetector::WalkingVerdicts::walking(int64_t sample, std::span<const Vector3> accel,
                                                  std::span<const Vector3> gravity) {
    // The window around a sample stops growing once 100 samples follow it; the samples in it
    // never change, so neither does its verdict.
    const auto count = static_cast<int64_t>(std::min(accel.size(), gravity.size()));
    const bool whole = sample + 101 <= count;
    auto it = std::lower_bound(known_.begin(), known_.end(), sample,
                               [](const auto& k, int64_t s) { return k.first < s; });
    if (whole && it != known_.end() && it->first == sample) return it->second;
    // A test that remembers nothing itself but shares the split of the last samples among
    // the windows that read them.
    const bool walking = test_.walkingAroundUnkept(sample, accel, gravity);
    if (whole) known_.insert(it, {sample, walking});
    return walking;
}

void BenchpressDetector::WalkingVerdicts::keepOnly(std::span<const Peak> peaks) {
    // Low points that went again leave their verdicts behind; dropped once they are as many
    // as the low points.
    if (known_.size() <= 2 * peaks.size() + 64) return;
    size_t kept = 0, p = 0;
    for (const auto& k : known_) {
        while (p < peaks.size() && peaks[p].index < k.first) ++p;
        if (p < peaks.size() && peaks[p].index == k.first) known_[kept++] = k;
    }
    known_.resize(kept);
}

BenchpressDetector::Completion BenchpressDetector::completionOf(int64_t s, int64_t end,
                                                                std::span<const double> lp) {
    // The high point is where the pitch, clearly risen, first turns down again: the highest
    // value of a still hold after the last repetition wanders with the tremor and often sits
    // in the set's last samples.
    int64_t a = s + 1;
    bool turned = false;
    for (int64_t k = s + 1; k < end && !turned; ++k) {
        turned = lp[k] - lp[s] >= 0.1 && lp[k + 1] < lp[k];
        if (turned) a = k;
    }
    for (int64_t k = s + 2; k <= end && !turned; ++k) {
        if (lp[k] > lp[a]) a = k;
    }
    return Completion{s, end, a, lp[a] - lp[s] >= 0.1, true};
}

int64_t BenchpressDetector::flush() {
    if (flushed_) return repCount_;
    flushed_ = true;
    analyseSoFar();
    return repCount_;
}

void BenchpressDetector::analyseSoFar() {
    const int64_t n = static_cast<int64_t>(pitch_.size());
    if (n <= 99) {
        judgedEdited_ = false;
        candidatesJudged_ = false;
        candidates_.clear();
        listSamplesFrom(0);
        repCount_ = 0;
        return;
    }

    const std::vector<double>& lp = lowPass_.update(pitch_);
    const size_t unchanged = lowPass_.unchangedPrefix();
    negatedLowPass_.resize(lp.size());
    for (size_t i = unchanged; i < lp.size(); ++i) negatedLowPass_[i] = -lp[i];
    lowPoints_.update(negatedLowPass_, unchanged);
    // The high points are looked for only when there is no low point: brought up to date then,
    // from the values unchanged since their last look.
    highPointsUnchanged_ = std::min(highPointsUnchanged_, unchanged);

    // A low point while walking (away after the set, say) is the arm's swing, not a press.
    // The low points that the last analysis found too, with a whole window then, keep its
    // verdicts.
    size_t sameLowPoints = 0, placedLowPoints = 0;
    const std::vector<Peak>& lowPoints =
        lowPoints_.peaks(40, 0.2, &sameLowPoints, &placedLowPoints);
    const auto count = static_cast<int64_t>(std::min(accel_.size(), grav_.size()));
    const size_t keep = std::min({placedLowPoints, firstGrowingWindow_,
                                  lowCandidatesBefore_.empty() ? size_t{0}
                                                               : lowCandidatesBefore_.size() - 1});
    lowCandidates_.resize(keep < lowCandidatesBefore_.size() ? lowCandidatesBefore_[keep] : 0);
    // Low points in the same places may have a new prominence.
    for (size_t i = std::min(sameLowPoints, keep); i < keep; ++i) {
        const size_t at = lowCandidatesBefore_[i];
        if (at < lowCandidates_.size() && lowCandidates_[at].sample == lowPoints[i].index) {
            lowCandidates_[at].prominence = lowPoints[i].prominence;
        }
    }
    lowCandidatesBefore_.resize(keep);
    firstGrowingWindow_ = lowPoints.size();
    for (size_t i = keep; i < lowPoints.size(); ++i) {
        const Peak& p = lowPoints[i];
        lowCandidatesBefore_.push_back(lowCandidates_.size());
        if (p.index + 101 > count && firstGrowingWindow_ == lowPoints.size()) {
            firstGrowingWindow_ = i;
        }
        if (lowPointsWalking_.walking(p.index, accel_, grav_)) continue;
        lowCandidates_.push_back({p.index, p.prominence, false, std::nullopt});
    }
    lowCandidatesBefore_.push_back(lowCandidates_.size());
    lowPointsWalking_.keepOnly(lowPoints);
    // The leading low-point candidates equal to the last analysis's, prominences included.
    const size_t lowSame = lowCandidatesBefore_[std::min(sameLowPoints, keep)];
    lowSamples_.resize(std::min(lowSame, lowSamples_.size()));
    for (size_t i = lowSamples_.size(); i < lowCandidates_.size(); ++i) {
        lowSamples_.push_back(lowCandidates_[i].sample);
    }
    const bool lowGapsWereKept = lowGapsKept_;
    lowGapsKept_ = false;

    // Candidates made of the low points alone, with at most one repetition added at each end:
    // judged_ is edited from its first changed entry. Anything else (high points, a merge, a
    // cap that trims) makes the list again.
    bool edited = !(lowCandidates_.empty() && goal_.hasHint());
    EdgeReps edges;
    if (edited && lowCandidates_.size() >= 3) {
        candidateGaps_.update(lowSamples_, lowGapsWereKept ? lowSame : 0);
        lowGapsKept_ = true;
        const double med = candidateGaps_.median();
        // What mergeCloseCandidates() asks first: whether it merges anything.
        if (med > 0.0 && static_cast<double>(candidateGaps_.smallest()) / med < 0.75) {
            edited = false;
        } else {
            edges = edgeReps(lowCandidates_, lowSamples_, lp, false);
        }
    }
    if (edited) {
        const size_t count = lowCandidates_.size() + (edges.first ? 1 : 0) + (edges.last ? 1 : 0);
        const auto cap = goal_.cap();
        if (cap && std::max(*cap, int64_t{0}) < static_cast<int64_t>(count)) edited = false;
    }

    size_t sameJudged = 0;  // leading entries of judged_ as the last analysis had them
    if (edited) {
        const size_t front = edges.first ? 1 : 0;
        if (judgedEdited_ && judgedFirst_ == edges.first) {
            sameJudged = front + std::min(lowSame, judgedLowPoints_);
        }
        judged_.resize(std::min(sameJudged, judged_.size()));
        if (judged_.empty() && edges.first) judged_.push_back(*edges.first);
        judged_.insert(judged_.end(),
                       lowCandidates_.begin() + static_cast<std::ptrdiff_t>(judged_.size() - front),
                       lowCandidates_.end());
        if (edges.last) judged_.push_back(*edges.last);
        judgedFirst_ = edges.first;
        judgedLowPoints_ = lowCandidates_.size();
    } else {
        // Scratch lists kept for their room.
        std::vector<RepCandidate>& cands = candidateScratch_;
        cands.assign(lowCandidates_.begin(), lowCandidates_.end());
        auto addUnlessWalking = [&](const std::vector<Peak>& peaks, WalkingVerdicts& verdicts) {
            for (const Peak& p : peaks) {
                if (verdicts.walking(p.index, accel_, grav_)) continue;
                cands.push_back({p.index, p.prominence, false, std::nullopt});
            }
            verdicts.keepOnly(peaks);
        };
        if (cands.empty() && goal_.hasHint()) {
            highPoints_.update(lp, highPointsUnchanged_);
            highPointsUnchanged_ = std::numeric_limits<size_t>::max();
            addUnlessWalking(highPoints_.peaks(40, 0.2), highPointsWalking_);
        }

        if (cands.size() >= 3) {
            lowGapsKept_ = cands.size() == lowCandidates_.size();
            const size_t before = cands.size();
            cands = mergeCloseCandidates(std::move(cands));
            const bool merged = cands.size() != before;
            if (cands.size() >= 3) cands = rescueEdgeReps(std::move(cands), lp, merged);
        }

        // A negative count in the goal keeps nothing, like a cap of 0.
        if (auto cap = goal_.cap()) {
            const int64_t keep = std::max(*cap, int64_t{0});
            if (keep < static_cast<int64_t>(cands.size())) {
                std::stable_sort(cands.begin(), cands.end(), [](const auto& a, const auto& b) {
                    return signal::descendingNaNLast(a.prominence, b.prominence);
                });
                cands.resize(static_cast<size_t>(keep));
                sortBySample(cands);
            }
        }
        std::swap(judged_, cands);
    }
    judgedEdited_ = edited;

    std::vector<int64_t>& samples = judgedSamples_;
    samples.resize(std::min(sameJudged, samples.size()));
    for (size_t i = samples.size(); i < judged_.size(); ++i) samples.push_back(judged_[i].sample);
    // A window reads its own sample, its neighbours' and the median gap, and the last one the
    // set's length: with the same gap, the windows before the first changed sample's stay.
    const size_t sameSamples = gatedGaps_.update(samples, sameJudged);
    const double gap = samples.size() >= 2 ? gatedGaps_.median() : 150.0;
    const bool sameGap = std::bit_cast<uint64_t>(gap) == std::bit_cast<uint64_t>(gatedGap_);
    gatedGap_ = gap;
    const size_t sameWindows =
        sameGap ? std::min(sameSamples > 0 ? sameSamples - 1 : 0, windows_.size()) : 0;
    windows_.resize(sameWindows);
    wrist::appendRepWindows(samples, static_cast<int64_t>(rotMag_.size()), gap, sameWindows,
                            windows_);
    keepEdgeWindowsWithinTheSet(windows_, samples, gap, sameWindows == 0);
    const auto& flags = gate_.flags(windows_, sameWindows, rotMag_, grav_, 2, 50.0, 2.0, 4.0);
    const bool anyFlagged = gate_.anyFlagged();

    // The last analysis's completions hold for a leading part: the same sample and next one
    // as then, decided for any longer set, and found in low-passed values unchanged since.
    completionsUnchanged_ = std::min(completionsUnchanged_, unchanged);
    size_t reused = 0;
    if (!anyFlagged && candidatesJudged_ && edited) {
        // candidates_ is the last judged_ with completions: its first sameJudged entries are
        // judged_'s, and its first sameSamples lie where judged_'s do (their prominence perhaps
        // changed). The completions' ends ascend with their samples.
        const size_t same = std::min({sameSamples > 0 ? sameSamples - 1 : 0, completions_.size(),
                                      firstUndecided_});
        reused = static_cast<size_t>(
            std::partition_point(completions_.begin(),
                                 completions_.begin() + static_cast<std::ptrdiff_t>(same),
                                 [&](const Completion& c) {
                                     return c.end < static_cast<int64_t>(completionsUnchanged_);
                                 }) -
            completions_.begin());
        for (size_t i = std::min(sameJudged, reused); i < reused; ++i) {
            candidates_[i].prominence = judged_[i].prominence;
            candidates_[i].inferred = judged_[i].inferred;
        }
        candidates_.resize(reused);
        candidates_.insert(candidates_.end(), judged_.begin() + static_cast<std::ptrdiff_t>(reused),
                           judged_.end());
    } else {
        std::vector<RepCandidate>& kept = keptScratch_;
        kept.clear();
        for (size_t i = 0; i < judged_.size(); ++i) {
            if (!flags[i]) kept.push_back(judged_[i]);
        }
        if (!isSortedBySample(kept)) sortBySample(kept);
        const size_t both = std::min(kept.size(), candidates_.size());
        while (reused + 1 < both && kept[reused].sample == candidates_[reused].sample &&
               kept[reused + 1].sample == candidates_[reused + 1].sample &&
               kept[reused + 1].sample > kept[reused].sample &&
               completions_[reused].end < static_cast<int64_t>(completionsUnchanged_) &&
               completions_[reused].decided) {
            kept[reused].completionSample = candidates_[reused].completionSample;
            ++reused;
        }
        std::swap(candidates_, kept);
    }
    candidatesJudged_ = !anyFlagged;
    completions_.resize(reused);
    firstUndecided_ = std::min(firstUndecided_, reused);
    for (size_t i = reused; i < candidates_.size(); ++i) {
        RepCandidate& c = candidates_[i];
        c.completionSample.reset();
        const int64_t s = c.sample;
        int64_t next = n - 1;
        for (size_t j = i + 1; j < candidates_.size(); ++j) {
            if (candidates_[j].sample > s) {
                next = candidates_[j].sample;
                break;
            }
        }
        const int64_t end = std::min({next, s + 400, n - 1});
        Completion done{s, end, 0, false, true};
        if (s + 1 < end && s >= 0) {
            done = completionOf(s, end, lp);
            if (done.risen && done.high + 15 < n) c.completionSample = done.high;
            // Risen but too near the end: a longer set may complete it.
            done.decided = !(done.risen && done.high + 15 >= n);
        }
        const bool allDecided = firstUndecided_ == completions_.size();
        completions_.push_back(done);
        if (allDecided && done.decided) ++firstUndecided_;
    }
    completionsUnchanged_ = std::numeric_limits<size_t>::max();

    listSamplesFrom(reused);
    repCount_ = static_cast<int64_t>(candidates_.size());
}

std::vector<BenchpressDetector::RepCandidate> BenchpressDetector::mergeCloseCandidates(
    std::vector<RepCandidate> c) {
    if (!isSortedBySample(c)) sortBySample(c);
    // Most analyses merge nothing: the smallest gap is clearly above three quarters of the
    // median one, which the kept gaps tell without sorting.
    std::vector<int64_t>& samples = sampleScratch_;
    samples.clear();
    for (const auto& x : c) samples.push_back(x.sample);
    candidateGaps_.update(samples);
    const double med = candidateGaps_.median();
    if (med <= 0.0 || !(static_cast<double>(candidateGaps_.smallest()) / med < 0.75)) return c;

    while (c.size() >= 3) {
        std::vector<int64_t> samples;
        for (const auto& x : c) samples.push_back(x.sample);
        const auto gaps = signal::neighbourDifferences(samples);
        const double med = median(gaps);
        if (med <= 0.0) break;

        size_t k = 0;
        double smallest = gaps[0] / med;
        for (size_t i = 1; i < gaps.size(); ++i) {
            if (gaps[i] / med < smallest) {
                smallest = gaps[i] / med;
                k = i;
            }
        }
        if (!(smallest < 0.75)) break;

        const double typical = longGapMedian(gaps).value_or(med);
        const RepCandidate& a = c[k];
        const RepCandidate& b = c[k + 1];
        size_t removed;
        if (std::fabs(a.prominence - b.prominence) >= 0.05) {
            removed = a.prominence < b.prominence ? k : k + 1;
        } else {
            const double inf = std::numeric_limits<double>::infinity();
            const double scoreA =
                k > 0 ? std::fabs(static_cast<double>(b.sample - c[k - 1].sample) - typical) : inf;
            const double scoreB =
                k + 2 < c.size()
                    ? std::fabs(static_cast<double>(c[k + 2].sample - a.sample) - typical)
                    : inf;
            removed = scoreA <= scoreB ? k : k + 1;
        }
        c.erase(c.begin() + static_cast<std::ptrdiff_t>(removed));
    }
    return c;
}

std::vector<BenchpressDetector::RepCandidate> BenchpressDetector::rescueEdgeReps(
    std::vector<RepCandidate> cands, std::span<const double> lp, bool merged) {
    std::vector<int64_t>& samples = sampleScratch_;
    samples.clear();
    for (const auto& c : cands) samples.push_back(c.sample);
    const EdgeReps edges = edgeReps(cands, samples, lp, merged);
    if (edges.last) cands.push_back(*edges.last);
    if (edges.first) cands.push_back(*edges.first);
    if (!isSortedBySample(cands)) sortBySample(cands);
    return cands;
}

BenchpressDetector::EdgeReps BenchpressDetector::edgeReps(std::span<const RepCandidate> cands,
                                                          std::span<const int64_t> samples,
                                                          std::span<const double> lp,
                                                          bool merged) {
    EdgeReps edges;
    const int64_t n = static_cast<int64_t>(lp.size());
    const int64_t firstGap = samples[1] - samples[0];
    const int64_t lastGap = samples[samples.size() - 1] - samples[samples.size() - 2];

    // Unmerged, these are the candidates whose gaps are kept.
    const std::optional<double> typical =
        merged ? longGapMedian(signal::neighbourDifferences(samples))
               : candidateGaps_.longGapMedian();
    const double period = typical.value_or(0.0) / 50.0;
    if (!(period > 0.0 && period <= 8.0)) return edges;
    const int64_t P = signal::roundedToInt64(period * 50.0);

    // The weak low points are only ever looked for within a tolerance of an expected sample.
    const auto weakLowPointsNear = [&](int64_t expected, int64_t tolerance) {
        return lp.empty() ? std::vector<Peak>{}
                          : lowPoints_.peaksWithin(expected - tolerance, expected + tolerance,
                                                   0.08);
    };
    bool quiet = true;
    if (!lp.empty()) {
        const size_t tail = std::min<size_t>(static_cast<size_t>(n), 100);
        const size_t count = std::min(tail, rotMag_.size());
        std::span<const double> last(rotMag_.data() + (rotMag_.size() - count), count);
        quiet = signal::mean(last) <= 0.1;
    }

    if (quiet) {
        const int64_t E = samples.back() + lastGap;
        const int64_t tol = signal::roundedToInt64(0.4 * static_cast<double>(lastGap));
        if (E - tol < n) {
            if (auto p = nearestFreePeak(weakLowPointsNear(E, tol), E, tol, P / 2, samples, {},
                                         true)) {
                edges.last = RepCandidate{p->index, p->prominence, true, std::nullopt};
            } else if (goal_.isFixed() || goal_.isRange() || goal_.isOpen()) {
                edges.last = templateRep(cands, E, tol, P);
            }
        }
    }

    const int64_t E0 = samples.front() - firstGap;
    const int64_t tol0 = signal::roundedToInt64(0.4 * static_cast<double>(firstGap));
    // With no weak low point anywhere, none lies near E0 either.
    if (E0 + tol0 >= 15) {
        const int64_t extra[] = {edges.last ? edges.last->sample : 0};
        if (auto p = nearestFreePeak(weakLowPointsNear(E0, tol0), E0, tol0, P / 2, samples,
                                     std::span(extra, edges.last ? 1 : 0), true)) {
            edges.first = RepCandidate{p->index, p->prominence, true, std::nullopt};
        }
    }
    return edges;
}

std::optional<BenchpressDetector::RepCandidate> BenchpressDetector::templateRep(
    std::span<const RepCandidate> candidates, int64_t E,
    int64_t tol, int64_t P) {
    const int64_t half = P / 2;
    const int64_t w = P > 19 ? P / 2 : 10;

    std::vector<SlotFeats> feats;
    for (const auto& c : candidates) {
        if (auto f = slotFeatures(c.sample - w, c.sample + w)) feats.push_back(*f);
    }
    if (feats.size() < 3) return std::nullopt;
    const auto fE = slotFeatures(E - w, E + w);
    if (!fE) return std::nullopt;

    std::vector<double> v0, v1, v2, v3;
    for (const auto& f : feats) {
        v0.push_back(f.verticalRange);
        v1.push_back(f.rollRange);
        v2.push_back(f.pitchRange);
        v3.push_back(f.tilt);
    }
    const double m0 = median(v0), m1 = median(v1), m2 = median(v2), m3 = median(v3);
    const bool looksLikeRep = m0 > 1e-9 && fE->verticalRange / m0 >= 0.7 && m1 > 1e-9 &&
                              fE->rollRange / m1 >= 0.6 && m2 > 1e-9 &&
                              fE->pitchRange / m2 >= 0.7;
    if (!looksLikeRep) return std::nullopt;
    if (m3 > 1e-9 && fE->tilt / m3 > 12.0) return std::nullopt;

    // Only the weak low points within the tolerance can be chosen.
    const auto Y = lowPoints_.peaksWithin(E - tol, E + tol, 0.03);
    const RepCandidate atExpected{E, 0.0, true, std::nullopt};
    if (Y.empty()) return atExpected;
    std::vector<int64_t> samples;
    for (const auto& c : candidates) samples.push_back(c.sample);
    if (auto p = nearestFreePeak(Y, E, tol, half, samples, {}, false)) {
        return RepCandidate{p->index, p->prominence, true, std::nullopt};
    }
    return atExpected;
}

std::optional<BenchpressDetector::SlotFeats> BenchpressDetector::slotFeatures(int64_t a,
                                                                              int64_t b) const {
    const int64_t s = std::max(a, int64_t{0});
    const int64_t e = std::min(b, static_cast<int64_t>(pitch_.size()) - 1);
    if (e - s < 10) return std::nullopt;

    double vMin = std::numeric_limits<double>::infinity();
    double vMax = -std::numeric_limits<double>::infinity();
    Vector3 A{0.0, 0.0, 0.0}, B{0.0, 0.0, 0.0};
    for (int64_t k = s; k <= e; ++k) {
        const Vector3& g = grav_[k];
        const double len = std::max(length(g), 1e-9);
        const Vector3 u{g[0] / len, g[1] / len, g[2] / len};
        const Vector3& acc = accel_[k];
        const double v = acc[0] * u[0] + acc[1] * u[1] + acc[2] * u[2];
        if (v < vMin) vMin = v;
        if (v > vMax) vMax = v;
        if (k < s + 5) {
            for (int c = 0; c < 3; ++c) A[c] += u[c];
        }
        if (k > e - 5) {
            for (int c = 0; c < 3; ++c) B[c] += u[c];
        }
    }
    auto range = [&](const std::vector<double>& x) {
        double lo = x[s], hi = x[s];
        for (int64_t k = s + 1; k <= e; ++k) {
            if (x[k] < lo) lo = x[k];
            if (x[k] > hi) hi = x[k];
        }
        return hi - lo;
    };
    auto norm = [](const Vector3& v) {
        const double l = length(v);
        return l <= 1e-9 ? 1e-9 : l;
    };
    const double nA = norm(A), nB = norm(B);
    const double dot = (A[0] / nA) * (B[0] / nB) + (A[1] / nA) * (B[1] / nB) +
                       (A[2] / nA) * (B[2] / nB);
    SlotFeats f;
    f.verticalRange = vMax - vMin;
    f.rollRange = range(roll_);
    f.pitchRange = range(pitch_);
    f.tilt = std::acos(std::clamp(dot, -1.0, 1.0)) * 180.0 / pi;
    return f;
}

}  // namespace orvex
