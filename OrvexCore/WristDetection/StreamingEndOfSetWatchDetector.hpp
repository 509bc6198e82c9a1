#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "OrvexCore/WristDetection/EndOfSetWatchDetector.hpp"
#include "OrvexCore/WristDetection/KeptGaps.hpp"
#include "OrvexCore/WristDetection/RerunningWatchDetector.hpp"
#include "OrvexCore/WristDetection/WristSample.hpp"

namespace orvex {

// Makes any end-of-set detector live: every 10 samples (from 50 on) a fresh inner detector is
// built, all kept samples are replayed into it and it is flushed; a repetition it reports is
// announced once it is confirmed (old enough and seen for a while, or on the set's cadence).
// Confirmed repetitions are matched across re-runs by sample index, 25 samples either way.
// An inner detector that analyses the samples so far on request is built once instead, fed
// every later sample and asked at each batch: the same findings without the replays.
class StreamingEndOfSetWatchDetector final : public RerunningWatchDetector<WristSample> {
public:
    // Builds a new inner detector for the count limit it is handed.
    using DetectorMaker =
        std::function<std::shared_ptr<EndOfSetWatchDetector>(std::optional<int64_t>)>;

    StreamingEndOfSetWatchDetector(DetectorMaker makeDetector,
                                   std::optional<int64_t> expectedReps, bool useCadenceFastTrack);

    const DetectorMaker& makeDetector() const { return makeDetector_; }
    bool useCadenceFastTrack() const { return useCadenceFastTrack_; }
    // Reported sample index -> nSamples of the batch that first reported a repetition there.
    const std::map<int64_t, int64_t>& firstSeen() const { return firstSeen_; }
    // In order of confirmation.
    const std::vector<int64_t>& confirmed() const { return confirmed_; }

private:
    Row rowOf(const WristSample& s) const override { return s; }
    int64_t batchCount() override;
    int64_t finalCount() override;
    // An inner detector that has analysed every kept row: the kept live one, or a fresh one
    // with every row replayed and flushed; null when the maker gave none (read as a set
    // without repetitions).
    std::shared_ptr<EndOfSetWatchDetector> analysedDetector();
    std::optional<double> medianConfirmedInterval() const;
    bool nearConfirmed(int64_t sample) const;
    void confirm(int64_t sample);

    DetectorMaker makeDetector_;
    bool useCadenceFastTrack_;
    // Ordered by key: where two keys lie near one repetition, the lower one decides.
    std::map<int64_t, int64_t> firstSeen_;
    std::vector<int64_t> confirmed_;
    std::vector<int64_t> confirmedAscending_;
    wrist::KeptGaps confirmedGaps_;  // between neighbours of confirmedAscending_
    // The last batch's reported indices, ascending, and whether each lay near a confirmed one.
    std::vector<int64_t> lastReported_;
    std::vector<char> lastNear_;
    std::vector<char> nearScratch_;  // the next batch's lastNear_, kept for its room
    std::vector<int64_t> reportedCopy_, completedCopy_;  // from a detector that keeps none
    size_t firstNotNear_ = 0;  // in lastNear_
    std::shared_ptr<EndOfSetWatchDetector> live_;
    size_t liveFed_ = 0;
};

}  // namespace orvex
