#include "OrvexCore/Engine/WatchSampleCounter.hpp"

#include "OrvexCore/WristDetection/AppleWatchDetector.hpp"

namespace orvex {

namespace {

// The phone counts streamed watch samples with an Apple Watch detector that knows no exercise,
// no expected count and no goal; its callbacks pass straight through.
class AppleWatchSampleCounter final : public WatchSampleCounter {
public:
    AppleWatchSampleCounter() {
        detector_.onRepDetected = [this](int64_t count) {
            if (onRepDetected) onRepDetected(count);
        };
    }

    void processSample(double accelX, double accelY, double accelZ, double rotX, double rotY, double rotZ,
                       double gravX, double gravY, double gravZ, double pitch, double roll, double yaw,
                       std::optional<double> quatW, std::optional<double> quatX, std::optional<double> quatY,
                       std::optional<double> quatZ) override {
        detector_.processSample(accelX, accelY, accelZ, rotX, rotY, rotZ, gravX, gravY, gravZ, pitch, roll, yaw,
                                quatW, quatX, quatY, quatZ);
    }

    int64_t flush(bool final) override { return detector_.flush(final); }

private:
    AppleWatchDetector detector_{std::nullopt, std::nullopt, std::nullopt};
};

}  // namespace

std::shared_ptr<WatchSampleCounter> makeWatchSampleCounter() { return std::make_shared<AppleWatchSampleCounter>(); }

}  // namespace orvex
