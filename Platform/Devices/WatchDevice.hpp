#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orvex {

enum class WatchHapticType : int {
    notification = 0,
    directionUp = 1,
    directionDown = 2,
    success = 3,
    failure = 4,
    retry = 5,
    start = 6,
    stop = 7,
    click = 8,
};

// The watch itself: its haptic engine and what it says about itself. The simulation face
// records every haptic played and lets a test name the device.
class WatchDevice {
public:
    static std::shared_ptr<WatchDevice> current();

    void play(WatchHapticType type);
    std::string name() const;
    std::string model() const;
    std::string systemVersion() const;

    // Simulation face.
    std::vector<WatchHapticType> playedHaptics() const;
    void clearPlayedHaptics();
    void setIdentity(std::string name, std::string model, std::string systemVersion);

private:
    mutable std::mutex mutex_;
    std::vector<WatchHapticType> played_;
    std::string name_ = "Apple Watch";
    std::string model_ = "Apple Watch";
    std::string systemVersion_ = "11.0";
};

}  // namespace orvex
