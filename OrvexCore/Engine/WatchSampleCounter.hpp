#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace orvex {

// The armed watch detector as the motion processor drives it: one call per wrist sample, the
// repetitions through onRepDetected (synchronously, inside the call), flush at the set's end.
// Its shape is the Apple Watch detector's; makeWatchSampleCounter() builds the one the phone
// counts with (no workout type, no expected repetitions, no goal).
class WatchSampleCounter {
public:
    virtual ~WatchSampleCounter() = default;

    std::function<void(int64_t)> onRepDetected;

    virtual void processSample(double accelX, double accelY, double accelZ, double rotX, double rotY,
                               double rotZ, double gravX, double gravY, double gravZ, double pitch,
                               double roll, double yaw, std::optional<double> quatW,
                               std::optional<double> quatX, std::optional<double> quatY,
                               std::optional<double> quatZ) = 0;
    virtual int64_t flush(bool final) = 0;
};

// The counter the phone arms for a watch set: an Apple Watch detector.
std::shared_ptr<WatchSampleCounter> makeWatchSampleCounter();

}  // namespace orvex
