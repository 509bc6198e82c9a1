#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "OrvexCore/HeadphoneDetection/AirPodsHybridDetector.hpp"
#include "OrvexCore/Signal/ChunkedSeries.hpp"
#include "OrvexCore/Signal/Vector3.hpp"

namespace orvex {

// What a fresh hybrid detector finds when every sample of the set so far is replayed into it
// and it is flushed, without the replay. The per-sample path reads only the past, so one
// detector fed sample by sample holds the state a replay reaches; each recount flushes a
// working copy of it, made without the lists that only the stream uses. The copy borrows the
// live detector's per-sample buffers for the flush instead of holding buffers of its own,
// because the flush rewrites none of them: it only appends the smoother's tail, which is cut
// again before the buffers go back. Only the flush reads the target, so the end-of-set recount
// is the copy with the target set.
class LiveHybridReplay final {
public:
    LiveHybridReplay(std::string workoutType, std::optional<std::string> deviceType);
    LiveHybridReplay(const LiveHybridReplay&) = delete;
    LiveHybridReplay& operator=(const LiveHybridReplay&) = delete;

    void add(double ax, double ay, double az, double rx, double ry, double rz, double gx,
             double gy, double gz, double pitch) {
        live_.process(ax, ay, az, rx, ry, rz, gx, gy, gz, pitch, 0.0);
        ++fed_;
    }
    int64_t fed() const { return fed_; }
    // Flushes a working copy with this target and returns the flush's count. accel and gravity
    // hold (at least) every sample fed so far, as they were fed; the flush reads them in place
    // of the copies the stream does not keep.
    int64_t recount(std::optional<int64_t> expectedReps, const ChunkedSeries<Vector3>& accel,
                    const ChunkedSeries<Vector3>& gravity);
    // The working copy as the last recount left it (its per-sample buffers handed back).
    const AirPodsHybridDetector& counted() const { return work_; }
    // Recounts so far, and how many leading candidates of the last one's are, in every member
    // but acceptedAtSample, those of the recount before it.
    uint64_t recounts() const { return recounts_; }
    size_t sameLead() const { return sameLead_; }

private:
    struct Buffers {
        std::vector<double> pitchWindow, vaWindow, gravX, smoothedPitch, smoothedVA, velMag,
            vertAccel, pitchArr, initialPitch;
        std::vector<std::array<double, 6>> rawData;
        std::vector<std::array<double, 3>> gravData;
    };
    static void swapBuffers(AirPodsHybridDetector& d, Buffers& b);
    // What only the stream keeps and a flush rebuilds before reading it (candidates, when the
    // flush does not rebuild them, are copied after it).
    struct StreamLists {
        std::vector<AirPodsHybridDetector::RepCandidate> candidates, rejected, pairHalves;
        std::unordered_set<int64_t> processedTroughs;
        std::vector<int64_t> peaksWalked;
        std::vector<std::pair<int64_t, double>> peaks, troughs, confirmedPeaks, confirmedTroughs;
    };
    static void swapStreamLists(AirPodsHybridDetector& d, StreamLists& l);

    AirPodsHybridDetector live_;
    AirPodsHybridDetector work_;
    HybridPassCache cache_;
    int64_t fed_ = 0;
    uint64_t recounts_ = 0;
    size_t sameLead_ = 0;
};

}  // namespace orvex
