#include "OrvexCore/WristDetection/StreamingEndOfSetWatchDetector.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace orvex {

namespace {

constexpr int64_t minBatchSamples = 50;
constexpr int64_t matchRadius = 25;    // samples: one repetition across re-runs
constexpr int64_t settleSamples = 24;  // reported for more than this many samples
constexpr int64_t minAge = 99;         // confirmed when more than this many samples old

// The first entry (in key order) whose key lies within the match radius of `sample`.
const std::pair<const int64_t, int64_t>* firstNear(const std::map<int64_t, int64_t>& seen,
                                                   int64_t sample) {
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
        if (!detector->analysesSoFar()) {
            detector->flush();
            return detector;
        }
        live_ = std::move(detector);
        liveFed_ = rows().size();
    }
    for (; liveFed_ < rows().size(); ++liveFed_) live_->processSample(rows()[liveFed_]);
    live_->analyseSoFar();
    return live_;
}

std::optional<double> StreamingEndOfSetWatchDetector::medianConfirmedInterval() const {
    if (confirmed_.size() < 2) return std::nullopt;
    std::vector<int64_t> sorted = confirmed_;
    std::stable_sort(sorted.begin(), sorted.end());
    std::vector<double> diffs;
    diffs.reserve(sorted.size() - 1);
    for (size_t i = 1; i < sorted.size(); ++i) {
        diffs.push_back(static_cast<double>(sorted[i] - sorted[i - 1]));
    }
    std::stable_sort(diffs.begin(), diffs.end());
    const size_t mid = diffs.size() / 2;
    if (diffs.size() % 2 == 1) return diffs[mid];
    return (diffs[mid - 1] + diffs[mid]) / 2.0;
}

bool StreamingEndOfSetWatchDetector::nearConfirmed(int64_t sample) const {
    return std::any_of(confirmed_.begin(), confirmed_.end(),
                       [&](int64_t c) { return std::llabs(c - sample) <= matchRadius; });
}

int64_t StreamingEndOfSetWatchDetector::batchCount() {
    const int64_t n = nSamples();
    auto detector = analysedDetector();
    std::vector<int64_t> reported;
    std::vector<int64_t> completed;
    if (detector) {
        reported = detector->repSamples();
        completed = detector->completedSamples();
    }

    for (int64_t s : reported) {
        if (!firstNear(firstSeen_, s)) firstSeen_[s] = n;
    }

    const std::optional<double> m = medianConfirmedInterval();

    std::vector<int64_t> ascending = reported;
    std::stable_sort(ascending.begin(), ascending.end());
    for (int64_t s : ascending) {
        if (nearConfirmed(s)) continue;
        if (std::find(completed.begin(), completed.end(), s) == completed.end()) continue;
        const auto* seen = firstNear(firstSeen_, s);
        const bool settled = seen && n - seen->second > settleSamples;

        if (useCadenceFastTrack_ && m && confirmed_.size() >= 2) {
            const int64_t largest = *std::max_element(confirmed_.begin(), confirmed_.end());
            const int64_t expected = largest + static_cast<int64_t>(*m);
            if (std::llabs(s - expected) <= static_cast<int64_t>(*m * 0.5)) {
                confirmed_.push_back(s);
                continue;
            }
        }
        if (n - s > minAge && settled) confirmed_.push_back(s);
    }

    return std::min(static_cast<int64_t>(confirmed_.size()),
                    static_cast<int64_t>(reported.size()));
}

int64_t StreamingEndOfSetWatchDetector::finalCount() {
    auto detector = analysedDetector();
    return detector ? detector->repCount() : 0;
}

}  // namespace orvex
