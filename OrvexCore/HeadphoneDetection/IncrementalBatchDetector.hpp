#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvex {

// The phone's live repetition counter for head motion. The motion processor appends each sample
// to the buffers and bumps nSamples; runBatch() recounts the whole set from the start once at
// least 50 samples are buffered and announces every repetition not announced before.
//
// The recount itself is the replay: until the hybrid head-motion detector lands it confirms
// nothing, so every count stays 0. setReplay() installs another (tests script one).
class IncrementalBatchDetector {
public:
    using Triple = std::array<double, 3>;  // x, y, z
    // The repetitions confirmed when the buffered set is replayed from its first sample;
    // `flushing` is true for the end-of-set replay.
    using Replay = std::function<int64_t(const IncrementalBatchDetector& detector, bool flushing)>;

    static constexpr int64_t minimumSamples = 50;

    // workoutType "squat" or "deadlift"; deviceType the earbud model "pro" or "max" (absent
    // when unknown); expectedReps absent: no cap.
    IncrementalBatchDetector(std::string workoutType, std::optional<std::string> deviceType,
                             std::optional<int64_t> expectedReps);

    // Called with the new display count, once per newly confirmed repetition, synchronously.
    std::function<void(int64_t)> onRepDetected;
    std::vector<Triple> accelBuf;  // user acceleration
    std::vector<Triple> rotBuf;    // rotation rate
    std::vector<Triple> gravBuf;   // gravity
    std::vector<double> pitchBuf;  // attitude pitch
    int64_t nSamples = 0;
    int64_t lastBatchSample = 0;
    int64_t displayCount = 0;

    void runBatch();
    // The set's final count; the work is done once, later calls return the stored count.
    int64_t flush();

    const std::string& workoutType() const { return workoutType_; }
    const std::optional<std::string>& deviceType() const { return deviceType_; }
    const std::optional<int64_t>& expectedReps() const { return expectedReps_; }
    bool isFlushed() const { return flushed_; }

    void setReplay(Replay replay);

private:
    int64_t replay(bool flushing) const;
    void announceUpTo(int64_t count);

    std::string workoutType_;
    std::optional<std::string> deviceType_;
    std::optional<int64_t> expectedReps_;
    Replay replay_;
    bool flushed_ = false;
    int64_t finalCount_ = 0;
};

}  // namespace orvex
