#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "OrvexCore/Model/RepGoal.hpp"
#include "OrvexCore/WristDetection/AppleWatchDetector.hpp"
#include "OrvexCore/WristDetection/LiveAppleWatchAnalysis.hpp"
#include "OrvexCore/WristDetection/WatchRepDetector.hpp"
#include "OrvexCore/WristDetection/WristSample.hpp"

namespace orvex {

// Live squat and deadlift counting (and every exercise routed nowhere else). The Apple Watch
// detector judges best with the whole set in view, so every 10 samples (from 50 on) a fresh
// one is built from all kept samples and flushed provisionally; a repetition it finds is
// announced once it is settled and old enough, or falls on the cadence of the confirmed ones.
// With a fixed or range goal the first repetition is announced as soon as it shows. flush()
// runs the final analysis and raises the displayed count to its result.
class IncrementalBatchWatchDetector final : public WatchRepDetector {
public:
    using Row = WristSample;

    struct ConfirmedRep {
        int64_t sample = 0;  // the repetition's troughIdx
        double descentAmp = 0.0;
        double ascentAmp = 0.0;
        double descentVel = 0.0;
        double ascentVel = 0.0;
        bool operator==(const ConfirmedRep&) const = default;
    };

    // What one analysis of the kept rows found. A provisional one lists the candidates both
    // before the flush (after the squat vertical pass for squats) and after it; a final one
    // fills only `candidates`.
    struct BatchAnalysis {
        std::vector<RepCandidate> beforeFlush;
        std::vector<RepCandidate> candidates;
        int64_t repCount = 0;
    };
    // Analyses all kept rows; the flag says whether the flush is final.
    using Analyzer = std::function<BatchAnalysis(const std::vector<Row>& rows, bool final)>;

    IncrementalBatchWatchDetector(std::optional<std::string> workoutType, RepGoal goal);
    // Replaces the Apple Watch analysis (when `analyzer` is set), so the reconciliation can be driven by scripted
    // candidates, or by rerunAnalysis to check the live analysis against a re-run.
    IncrementalBatchWatchDetector(std::optional<std::string> workoutType, RepGoal goal,
                                  Analyzer analyzer);

    int64_t displayCount() const override { return displayCount_; }
    int64_t repCount() const override { return repCount_; }

    using WatchRepDetector::processSample;
    void processSample(double accelX, double accelY, double accelZ, double rotX, double rotY,
                       double rotZ, double gravX, double gravY, double gravZ, double pitch,
                       double roll, double yaw, std::optional<double> quatW,
                       std::optional<double> quatX, std::optional<double> quatY,
                       std::optional<double> quatZ) override;
    int64_t flush() override;

    const std::optional<std::string>& workoutType() const { return workoutType_; }
    const RepGoal& goal() const { return goal_; }
    std::optional<int64_t> expectedReps() const { return expectedReps_; }
    bool usePreFlushFirstRep() const { return usePreFlushFirstRep_; }
    double preFlushMinDescent() const { return preFlushMinDescent_; }
    // Every sample received, for a given analyzer; empty with the live analysis, which keeps
    // the samples' values in its own buffers instead of a second copy of them.
    const std::vector<Row>& rows() const { return rows_; }
    int64_t nSamples() const { return nSamples_; }
    const std::map<int64_t, int64_t>& firstSeen() const { return firstSeen_; }
    std::optional<int64_t> multiStreakStart() const { return multiStreakStart_; }
    const std::set<int64_t>& confirmedPositions() const { return confirmedPositions_; }
    const std::set<int64_t>& confirmedTops() const { return confirmedTops_; }
    const std::vector<ConfirmedRep>& confirmedRepData() const { return confirmedRepData_; }
    const std::vector<int64_t>& prevPositions() const { return prevPositions_; }
    const std::map<int64_t, int64_t>& emitSample() const { return emitSample_; }
    bool flushed() const { return flushed_; }

    // A fresh Apple Watch detector given every row, its squat vertical pass (provisional squat
    // analyses only) and its flush: what a batch finds, computed from scratch.
    static BatchAnalysis rerunAnalysis(const std::optional<std::string>& workoutType,
                                       const RepGoal& goal, const std::vector<Row>& rows,
                                       bool final);

private:
    void runBatch(bool final);
    // The scripted analyzer when one was given; otherwise what a rebuilt Apple Watch detector
    // finds after its squat vertical pass (provisional squat batches only) and its flush,
    // taken from the live analysis.
    BatchAnalysis analyze(bool final);
    std::optional<double> medianConfirmedInterval() const;
    std::optional<int64_t> expectedNextRepSample() const;
    void recordConfirmed(const RepCandidate& c);
    bool isNearConfirmedTop(const RepCandidate& c) const;
    bool isSettled(int64_t p) const;
    int64_t confirmedCount() const;

    bool isSquat() const { return workoutType_ && *workoutType_ == "squat"; }
    bool isDeadlift() const { return workoutType_ && *workoutType_ == "deadlift"; }
    bool passesSquatFilter(const RepCandidate& c) const;
    void confirm(const RepCandidate& c);

    std::optional<std::string> workoutType_;
    RepGoal goal_;
    std::optional<int64_t> expectedReps_;
    bool usePreFlushFirstRep_ = true;
    double preFlushMinDescent_ = 0.15;
    std::vector<Row> rows_;
    int64_t nSamples_ = 0;
    int64_t displayCount_ = 0;
    int64_t repCount_ = 0;
    // Ordered by key: where two keys lie near one position, the lower one decides.
    std::map<int64_t, int64_t> firstSeen_;
    std::optional<int64_t> multiStreakStart_;
    std::set<int64_t> confirmedPositions_;
    // confirmedPositions_ as a list, walked at every batch without chasing tree nodes.
    std::vector<int64_t> confirmedAscending_;
    std::set<int64_t> confirmedTops_;
    std::vector<ConfirmedRep> confirmedRepData_;
    // The samples of confirmedRepData and the gaps between neighbours among them, ascending:
    // the confirmed cadence without sorting at every batch.
    std::vector<int64_t> confirmedSamples_;
    std::vector<int64_t> confirmedGaps_;
    std::optional<double> confirmedMedianGap(double scale) const;
    int64_t lastBatchSample_ = 0;
    std::vector<int64_t> prevPositions_;
    // The last batch's candidates (by list position) that no confirmed position lay near,
    // when its walk over them ran.
    std::vector<size_t> openCandidates_;
    bool openKnown_ = false;
    // The starts of that batch's candidates, in list order.
    std::vector<int64_t> openStarts_;
    // The same of an older batch whose walk ran.
    std::vector<size_t> olderOpen_;
    std::vector<int64_t> olderStarts_;
    std::map<int64_t, int64_t> emitSample_;
    bool flushed_ = false;
    Analyzer analyzer_;
    // Fed every sample when no analyzer was given.
    std::unique_ptr<LiveAppleWatchAnalysis> live_;
};

}  // namespace orvex
