#include "OrvexCore/WristDetection/LiveAppleWatchAnalysis.hpp"

#include <utility>

namespace orvex {

LiveAppleWatchAnalysis::LiveAppleWatchAnalysis(std::optional<std::string> workoutType,
                                               RepGoal goal)
    : live_(std::move(workoutType), std::nullopt, std::move(goal)), work_(live_) {}

void LiveAppleWatchAnalysis::swapBorrowed(AppleWatchDetector& d, Borrowed& b) {
    d.smoothedPitch.swap(b.smoothedPitch);
    d.smoothedRoll.swap(b.smoothedRoll);
    d.smoothedVA.swap(b.smoothedVA);
    d.velMag.swap(b.velMag);
    d.vertAccel.swap(b.vertAccel);
    d.pitchRaw.swap(b.pitchRaw);
    d.rawAccel.swap(b.rawAccel);
    d.rawGrav.swap(b.rawGrav);
    d.rawRot.swap(b.rawRot);
    d.rawQuat.swap(b.rawQuat);
    d.rollSmoother.buffer.swap(b.rollWindow);
    d.vaSmoother.buffer.swap(b.vaWindow);
    d.pitchSmoother.buffer.swap(b.pitchWindow);
    d.peaks.swap(b.peaks);
    d.troughs.swap(b.troughs);
    std::swap(d.vertical, b.vertical);
    d.emitSample.swap(b.emitSample);
}

void LiveAppleWatchAnalysis::lend() {
    cache_.live = {live_.candidates.size(),     live_.rejected.size(),
                   live_.troughs.size(),        live_.peaks.size(),
                   live_.vertical.tops.size(), live_.vertical.bottoms.size()};
    // Everything else is copied whole, with the borrowed parts parked during the assignment.
    // The live candidates are parked too: the working copy reads them in place and copies
    // them only when a pass needs a list of its own.
    swapBorrowed(live_, parked_);
    live_.candidates.swap(liveCandidates_);
    work_ = live_;
    swapBorrowed(work_, parked_);
    work_.keptCandidates_ = &liveCandidates_;
    // The working copy's acceptances are no announcement: its record of them starts empty.
    parked_.emitSample.swap(work_.emitSample);
    work_.emitSample.clear();
    work_.passCache_ = &cache_;
}

void LiveAppleWatchAnalysis::giveBack() {
    // The drain appends to the smoothed roll and its extremes; nothing else that was lent grows.
    work_.smoothedRoll.resize(static_cast<size_t>(live_.smoothedCount));
    work_.peaks.resize(peakCount_);
    work_.troughs.resize(troughCount_);
    parked_.emitSample.swap(work_.emitSample);
    swapBorrowed(work_, parked_);
    swapBorrowed(live_, parked_);
    work_.keptCandidates_ = nullptr;
    live_.candidates.swap(liveCandidates_);
}

LiveAppleWatchAnalysis::Look LiveAppleWatchAnalysis::look(bool withBeforeFlush) {
    peakCount_ = live_.peaks.size();
    troughCount_ = live_.troughs.size();
    lend();
    Look out;
    if (work_.isSquat()) work_.squatVerticalPass(false);
    if (withBeforeFlush) {
        work_.materializeCandidates();
        out.beforeFlush = work_.candidates;
    }
    work_.flushInPlace(false);
    // A provisional look's final passes end on their kept result, taken again or stored anew:
    // taken again, it is the list the last such look ended on.
    const AppleWatchPassCache::FinalPasses& kept = cache_.finalPasses;
    if (work_.keptCandidates_ == &kept.candidatesOut && work_.candidates.empty()) {
        out.candidates = kept.candidatesOut;
        out.unchanged = lastLookKept_ && kept.stored == lastStored_;
    } else {
        work_.materializeCandidates();
        lookCandidates_ = std::move(work_.candidates);
        work_.candidates.clear();
        out.candidates = lookCandidates_;
    }
    lastLookKept_ = true;
    lastStored_ = kept.stored;
    giveBack();
    return out;
}

LiveAppleWatchAnalysis::Result LiveAppleWatchAnalysis::analyze(bool final, bool withBeforeFlush) {
    lastLookKept_ = false;
    peakCount_ = live_.peaks.size();
    troughCount_ = live_.troughs.size();
    lend();
    Result result;
    if (!final) {
        if (work_.isSquat()) work_.squatVerticalPass(false);
        if (withBeforeFlush) {
            work_.materializeCandidates();
            result.beforeFlush = work_.candidates;
        }
    }
    work_.flush(final);
    result.candidates = std::move(work_.candidates);
    result.repCount = work_.repCount;
    giveBack();
    return result;
}

}  // namespace orvex
