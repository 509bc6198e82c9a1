/*
 * Turns the repetitions an inner detector reports for the samples so far into a live count. Each
 * batch fetches those reports, notes in firstSeen_ when an index first turned up, then walks them
 * in ascending order and confirms the completed ones that are on cadence or old and settled. The
 * reported list and near flags saved at the end let the next batch pass over what is already
 * confirmed.
 */
#include "OrvexCore/WristDetection/StreamingEndOfSetWatchDetector.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "OrvexCore/Signal/CommonPrefix.hpp"

namespace orvex {

namespace {

constexpr int64_t minBatchSamples = 50;
constexpr int64_t matchRadius = 25;    // samples: one repetition across re-runs
constexpr int64_t settleSamples = 24;  // reported for more than this many samples
constexpr int64_t minAge = 99;         // confirmed when more than this many samples old

// The first entry (in key order) whose key lies within the match radius of `sample`.
const std::pair<const int64_t, int64_t>* firstNear(const std::map<int64_t, int64_t>& seen,
                                                   int64_t sample) {
    // The lowest key in the window wins, not the closest: for sample 300 with keys 280 and 310,
    // the entry at 280 is returned.
    auto it = seen.lower_bound(sample - matchRadius);
    if (it != seen.end() && it->first <= sample + matchRadius) return &*it;
    return nullptr;
}

}  // namespace

StreamingEndOfSetWatchDetector::StreamingEndOfSetWatchDetector(
    DetectorMaker makeDetector, std::optional<int64_t> expectedReps, bool useCadenceFastTrack)
    : RerunningWatchDetector(expectedReps, minBatchSamples),
      makeDetector_(std::move(makeDetector)),
      useCadenceFastTrack_(useCadenceFastTrack) {}

std::shared_ptr<EndOfSetWatchDetector> StreamingEndOfSetWatchDetector::analysedDetector() {
    if (!live_) {
        if (!makeDetector_) return nullptr;
        auto detector = makeDetector_(expectedReps());
        if (!detector) return nullptr;
        for (const Row& row : rows()) detector->processSample(row);
        // Such a detector is flushed and handed out without being stored, so live_ stays null and
        // the next call replays every row into a new one.
        if (!detector->analysesSoFar()) {
            detector->flush();
            return detector;
        }
        live_ = std::move(detector);
        liveFed_ = rows().size();
    }
    // Does nothing right after creation, when liveFed_ already equals the row count; later calls
    // feed just the new rows.
    for (; liveFed_ < rows().size(); ++liveFed_) live_->processSample(rows()[liveFed_]);
    live_->analyseSoFar();
    return live_;
}

std::optional<double> StreamingEndOfSetWatchDetector::medianConfirmedInterval() const {
    if (confirmed_.size() < 2) return std::nullopt;
    return confirmedGaps_.median();
}

bool StreamingEndOfSetWatchDetector::nearConfirmed(int64_t sample) const {
    auto it = std::lower_bound(confirmedAscending_.begin(), confirmedAscending_.end(),
                               sample - matchRadius);
    return it != confirmedAscending_.end() && *it <= sample + matchRadius;
}

void StreamingEndOfSetWatchDetector::confirm(int64_t sample) {
    confirmed_.push_back(sample);
    // A confirmation can lie below earlier ones, so it is inserted in place rather than appended;
    // the binary searches and the gaps both need ascending order.
    confirmedAscending_.insert(
        std::upper_bound(confirmedAscending_.begin(), confirmedAscending_.end(), sample), sample);
    confirmedGaps_.update(confirmedAscending_);
}

int64_t StreamingEndOfSetWatchDetector::batchCount() {
    const int64_t n = nSamples();
    auto detector = analysedDetector();
    // The detector's own ascending lists when it keeps them; otherwise copies, put in order.
    const std::vector<int64_t>* keptReported = detector ? detector->keptRepSamples() : nullptr;
    const std::vector<int64_t>* keptCompleted =
        detector ? detector->keptCompletedSamples() : nullptr;
    reportedCopy_.clear();
    completedCopy_.clear();
    if (detector && !keptReported) reportedCopy_ = detector->repSamples();
    if (detector && !keptCompleted) completedCopy_ = detector->completedSamples();
    const size_t reportedCount = keptReported ? keptReported->size() : reportedCopy_.size();
    const bool reportedAscending =
        keptReported || std::is_sorted(reportedCopy_.begin(), reportedCopy_.end());
    if (!reportedAscending) {
        // Registered in the order reported: of two new indices near each other, the first.
        for (int64_t s : reportedCopy_) {
            if (!firstNear(firstSeen_, s)) firstSeen_[s] = n;
        }
        std::stable_sort(reportedCopy_.begin(), reportedCopy_.end());
    }
    const std::vector<int64_t>& ascending = keptReported ? *keptReported : reportedCopy_;
    // The completed list is searched by bisection below, so it has to be ascending.
    if (!keptCompleted && !std::is_sorted(completedCopy_.begin(), completedCopy_.end())) {
        std::sort(completedCopy_.begin(), completedCopy_.end());
    }
    const std::vector<int64_t>& completed = keptCompleted ? *keptCompleted : completedCopy_;

    // An index reported in the last batch too already has a firstSeen key near it, and stays
    // near a confirmed one once it was: keys and confirmations are never taken back. The
    // reports mostly repeat the last batch's up to their last few.
    const size_t common = signal::commonPrefix(ascending, lastReported_);
    std::vector<char>& wasNear = nearScratch_;
    wasNear.assign(ascending.size(), 0);
    // lastNear_ has one flag per entry of lastReported_, so the shared prefix can take its flags
    // over by position.
    std::copy_n(lastNear_.begin(), common, wasNear.begin());
    // Walks both ascending lists in step past the prefix. With {100, 200, 300} last time and {100,
    // 210, 300} now, 210 is new and gets registered, while 300 takes over its old flag.
    for (size_t i = common, old = common; i < ascending.size(); ++i) {
        while (old < lastReported_.size() && lastReported_[old] < ascending[i]) ++old;
        const bool seenBefore = old < lastReported_.size() && lastReported_[old] == ascending[i];
        if (seenBefore) wasNear[i] = lastNear_[old];
        if (reportedAscending && !seenBefore && !firstNear(firstSeen_, ascending[i])) {
            firstSeen_[ascending[i]] = n;
        }
    }
    // Taken once before the loop, so confirmations made in this batch change the median only from
    // the next batch on.
    const std::optional<double> m = medianConfirmedInterval();

    // Entries before firstNotNear_ were all near a confirmed one, but that holds by position only
    // within the common prefix.
    const size_t start = std::min(common, firstNotNear_);
    for (size_t i = start; i < ascending.size(); ++i) {
        const int64_t s = ascending[i];
        if (wasNear[i] || nearConfirmed(s)) {
            wasNear[i] = 1;
            continue;
        }
        // Needs an exact match in the completed list. A skipped index keeps its 0 flag and is
        // looked at again next batch.
        if (!std::binary_search(completed.begin(), completed.end(), s)) continue;
        const auto* seen = firstNear(firstSeen_, s);
        // First seen at n = 200, a repetition is not settled at 220 (20) but is at 230 (30).
        const bool settled = seen && n - seen->second > settleSamples;

        if (useCadenceFastTrack_ && m && confirmed_.size() >= 2) {
            const int64_t largest = confirmedAscending_.back();
            // With the largest confirmed index at 500 and a median of 80, indices from 540 to 620
            // are confirmed at once, whatever their age.
            const int64_t expected = largest + static_cast<int64_t>(*m);
            if (std::llabs(s - expected) <= static_cast<int64_t>(*m * 0.5)) {
                confirm(s);
                wasNear[i] = 1;
                continue;
            }
        }
        // At n = 200, index 100 is old enough and 101 is not.
        if (n - s > minAge && settled) {
            confirm(s);
            wasNear[i] = 1;
        }
    }
    firstNotNear_ = static_cast<size_t>(
        std::find(wasNear.begin() + static_cast<std::ptrdiff_t>(std::min(start, wasNear.size())),
                  wasNear.end(), 0) -
        wasNear.begin());
    // Only the part after the common prefix is rewritten; the swap then puts the matching flags
    // beside it.
    lastReported_.resize(common);
    lastReported_.insert(lastReported_.end(),
                         ascending.begin() + static_cast<std::ptrdiff_t>(common), ascending.end());
    std::swap(lastNear_, nearScratch_);

    // Confirmations are never withdrawn, so the count is capped by this batch's reports: 5
    // confirmed but 4 reported gives 4.
    return std::min(static_cast<int64_t>(confirmed_.size()), static_cast<int64_t>(reportedCount));
}

// Takes the inner detector's own count, without waiting for confirmation.
int64_t StreamingEndOfSetWatchDetector::finalCount() {
    auto detector = analysedDetector();
    return detector ? detector->repCount() : 0;
}

}  // namespace orvex
