#include "OrvexCore/WristDetection/IncrementalBatchWatchDetector.hpp"

#include <algorithm>
#include <cstdlib>
#include <span>
#include <utility>

#include "OrvexCore/Signal/SortIfNeeded.hpp"

namespace orvex {

namespace {

constexpr int64_t batchEvery = 10;
constexpr int64_t minBatchSamples = 50;
constexpr int64_t matchRadius = 25;         // samples: one repetition across re-runs
constexpr int64_t settleSamples = 24;       // reported for more than this many samples
constexpr int64_t minAge = 100;             // samples between a start and its confirmation
constexpr int64_t squatPeakMinAge = 75;     // a squat without a top needs its peak this old
constexpr int64_t streakSamples = 100;      // open goals: batches with 2+ repetitions this long
constexpr int64_t defaultDeadliftHold = 200;
// A batch whose candidates part from the last one's this far before their end is compared with
// the older walk as well.
constexpr size_t olderFrom = 8;

bool near(int64_t a, int64_t b) { return std::llabs(a - b) <= matchRadius; }

}  // namespace

IncrementalBatchWatchDetector::IncrementalBatchWatchDetector(
    std::optional<std::string> workoutType, RepGoal goal)
    : IncrementalBatchWatchDetector(std::move(workoutType), std::move(goal), nullptr) {}

IncrementalBatchWatchDetector::IncrementalBatchWatchDetector(
    std::optional<std::string> workoutType, RepGoal goal, Analyzer analyzer)
    : workoutType_(std::move(workoutType)),
      goal_(std::move(goal)),
      expectedReps_(goal_.cap()),
      analyzer_(std::move(analyzer)) {
    if (!analyzer_) live_ = std::make_unique<LiveAppleWatchAnalysis>(workoutType_, goal_);
}

void IncrementalBatchWatchDetector::processSample(
    double accelX, double accelY, double accelZ, double rotX, double rotY, double rotZ,
    double gravX, double gravY, double gravZ, double pitch, double roll, double yaw,
    std::optional<double> quatW, std::optional<double> quatX, std::optional<double> quatY,
    std::optional<double> quatZ) {
    ++nSamples_;
    const Row row{accelX, accelY, accelZ, rotX, rotY, rotZ, gravX, gravY, gravZ, pitch,
                  roll,   yaw,    quatW,  quatX,  quatY, quatZ};
    // The live analysis keeps what it needs of each sample in its own buffers; only a given
    // analyzer is handed the rows themselves.
    if (live_) {
        live_->add(row);
    } else {
        rows_.push_back(row);
    }
    if (nSamples_ - lastBatchSample_ >= batchEvery) runBatch(false);
}

IncrementalBatchWatchDetector::BatchAnalysis IncrementalBatchWatchDetector::rerunAnalysis(
    const std::optional<std::string>& workoutType, const RepGoal& goal,
    const std::vector<Row>& rows, bool final) {
    // The rebuilt detector has no callback: its own acceptances announce nothing.
    AppleWatchDetector d(workoutType, std::nullopt, goal);
    for (const Row& row : rows) d.processSample(row);
    BatchAnalysis result;
    if (!final) {
        if (d.isSquat()) d.squatVerticalPass(false);
        result.beforeFlush = d.candidates;
    }
    d.flush(final);
    result.candidates = std::move(d.candidates);
    result.repCount = d.repCount;
    return result;
}

IncrementalBatchWatchDetector::BatchAnalysis IncrementalBatchWatchDetector::analyze(bool final) {
    if (analyzer_) return analyzer_(rows_, final);
    // The candidates before the flush only serve the first repetition.
    LiveAppleWatchAnalysis::Result r = live_->analyze(final, displayCount_ == 0);
    return {std::move(r.beforeFlush), std::move(r.candidates), r.repCount};
}

bool IncrementalBatchWatchDetector::passesSquatFilter(const RepCandidate& c) const {
    if (!isSquat()) return true;
    if (c.noAscent) return false;
    return c.topIdx.has_value() || nSamples_ - c.peakIdx >= squatPeakMinAge;
}

void IncrementalBatchWatchDetector::confirm(const RepCandidate& c) {
    if (confirmedPositions_.insert(c.troughIdx).second) {
        confirmedAscending_.insert(
            std::upper_bound(confirmedAscending_.begin(), confirmedAscending_.end(), c.troughIdx),
            c.troughIdx);
    }
    if (c.topIdx) confirmedTops_.insert(*c.topIdx);
    recordConfirmed(c);
    emitSample_[c.troughIdx] = nSamples_;
}

void IncrementalBatchWatchDetector::runBatch(bool final) {
    lastBatchSample_ = nSamples_;
    if (nSamples_ < minBatchSamples) return;
    if (!final && expectedReps_ && *expectedReps_ >= 1 && displayCount_ >= *expectedReps_) return;

    // The live analysis lends its candidates; a given analyzer hands over a list of its own.
    BatchAnalysis given;
    LiveAppleWatchAnalysis::Look look;
    std::span<const RepCandidate> beforeFlushList;
    std::span<const RepCandidate> candidates;
    if (analyzer_) {
        given = analyzer_(rows_, false);
        beforeFlushList = given.beforeFlush;
        candidates = given.candidates;
    } else {
        // The candidates before the flush only serve the first repetition.
        look = live_->look(displayCount_ == 0);
        beforeFlushList = look.beforeFlush;
        candidates = look.candidates;
    }
    // The last batch's list again: its positions are known, and so are its candidates that
    // a confirmed position lies near (confirmations are never taken back).
    const bool unchanged = look.unchanged && openKnown_;

    // The leading candidates at the last batch's positions, in list order (live looks only:
    // a given analyzer's batches take the plain path below, the form this one must match).
    size_t kept = 0;
    // The same of an older batch's walk: looks of two kinds alternate, and each is often the
    // look before the last again.
    size_t keptOlder = 0;
    bool compareOlder = false;
    const auto leading = [&](const std::vector<int64_t>& starts) {
        const size_t most = std::min(candidates.size(), starts.size());
        size_t k = 0;
        while (k < most && candidates[k].troughIdx == starts[k]) ++k;
        return k;
    };
    if (unchanged) {
        kept = candidates.size();
    } else if (openKnown_ && live_) {
        kept = leading(openStarts_);
        // Most lists part from the last one only near their end.
        compareOlder = kept + olderFrom < candidates.size();
        if (compareOlder) keptOlder = leading(olderStarts_);
    }
    if (!unchanged) {
        if (candidates.size() < 2) {
            multiStreakStart_.reset();
        } else if (!multiStreakStart_) {
            multiStreakStart_ = nSamples_;
        }
        // A position the last batch reported already has a key near it (keys are never
        // removed): only the others are looked up, in ascending order.
        const auto lookUp = [&](std::span<const int64_t> ascending) {
            auto prev = prevPositions_.begin();
            for (int64_t p : ascending) {
                if (prev != prevPositions_.end() && *prev < p) {
                    // Mostly the next position or one close after it; a far one is searched for.
                    ++prev;
                    if (prev != prevPositions_.end() && *prev < p) prev = std::lower_bound(prev, prevPositions_.end(), p);
                }
                if (prev != prevPositions_.end() && *prev == p) continue;
                auto it = firstSeen_.lower_bound(p - matchRadius);
                if (it == firstSeen_.end() || it->first > p + matchRadius) firstSeen_[p] = nSamples_;
            }
        };
        // Those of the leading candidates are all among them: the ascending positions change
        // by the last batch's others going and the new others coming.
        const size_t gone = openStarts_.size() - std::min(kept, openStarts_.size());
        const size_t come = candidates.size() - kept;
        std::vector<int64_t> fresh;
        if (kept > 0 && gone + come <= 8) {
            fresh.reserve(come);
            for (size_t i = kept; i < candidates.size(); ++i) fresh.push_back(candidates[i].troughIdx);
            signal::stableSortIfNeeded(fresh.begin(), fresh.end());
            lookUp(fresh);
            for (size_t i = kept; i < openStarts_.size(); ++i) {
                prevPositions_.erase(std::lower_bound(prevPositions_.begin(), prevPositions_.end(), openStarts_[i]));
            }
            for (int64_t p : fresh) {
                prevPositions_.insert(std::upper_bound(prevPositions_.begin(), prevPositions_.end(), p), p);
            }
        } else {
            fresh.reserve(candidates.size());
            for (const auto& c : candidates) fresh.push_back(c.troughIdx);
            signal::stableSortIfNeeded(fresh.begin(), fresh.end());
            lookUp(fresh);
            prevPositions_ = std::move(fresh);
        }
    }
    const size_t positions = candidates.size();

    const bool hinted = goal_.isFixed() || goal_.isRange();
    bool firstRepAnnounced = false;
    if (displayCount_ == 0) {
        // A swing that begins with the recording is the set-up, which the flush drops: it is
        // no first repetition either.
        std::vector<RepCandidate> beforeFlush;
        for (const auto& c : beforeFlushList) {
            if (passesSquatFilter(c) && !AppleWatchDetector::beginsWithRecording(c)) {
                beforeFlush.push_back(c);
            }
        }
        std::vector<RepCandidate> afterFlush;
        for (const auto& c : candidates) {
            if (passesSquatFilter(c)) afterFlush.push_back(c);
        }
        const bool usePreFlush = usePreFlushFirstRep_ && hinted && !beforeFlush.empty() &&
                                 beforeFlush.front().descentAmp >= preFlushMinDescent_;
        const std::vector<RepCandidate>& source = usePreFlush ? beforeFlush : afterFlush;
        if (!source.empty() && hinted) {
            const RepCandidate& c = source.front();
            if (!confirmedPositions_.contains(c.troughIdx)) confirm(c);
            if (!isDeadlift()) {
                raiseDisplayCount(displayCount_, 1);
                firstRepAnnounced = true;
            }
        }
    }

    openKnown_ = !firstRepAnnounced;
    if (!firstRepAnnounced) {
        const bool cadenceKnown = confirmedRepData_.size() >= 2;
        // The cadence of the confirmed repetitions, recomputed only after a confirmation.
        std::optional<std::pair<std::optional<int64_t>, std::optional<double>>> cadence;
        // The first confirmed position at or above p - matchRadius, walked forward while the
        // candidates ascend (they do after a flush) and looked up afresh otherwise.
        const std::vector<int64_t>& confirmed = confirmedAscending_;
        auto nearest = confirmed.end();
        std::optional<int64_t> lastP;
        // The candidates no confirmed position lies near, in list order.
        std::vector<size_t> open;
        const auto confirmHere = [&](const RepCandidate& c) {
            confirm(c);
            cadence.reset();
            lastP.reset();
            open.pop_back();
        };
        const auto visit = [&](size_t i) {
            const RepCandidate& c = candidates[i];
            const int64_t p = c.troughIdx;
            if (!lastP || p < *lastP) {
                nearest = std::lower_bound(confirmed.begin(), confirmed.end(), p - matchRadius);
            } else {
                while (nearest != confirmed.end() && *nearest < p - matchRadius) ++nearest;
            }
            lastP = p;
            if (nearest != confirmed.end() && *nearest <= p + matchRadius) return;
            open.push_back(i);
            if (isSquat() &&
                (c.noAscent || (!c.topIdx && nSamples_ - c.peakIdx < squatPeakMinAge))) {
                return;
            }
            if (isNearConfirmedTop(c)) return;
            const bool may = isSettled(p) || c.topIdx.has_value();

            if (cadenceKnown) {
                if (!cadence) cadence.emplace(expectedNextRepSample(), medianConfirmedInterval());
                const auto& [e, m] = *cadence;
                if (e && m && std::llabs(p - *e) <= static_cast<int64_t>(*m * 50 * 0.5)) {
                    confirmHere(c);
                    return;
                }
            }

            if (nSamples_ - p < minAge) return;
            bool accept = false;
            if (hinted) {
                accept = may;
            } else {
                accept = may && positions >= 2 && multiStreakStart_ &&
                         nSamples_ - *multiStreakStart_ >= streakSamples;
            }
            if (accept) confirmHere(c);
        };
        // The leading candidates that a confirmed position lay near at the last batch (or the
        // older one) still have one near: only their open ones and those after them are walked.
        // Walking a candidate with a confirmed position near changes nothing.
        const bool older = keptOlder > kept;
        const size_t walkFrom = older ? keptOlder : kept;
        for (size_t i : older ? olderOpen_ : openCandidates_) {
            if (i >= walkFrom) break;
            visit(i);
        }
        for (size_t i = walkFrom; i < candidates.size(); ++i) visit(i);
        if (!unchanged && !compareOlder) {
            openStarts_.resize(kept);
            for (size_t i = kept; i < candidates.size(); ++i) openStarts_.push_back(candidates[i].troughIdx);
        } else if (!unchanged) {
            // This walk is written over the older one, which then becomes the last batch's: it
            // shares the leading starts of the older one and then those of the last one.
            std::vector<int64_t>& walked = olderStarts_;
            walked.resize(keptOlder);
            const size_t from = std::max(kept, keptOlder);
            walked.insert(walked.end(), openStarts_.begin() + static_cast<std::ptrdiff_t>(keptOlder),
                          openStarts_.begin() + static_cast<std::ptrdiff_t>(from));
            for (size_t i = from; i < candidates.size(); ++i) walked.push_back(candidates[i].troughIdx);
            openStarts_.swap(olderStarts_);
            openCandidates_.swap(olderOpen_);
        }
        openCandidates_ = std::move(open);

        int64_t n = confirmedCount();
        if (expectedReps_) n = std::min(n, *expectedReps_);
        raiseDisplayCount(displayCount_, n);
    }
}

std::optional<double> IncrementalBatchWatchDetector::confirmedMedianGap(double scale) const {
    // The median of the gaps, each divided by the scale (which keeps their order).
    const std::vector<int64_t>& gaps = confirmedGaps_;
    if (gaps.empty()) return std::nullopt;
    const size_t mid = gaps.size() / 2;
    const auto at = [&](size_t k) { return static_cast<double>(gaps[k]) / scale; };
    if (gaps.size() % 2 == 1) return at(mid);
    return (at(mid - 1) + at(mid)) / 2.0;
}

std::optional<double> IncrementalBatchWatchDetector::medianConfirmedInterval() const {
    return confirmedMedianGap(50.0);
}

std::optional<int64_t> IncrementalBatchWatchDetector::expectedNextRepSample() const {
    if (confirmedRepData_.size() < 2) return std::nullopt;
    const std::optional<double> m = medianConfirmedInterval();
    if (!m) return std::nullopt;
    return confirmedSamples_.back() + static_cast<int64_t>(*m * 50);
}

void IncrementalBatchWatchDetector::recordConfirmed(const RepCandidate& c) {
    for (const auto& r : confirmedRepData_) {
        if (near(r.sample, c.troughIdx)) return;
    }
    confirmedRepData_.push_back(
        ConfirmedRep{c.troughIdx, c.descentAmp, c.ascentAmp, c.descentVel, c.ascentVel});
    // The new sample splits the gap between its neighbours.
    const int64_t s = c.troughIdx;
    auto& samples = confirmedSamples_;
    auto& gaps = confirmedGaps_;
    const auto at = std::upper_bound(samples.begin(), samples.end(), s);
    const bool hasBefore = at != samples.begin();
    const bool hasAfter = at != samples.end();
    const auto addGap = [&](int64_t g) { gaps.insert(std::upper_bound(gaps.begin(), gaps.end(), g), g); };
    if (hasBefore && hasAfter) gaps.erase(std::lower_bound(gaps.begin(), gaps.end(), *at - *std::prev(at)));
    if (hasBefore) addGap(s - *std::prev(at));
    if (hasAfter) addGap(*at - s);
    samples.insert(at, s);
}

bool IncrementalBatchWatchDetector::isNearConfirmedTop(const RepCandidate& c) const {
    if (!c.topIdx) return false;
    auto it = confirmedTops_.lower_bound(*c.topIdx - matchRadius);
    return it != confirmedTops_.end() && *it <= *c.topIdx + matchRadius;
}

bool IncrementalBatchWatchDetector::isSettled(int64_t p) const {
    // Keys are at least 26 apart, so at most two lie near p; the lower one decides.
    auto it = firstSeen_.lower_bound(p - matchRadius);
    if (it == firstSeen_.end() || it->first > p + matchRadius) return false;
    return nSamples_ - it->second > settleSamples;
}

int64_t IncrementalBatchWatchDetector::confirmedCount() const {
    if (confirmedRepData_.empty()) return 0;
    if (!isDeadlift()) return static_cast<int64_t>(confirmedPositions_.size());
    // The newest deadlift is counted only one typical repetition length after its start. The
    // confirmed samples are those of confirmedRepData, which holds one entry per repetition
    // even where the first-repetition path confirmed two nearby starts.
    const std::optional<double> median = confirmedMedianGap(1.0);
    const int64_t hold = median ? static_cast<int64_t>(*median) : defaultDeadliftHold;
    auto count = static_cast<int64_t>(confirmedSamples_.size());
    if (nSamples_ - confirmedSamples_.back() < hold) --count;
    return count;
}

int64_t IncrementalBatchWatchDetector::flush() {
    if (flushed_) return repCount_;
    flushed_ = true;
    const BatchAnalysis analysis = analyze(true);
    repCount_ = analysis.repCount;
    if (displayCount_ >= repCount_) return repCount_;
    for (const auto& c : analysis.candidates) {
        if (!emitSample_.contains(c.troughIdx)) emitSample_[c.troughIdx] = nSamples_;
    }
    raiseDisplayCount(displayCount_, repCount_);
    return repCount_;
}

}  // namespace orvex
