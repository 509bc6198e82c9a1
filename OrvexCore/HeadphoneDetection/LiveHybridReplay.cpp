#include "OrvexCore/HeadphoneDetection/LiveHybridReplay.hpp"

#include <utility>

#include "OrvexCore/Signal/CatchUp.hpp"

namespace orvex {

using signal::catchUp;

LiveHybridReplay::LiveHybridReplay(std::string workoutType, std::optional<std::string> deviceType)
    : live_(std::move(workoutType), std::move(deviceType), std::nullopt), work_(live_) {}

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

int64_t LiveHybridReplay::recount(std::optional<int64_t> expectedReps) {
    // Everything but the buffers is copied whole, with both detectors' buffers parked.
    Buffers liveBuffers;
    swapBuffers(work_, spare_);
    swapBuffers(live_, liveBuffers);
    work_ = live_;
    swapBuffers(live_, liveBuffers);

    size_t k = 0;
    catchUp(spare_.pitchWindow, live_.smoother.buffer, synced_[k++]);
    catchUp(spare_.vaWindow, live_._vaSmoother.buffer, synced_[k++]);
    catchUp(spare_.gravX, live_._gravXSamples, synced_[k++]);
    catchUp(spare_.smoothedPitch, live_.smoothedPitch, synced_[k++]);
    catchUp(spare_.smoothedVA, live_.smoothedVA, synced_[k++]);
    catchUp(spare_.velMag, live_.velMag, synced_[k++]);
    catchUp(spare_.vertAccel, live_.vertAccel, synced_[k++]);
    catchUp(spare_.pitchArr, live_.pitchArr, synced_[k++]);
    catchUp(spare_.initialPitch, live_.initialPitchSamples, synced_[k++]);
    catchUp(spare_.rawData, live_.rawData, synced_[k++]);
    catchUp(spare_.gravData, live_.gravDataList, synced_[k++]);
    swapBuffers(work_, spare_);

    work_.expectedReps = expectedReps;
    work_.passCache_ = &cache_;
    return work_.flush();
}

}  // namespace orvex
