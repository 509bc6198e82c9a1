#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "OrvexCore/Signal/ChunkedSeries.hpp"

namespace orvex {

class LiveHybridReplay;

// The phone's live repetition counter for head motion.
//
// The owner hands over each sample with appendSample() and calls runBatch()
// once 25 new samples have arrived since the last batch. A batch replays every buffered sample
// into a fresh hybrid head-motion detector, flushes it and compares the candidate positions with
// those of the two previous batches and with the rhythm of the repetitions confirmed so far: a
// candidate confirmed as stable is announced through onRepDetected. flush() replays the set
// once more, this time with the target, and returns the final count.
//
// The shown count (displayCount) never falls; the final count may be lower than it.
//
// Positions are sample indices of the buffers (50 per second); two positions match when they
// differ by 25 or less.
//
// Not thread-safe: the owner appends, batches and flushes on one thread, and onRepDetected runs
// synchronously on it. onRepDetected may end the set from inside the call (flush() reentered):
// every value is still announced exactly once, in increasing order.
class IncrementalBatchDetector {
public:
    using Triple = std::array<double, 3>;  // x, y, z

    // A confirmed repetition, from the candidate that confirmed it.
    struct ConfirmedRep {
        int64_t position = 0;
        double excursion = 0.0;
        double ascentVelocity = 0.0;
        double descentVelocity = 0.0;
        bool operator==(const ConfirmedRep&) const = default;
    };

    // One candidate of a batch, copied from the replayed detector's candidates.
    struct RepCandidateInfo {
        int64_t sample = 0;
        double excursion = 0.0;
        double ascentVelocity = 0.0;
        double descentVelocity = 0.0;
        bool operator==(const RepCandidateInfo&) const = default;
    };

    // What one replay of the buffered set gives: the flushed detector's count and its
    // candidates in its order.
    struct ReplayResult {
        int64_t count = 0;
        std::vector<RepCandidateInfo> candidates;
    };
    // Replays the buffered set; `flushing` is true for the end-of-set replay, which counts
    // with the target, false for a batch, which counts without one.
    using Replay = std::function<ReplayResult(const IncrementalBatchDetector& detector, bool flushing)>;

    static constexpr int64_t minimumSamples = 50;
    static constexpr int64_t matchDistance = 25;

    // workoutType "squat" or "deadlift"; deviceType the earbud model "pro" or "max" (absent
    // when unknown); expectedReps absent: no cap.
    IncrementalBatchDetector(std::string workoutType, std::optional<std::string> deviceType,
                             std::optional<int64_t> expectedReps);
    ~IncrementalBatchDetector();
    IncrementalBatchDetector(IncrementalBatchDetector&&) noexcept;
    IncrementalBatchDetector& operator=(IncrementalBatchDetector&&) noexcept;

    int64_t displayCount = 0;  // repetitions announced so far
    int64_t repCount = 0;      // what flush() returns
    // Called with each new value of displayCount, once per value, in increasing order.
    std::function<void(int64_t)> onRepDetected;
    ChunkedSeries<Triple> accelBuf;  // user acceleration
    ChunkedSeries<Triple> rotBuf;    // rotation rate
    ChunkedSeries<Triple> gravBuf;   // gravity
    ChunkedSeries<double> pitchBuf;  // attitude pitch
    int64_t nSamples = 0;
    std::vector<int64_t> prevPositions;      // candidate positions of the previous batch
    std::vector<int64_t> prevPrevPositions;  // and of the batch before it
    std::set<int64_t> confirmedPositions;
    int64_t lastBatchSample = 0;  // nSamples when the last batch began
    bool flushed = false;
    std::vector<ConfirmedRep> confirmedRepData;

    // One sample into the four buffers; nSamples counts it.
    void appendSample(const Triple& accel, const Triple& rot, const Triple& grav, double pitch);
    void runBatch();
    // The set's final count; the work is done once, later calls return the stored count.
    int64_t flush();

    // Upper median of the intervals between neighbouring confirmed positions, in seconds;
    // absent with fewer than two confirmed repetitions.
    std::optional<double> medianConfirmedInterval() const;
    std::optional<double> minConfirmedExcursion() const;
    // The last confirmed position plus one median interval.
    std::optional<int64_t> expectedNextPosition() const;
    // Whether a candidate looks like the repetitions confirmed so far.
    bool isPlausible(double excursion, double ascentVelocity) const;
    // Appends a confirmed repetition unless one is already recorded within 25 samples.
    void recordConfirmedRep(int64_t position, double excursion, double ascentVelocity, double descentVelocity);

    const std::string& workoutType() const { return workoutType_; }
    const std::optional<std::string>& deviceType() const { return deviceType_; }
    const std::optional<int64_t>& expectedReps() const { return expectedReps_; }

    // The buffered samples that hold all four rows (the owner always appends all four).
    int64_t bufferedSamples() const;

    // The replay every batch and the flush go through; by default a fresh hybrid detector.
    // Tests install a scripted one.
    void setReplay(Replay replay);
    // The default: every buffered sample into a fresh hybrid detector, then its flush.
    static ReplayResult replayThroughHybridDetector(const IncrementalBatchDetector& detector, bool flushing);

private:
    // The default replay's count, from a detector fed each buffered sample once (restarted
    // should the buffers ever be shorter than what it was fed); its candidates are read from
    // live_->counted() in place.
    int64_t liveRecount(bool flushing);
    // A batch's decisions on its candidates (the replay's or the live detector's own list,
    // read in place: anything with sample, excursion and both velocities).
    // knownSame: how many leading candidates are known to be those of the last batch.
    template <typename Candidate>
    void decide(std::span<const Candidate> infos, size_t knownSame = 0);
    // Raises displayCount to `count` when it is higher, then announces every value not yet
    // announced.
    void raiseDisplayCount(int64_t count);
    void announcePending();

    // The confirmed positions in ascending order and the intervals between neighbours, kept
    // in step with confirmedRepData (rebuilt should the list change other than by appending).
    struct ConfirmedRhythm {
        std::vector<int64_t> recorded;  // in confirmedRepData's order
        std::vector<int64_t> sorted;
        std::vector<int64_t> gaps;  // ascending
        void follow(const std::vector<ConfirmedRep>& reps);
    };

    std::string workoutType_;
    std::optional<std::string> deviceType_;
    std::optional<int64_t> expectedReps_;
    Replay replay_;
    std::unique_ptr<LiveHybridReplay> live_;
    mutable ConfirmedRhythm rhythm_;
    // confirmedPositions as an ascending list, for lookups by halving.
    std::vector<int64_t> confirmedSorted_;
    // False when the set changed other than through confirmPosition() (the copy is taken again).
    bool followConfirmedPositions();
    // What this class noted about a list of positions it handed over (the owner may replace
    // it: a list of another length or last entry is looked at afresh).
    struct ListNote {
        size_t size = 0;
        int64_t back = 0;
        bool ascending = true;
        void take(const std::vector<int64_t>& list, bool isAscending);
        bool describes(const std::vector<int64_t>& list) const;
    };
    ListNote prevNote_, prevPrevNote_;
    // How many leading positions of prevPositions lay near confirmed positions at the last batch.
    size_t nearLead_ = 0;
    // The positions the last batch dropped from prevPrevPositions: only their room is used.
    std::vector<int64_t> droppedPositions_;
    void confirmPosition(int64_t position);
    uint64_t decidedRecount_ = 0;  // live_->recounts() when the last batch decided on its list
    int64_t announced_ = 0;     // the highest value handed to onRepDetected
    int announcingDepth_ = 0;  // > 0 while onRepDetected runs
};

}  // namespace orvex
