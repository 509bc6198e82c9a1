#include "OrvexCore/WristDetection/LiveAppleWatchAnalysis.hpp"

#include <utility>

#include "OrvexCore/Signal/CatchUp.hpp"

namespace orvex {

using signal::catchUp;

LiveAppleWatchAnalysis::LiveAppleWatchAnalysis(std::optional<std::string> workoutType,
                                               RepGoal goal)
    : live_(std::move(workoutType), std::nullopt, std::move(goal)), work_(live_) {}

void LiveAppleWatchAnalysis::swapBuffers(AppleWatchDetector& d, Buffers& b) {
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
    d.vertical.vHist.swap(b.vHist);
}

void LiveAppleWatchAnalysis::syncWorkingCopy() {
    // Everything but the buffers is copied whole: the buffers of both detectors are parked
    // (the working copy's in spare_, the live one's in a local) during the assignment.
    Buffers liveBuffers;
    swapBuffers(work_, spare_);
    swapBuffers(live_, liveBuffers);
    work_ = live_;
    swapBuffers(live_, liveBuffers);

    size_t k = 0;
    catchUp(spare_.smoothedPitch, live_.smoothedPitch, synced_[k++]);
    catchUp(spare_.smoothedRoll, live_.smoothedRoll, synced_[k++]);
    catchUp(spare_.smoothedVA, live_.smoothedVA, synced_[k++]);
    catchUp(spare_.velMag, live_.velMag, synced_[k++]);
    catchUp(spare_.vertAccel, live_.vertAccel, synced_[k++]);
    catchUp(spare_.pitchRaw, live_.pitchRaw, synced_[k++]);
    catchUp(spare_.rawAccel, live_.rawAccel, synced_[k++]);
    catchUp(spare_.rawGrav, live_.rawGrav, synced_[k++]);
    catchUp(spare_.rawRot, live_.rawRot, synced_[k++]);
    catchUp(spare_.rawQuat, live_.rawQuat, synced_[k++]);
    catchUp(spare_.rollWindow, live_.rollSmoother.buffer, synced_[k++]);
    catchUp(spare_.vaWindow, live_.vaSmoother.buffer, synced_[k++]);
    catchUp(spare_.pitchWindow, live_.pitchSmoother.buffer, synced_[k++]);
    catchUp(spare_.vHist, live_.vertical.vHist, synced_[k++]);
    swapBuffers(work_, spare_);
    work_.passCache_ = &cache_;
}

LiveAppleWatchAnalysis::Result LiveAppleWatchAnalysis::analyze(bool final) {
    syncWorkingCopy();
    Result result;
    if (!final) {
        if (work_.isSquat()) work_.squatVerticalPass(false);
        result.beforeFlush = work_.candidates;
    }
    work_.flush(final);
    result.candidates = work_.candidates;
    result.repCount = work_.repCount;
    return result;
}

}  // namespace orvex
