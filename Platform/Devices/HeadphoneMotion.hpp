#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Devices/DeviceError.hpp"
#include "Platform/Devices/DeviceMotion.hpp"
#include "Platform/Devices/MotionActivity.hpp"
#include "Platform/Runtime/SerialQueue.hpp"

namespace orvex {

using DeviceMotionHandler =
    std::function<void(const std::optional<DeviceMotion>& motion, const std::optional<DeviceError>& error)>;

// Head motion from connected earbuds. Cheap to make: every instance reads the same earbuds
// (SimulatedHeadphones), and each runs its own stream of updates.
class HeadphoneMotionSource : public std::enable_shared_from_this<HeadphoneMotionSource> {
public:
    static std::shared_ptr<HeadphoneMotionSource> make();
    ~HeadphoneMotionSource();

    // Earbuds that report head motion are connected.
    bool isDeviceMotionAvailable() const;
    bool isDeviceMotionActive() const;
    static MotionAuthorizationStatus authorizationStatus();

    // Each sample (or error) goes to `handler` on `queue` (nullptr: the main queue) until
    // stopDeviceMotionUpdates(). Starting again replaces the handler.
    void startDeviceMotionUpdates(std::shared_ptr<SerialQueue> queue, DeviceMotionHandler handler);
    void stopDeviceMotionUpdates();

    // Used by SimulatedHeadphones: hands one update to the running stream, if any.
    void deliver(const std::optional<DeviceMotion>& motion, const std::optional<DeviceError>& error);

private:
    struct Private {};

public:
    explicit HeadphoneMotionSource(Private) {}

private:
    mutable std::mutex mutex_;
    bool active_ = false;
    std::shared_ptr<SerialQueue> queue_;
    std::shared_ptr<DeviceMotionHandler> handler_;
};

// The simulation face of the earbuds. Connecting makes head motion available and, with the
// earbuds in the ears, routes audio to them over Bluetooth A2DP; out of the ears the route falls
// back to the built-in speaker. Every route move goes through AudioSession, which posts its
// route-change notification. Process-wide; a test environment resets it to "nothing connected".
class SimulatedHeadphones {
public:
    static std::shared_ptr<SimulatedHeadphones> shared();

    // Connects earbuds called `name`, in the ears.
    void connect(const std::string& name = "AirPods Pro");
    void disconnect();
    void putInEars();
    void takeOutOfEars();
    // Only the motion flag, the route stays (a phone without head-motion support, say).
    void setMotionAvailable(bool available);

    bool isConnected() const;
    bool isInEars() const;
    bool isMotionAvailable() const;
    std::string name() const;

    // Hands one sample to every running stream, each on its own queue. Nothing is delivered
    // while motion is unavailable.
    void feed(const DeviceMotion& motion);
    // One update carrying an error (and, optionally, a motion as well).
    void feedError(const DeviceError& error, const std::optional<DeviceMotion>& motion = std::nullopt);

    std::size_t activeStreamCount() const;

    // Used by HeadphoneMotionSource.
    void registerStream(const std::shared_ptr<HeadphoneMotionSource>& source);
    void unregisterStream(const HeadphoneMotionSource* source);

private:
    void applyRoute();
    std::vector<std::shared_ptr<HeadphoneMotionSource>> liveStreams();

    mutable std::mutex mutex_;
    bool connected_ = false;
    bool inEars_ = false;
    bool motionAvailable_ = false;
    std::string name_ = "AirPods Pro";
    std::vector<std::weak_ptr<HeadphoneMotionSource>> streams_;
};

}  // namespace orvex
