#include "OrvexCore/HeadphoneDetection/LiveHybridReplay.hpp"

#include <utility>

namespace orvex {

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
    // Everything but the buffers is copied whole, with the live buffers parked meanwhile.
    Buffers lent;
    swapBuffers(live_, lent);
    work_ = live_;
    swapBuffers(work_, lent);

    work_.expectedReps = expectedReps;
    work_.passCache_ = &cache_;
    cache_.beginRecount();
    const int64_t count = work_.flush();

    // The flush appended the smoother's drained tail; the live detector never had it.
    swapBuffers(work_, lent);
    lent.smoothedPitch.resize(work_.streamedPitch_);
    swapBuffers(live_, lent);
    return count;
}

}  // namespace orvex
