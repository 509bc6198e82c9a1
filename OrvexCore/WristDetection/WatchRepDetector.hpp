#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "OrvexCore/WristDetection/WristSample.hpp"

namespace orvex {

// A live wrist detector: fed one sample at a time during a set, it announces every rise of
// its displayed count through onRepDetected (synchronously, once per step) and gives the final
// count when flushed. One instance serves one set; it is not thread-safe.
class WatchRepDetector {
public:
    virtual ~WatchRepDetector() = default;

    // Called with each new displayed count; unset in a new detector.
    std::function<void(int64_t)> onRepDetected;

    // The count announced so far; never decreases.
    virtual int64_t displayCount() const = 0;

    // The final count, set by flush (0 before).
    virtual int64_t repCount() const = 0;

    virtual void processSample(double accelX, double accelY, double accelZ, double rotX,
                               double rotY, double rotZ, double gravX, double gravY,
                               double gravZ, double pitch, double roll, double yaw,
                               std::optional<double> quatW, std::optional<double> quatX,
                               std::optional<double> quatY, std::optional<double> quatZ) = 0;

    // Ends the set: brings displayCount up to the final count and returns it. A second call
    // returns the same count without recomputing.
    virtual int64_t flush() = 0;

    void processSample(const WristSample& s) {
        processSample(s.accelX, s.accelY, s.accelZ, s.rotX, s.rotY, s.rotZ, s.gravX, s.gravY,
                      s.gravZ, s.pitch, s.roll, s.yaw, s.quatW, s.quatX, s.quatY, s.quatZ);
    }

protected:
    WatchRepDetector() = default;

    // Raises `display` to `target` (nothing when it is not higher) and announces every step in
    // order. The callback is read again before each step, so one installed from inside a
    // callback receives the later steps. A raise from inside a callback (a flush, say) goes on
    // from the last step announced, and the outer raise then finds nothing left to announce,
    // so the steps stay in order and each comes once.
    void raiseDisplayCount(int64_t& display, int64_t target) {
        if (target <= display) return;
        if (announcing_ == 0) announced_ = display;
        display = target;
        struct Depth {
            int& depth;
            explicit Depth(int& d) : depth(d) { ++depth; }
            ~Depth() { --depth; }
        } depth(announcing_);
        while (announced_ < display) {
            const int64_t n = ++announced_;
            auto callback = onRepDetected;
            if (callback) callback(n);
        }
    }

    WatchRepDetector(const WatchRepDetector&) = default;
    WatchRepDetector& operator=(const WatchRepDetector&) = default;

private:
    int announcing_ = 0;     // raises under way (more than one: re-entered from a callback)
    int64_t announced_ = 0;  // the last step handed out
};

}  // namespace orvex
