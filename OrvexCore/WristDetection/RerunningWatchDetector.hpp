#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "OrvexCore/WristDetection/WatchRepDetector.hpp"
#include "OrvexCore/WristDetection/WristSample.hpp"
#include "OrvexCore/WristDetection/WristSampleHold.hpp"

namespace orvex {

// The common frame of the live detectors that re-run an end-of-set analysis over everything
// kept so far: it keeps one Row per sample (rowOf) and, every 10 samples from `minBatchSamples` on (and
// while the count limit is not reached), asks batchCount() for the count to display, capped at
// the limit. flush() stores finalCount() once and raises the display to it.
template <typename RowT>
class RerunningWatchDetector : public WatchRepDetector {
public:
    using Row = RowT;

    int64_t displayCount() const override { return displayCount_; }
    int64_t repCount() const override { return repCount_; }

    using WatchRepDetector::processSample;
    void processSample(double accelX, double accelY, double accelZ, double rotX, double rotY,
                       double rotZ, double gravX, double gravY, double gravZ, double pitch,
                       double roll, double yaw, std::optional<double> quatW,
                       std::optional<double> quatX, std::optional<double> quatY,
                       std::optional<double> quatZ) override {
        keep({accelX, accelY, accelZ, rotX, rotY, rotZ, gravX, gravY, gravZ, pitch, roll, yaw,
              quatW, quatX, quatY, quatZ});
        ++nSamples_;
        if (nSamples_ - lastBatch_ >= batchEvery) runBatch();
    }

    int64_t flush() override {
        if (flushed_) return repCount_;
        flushed_ = true;
        repCount_ = finalCount();
        raiseDisplayCount(displayCount_, repCount_);
        return repCount_;
    }

    std::optional<int64_t> expectedReps() const { return expectedReps_; }
    const std::deque<Row>& rows() const { return rows_; }
    int64_t nSamples() const { return nSamples_; }
    bool flushed() const { return flushed_; }

protected:
    static constexpr int64_t batchEvery = 10;

    RerunningWatchDetector(std::optional<int64_t> expectedReps, int64_t minBatchSamples)
        : expectedReps_(expectedReps), minBatchSamples_(minBatchSamples) {}

    // What is kept of one sample.
    virtual Row rowOf(const WristSample& s) const = 0;
    // Keeps one sample as it arrived: its row, made finite, appended to rows(). A wrapper
    // may store it where its analysis reads it instead (rows() then stays empty); two of them
    // load their inner detector's buffers directly, so the rows are kept finite here.
    virtual void keep(const WristSample& sample) { rows_.push_back(rowOf(finite_(sample))); }
    // One re-run over the kept rows: the count it lets the display rise to (before the cap).
    virtual int64_t batchCount() = 0;
    // The final count of a re-run over the kept rows.
    virtual int64_t finalCount() = 0;

private:
    void runBatch() {
        lastBatch_ = nSamples_;
        if (nSamples_ < minBatchSamples_) return;
        if (expectedReps_ && displayCount_ >= *expectedReps_) return;
        int64_t count = batchCount();
        if (expectedReps_) count = std::min(count, *expectedReps_);
        raiseDisplayCount(displayCount_, count);
    }

    std::optional<int64_t> expectedReps_;
    int64_t minBatchSamples_;
    WristSampleHold finite_;
    // Grown without moving: a vector's doubling would briefly hold the set's rows twice over.
    std::deque<Row> rows_;
    int64_t nSamples_ = 0;
    int64_t lastBatch_ = 0;
    bool flushed_ = false;
    int64_t displayCount_ = 0;
    int64_t repCount_ = 0;
};

}  // namespace orvex
