#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Platform/Devices/DeviceError.hpp"
#include "Platform/Devices/DeviceMotion.hpp"
#include "Platform/Runtime/SerialQueue.hpp"

namespace orvex {

enum class AttitudeReferenceFrame : int {
    xArbitraryZVertical = 1,
    xArbitraryCorrectedZVertical = 2,
    xMagneticNorthZVertical = 4,
    xTrueNorthZVertical = 8,
};

enum class MagneticFieldCalibrationAccuracy : int { uncalibrated = -1, low = 0, medium = 1, high = 2 };

struct CalibratedMagneticField {
    MotionVector field;  // microtesla
    MagneticFieldCalibrationAccuracy accuracy = MagneticFieldCalibrationAccuracy::uncalibrated;
    bool operator==(const CalibratedMagneticField&) const = default;
};

// One wrist sample: device motion plus the calibrated magnetic field and the heading (degrees).
struct WatchDeviceMotion {
    DeviceMotion motion;
    CalibratedMagneticField magneticField;
    double heading = 0.0;
    bool operator==(const WatchDeviceMotion&) const = default;
};

using WatchDeviceMotionHandler =
    std::function<void(const std::optional<WatchDeviceMotion>& motion, const std::optional<DeviceError>& error)>;

// The watch's motion manager. Samples come from SimulatedWatchMotion, which the tests and the
// demo feed (at 50 Hz from the synthetic wrist generator, or a replay).
class WatchMotionManager : public std::enable_shared_from_this<WatchMotionManager> {
public:
    static std::shared_ptr<WatchMotionManager> make();
    ~WatchMotionManager();

    bool isDeviceMotionAvailable() const;
    bool isDeviceMotionActive() const;
    double deviceMotionUpdateInterval() const;
    void setDeviceMotionUpdateInterval(double seconds);
    // Each sample goes to `handler` on `queue`; starting again replaces the handler and queue.
    void startDeviceMotionUpdates(AttitudeReferenceFrame frame, std::shared_ptr<SerialQueue> queue,
                                  WatchDeviceMotionHandler handler);
    void stopDeviceMotionUpdates();
    std::optional<AttitudeReferenceFrame> referenceFrame() const;

    // Used by SimulatedWatchMotion.
    void deliver(const std::optional<WatchDeviceMotion>& motion, const std::optional<DeviceError>& error);

private:
    struct Private {};

public:
    explicit WatchMotionManager(Private) {}

private:
    mutable std::mutex mutex_;
    bool active_ = false;
    double interval_ = 0.01;
    std::optional<AttitudeReferenceFrame> frame_;
    std::shared_ptr<SerialQueue> queue_;
    std::shared_ptr<WatchDeviceMotionHandler> handler_;
};

// The simulation face of the watch's motion sensors. Process-wide; a test environment resets
// it to "motion available, nothing running".
class SimulatedWatchMotion {
public:
    static std::shared_ptr<SimulatedWatchMotion> shared();

    void setMotionAvailable(bool available);
    bool isMotionAvailable() const;
    // Hands one sample to every running manager, each on its own queue; none while unavailable.
    void feed(const WatchDeviceMotion& motion);
    void feedError(const DeviceError& error);
    // Managers whose updates run.
    std::size_t activeStreams() const;

    // Used by WatchMotionManager.
    void attach(const std::shared_ptr<WatchMotionManager>& manager);

private:
    mutable std::mutex mutex_;
    bool available_ = true;
    std::vector<std::weak_ptr<WatchMotionManager>> managers_;
};

}  // namespace orvex
