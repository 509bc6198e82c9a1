#pragma once

// The phone and the watch of one test or demo run, both in this process over the link pair: the phone
// end with mirroring accepted, the watch's two managers, every phone handler slot recorded as
// one line, and the watch's wrist fed at 50 Hz from synthetic motion. Use inside a
// TestEnvironment; it starts reachable, paired and with the watch app installed.

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "OrvexConnectivity/Phone/PhoneConnectivityManager.hpp"
#include "OrvexConnectivity/Watch/WatchConnectivityManager.hpp"
#include "OrvexConnectivity/Watch/WatchWorkoutSessionManager.hpp"
#include "OrvexCore/WristDetection/WristSample.hpp"
#include "Platform/Devices/WatchMotion.hpp"
#include "Platform/Link/LinkPair.hpp"
#include "Platform/Runtime/TestEnvironment.hpp"

namespace orvex::testing {

// One generated wrist sample as the watch's sensors report it, `timestamp` seconds into the run.
WatchDeviceMotion watchDeviceMotion(const WristSample& sample, double timestamp);

class SimulatedWatchPair {
public:
    explicit SimulatedWatchPair(TestEnvironment& env, bool start = true);

    // Makes both ends (phone first), activates them and lets the activation land.
    void start();

    std::shared_ptr<LinkPair> link() const { return LinkPair::shared(); }
    std::shared_ptr<PhoneConnectivityManager> phone() const { return PhoneConnectivityManager::shared(); }
    std::shared_ptr<WatchConnectivityManager> watchLink() const { return WatchConnectivityManager::shared(); }
    std::shared_ptr<WatchWorkoutSessionManager> watch() const { return WatchWorkoutSessionManager::shared(); }

    // Every phone slot call, in order: "incrementRep", "watchRepDetected 3", "reviewVerdict 2 actual 7"...
    std::vector<std::string> phoneEvents;

    // Moves virtual time on far enough for every delivery, reply and timeout in flight.
    void settle(double seconds = 15.0) { env_.advanceBy(seconds); }

    // Hands samples to the watch's motion sensors, one every 20 ms of virtual time.
    void feedWrist(std::span<const WristSample> samples);

private:
    void recordPhoneSlots();
    TestEnvironment& env_;
};

}  // namespace orvex::testing
