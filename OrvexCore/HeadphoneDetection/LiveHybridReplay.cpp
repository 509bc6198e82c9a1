#include "OrvexCore/HeadphoneDetection/LiveHybridReplay.hpp"

#include <utility>

namespace orvex {

LiveHybridReplay::LiveHybridReplay(std::string workoutType, std::optional<std::string> deviceType)
    : live_(std::move(workoutType), std::move(deviceType), std::nullopt), work_(live_) {
    // A recount reads the raw series only through the device check and the over-ear start
    // pitch, which look at the first 200 and 50 samples, and through the squat's locomotion
    // filter, which reads the owner's series lent to recount().
    live_.rawSeriesKept_ = 200;
}

void LiveHybridReplay::swapBuffers(AirPodsHybridDetector& d, Buffers& b) {
    d.smoother.buffer.swap(b.pitchWindow);
    d._vaSmoother.buffer.swap(b.vaWindow);
    d._gravXSamples.swap(b.gravX);
    d.smoothedPitch.swap(b.smoothedPitch);
    d.smoothedVA.swap(b.smoothedVA);
    d.velMag.swap(b.velMag);
    d.vertAccel.swap(b.vertAccel);
    d.pitchArr.swap(b.pitchArr);
    d.initialPitchSamples.swap(b.initialPitch);
    d.rawData.swap(b.rawData);
    d.gravDataList.swap(b.gravData);
}

void LiveHybridReplay::swapStreamLists(AirPodsHybridDetector& d, StreamLists& l) {
    d.candidates.swap(l.candidates);
    d.rejected.swap(l.rejected);
    d.pairHalves.swap(l.pairHalves);
    d.processedTroughs.swap(l.processedTroughs);
    d.peaksWalked_.swap(l.peaksWalked);
    d.peaks.swap(l.peaks);
    d.troughs.swap(l.troughs);
    d.peakDetector.confirmedPeaks.swap(l.confirmedPeaks);
    d.peakDetector.confirmedTroughs.swap(l.confirmedTroughs);
}

int64_t LiveHybridReplay::recount(std::optional<int64_t> expectedReps, const ChunkedSeries<Vector3>& accel,
                                  const ChunkedSeries<Vector3>& gravity) {
    // Everything else is copied whole, with the buffers and the stream's lists parked meanwhile.
    Buffers lent;
    StreamLists streamed;
    swapBuffers(live_, lent);
    // The working copy keeps the extrema lists its last flush built: the next one reuses
    // their final lead. It keeps its candidate lists too: the rebuild cuts them back to what
    // it takes over (see HybridPassCache::listsFrom).
    std::vector<std::pair<int64_t, double>> builtPeaks, builtTroughs;
    builtPeaks.swap(work_.peaks);
    builtTroughs.swap(work_.troughs);
    StreamLists counted;
    counted.candidates.swap(work_.candidates);
    counted.rejected.swap(work_.rejected);
    counted.pairHalves.swap(work_.pairHalves);
    swapStreamLists(live_, streamed);
    work_ = live_;
    swapStreamLists(live_, streamed);
    work_.peaks.swap(builtPeaks);
    work_.troughs.swap(builtTroughs);
    work_.candidates.swap(counted.candidates);
    work_.rejected.swap(counted.rejected);
    work_.pairHalves.swap(counted.pairHalves);
    swapBuffers(work_, lent);

    work_.expectedReps = expectedReps;
    work_.passCache_ = &cache_;
    work_.lentAccel_ = &accel;
    work_.lentGravity_ = &gravity;
    work_.lentCount_ = static_cast<size_t>(fed_);
    cache_.beginRecount();
    const int64_t count = work_.flush();
    ++recounts_;
    // Both flushes left their rebuild's candidates in their places, and this rebuild took the
    // leading ones over from the last.
    sameLead_ = work_.rebuiltCandidates_ ? std::min(cache_.candidatesFromLastFlush, cache_.candidatesFromRebuild) : 0;
    // The owner's buffers may be gone before the next recount.
    work_.lentAccel_ = nullptr;
    work_.lentGravity_ = nullptr;
    work_.lentCount_ = 0;
    // A flush that returns before rebuilding leaves the stream's candidates, as a replay's does.
    if (!work_.rebuiltCandidates_) {
        work_.candidates = live_.candidates;
        work_.rejected.clear();
        work_.pairHalves.clear();
    }

    // The flush appended the smoother's drained tail; the live detector never had it.
    swapBuffers(work_, lent);
    lent.smoothedPitch.resize(work_.streamedPitch_);
    swapBuffers(live_, lent);
    return count;
}

}  // namespace orvex
