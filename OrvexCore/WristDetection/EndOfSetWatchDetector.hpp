#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "OrvexCore/WristDetection/WristSample.hpp"

namespace orvex {

// A wrist detector that only buffers samples during a set and analyses the whole set when it
// is flushed. One instance serves one set; it is not thread-safe (one caller queue drives it).
class EndOfSetWatchDetector {
public:
    virtual ~EndOfSetWatchDetector() = default;

    // Buffers one sample; the analysis happens in flush().
    virtual void processSample(double accelX, double accelY, double accelZ, double rotX,
                               double rotY, double rotZ, double gravX, double gravY,
                               double gravZ, double pitch, double roll, double yaw,
                               std::optional<double> quatW, std::optional<double> quatX,
                               std::optional<double> quatY, std::optional<double> quatZ) = 0;

    // Analyses everything buffered once and returns the count; later calls return it again.
    virtual int64_t flush() = 0;

    // Count of the last flush (0 before).
    virtual int64_t repCount() const = 0;

    // Sample indices of the counted repetitions, ascending.
    virtual std::vector<int64_t> repSamples() const = 0;

    // Sample indices, ascending, of the repetitions the detector considers complete.
    virtual std::vector<int64_t> completedSamples() const = 0;

    // repSamples() and completedSamples() read in place, for a live wrapper that looks at them
    // after every analysis; null from a detector that does not keep them.
    virtual const std::vector<int64_t>* keptRepSamples() const { return nullptr; }
    virtual const std::vector<int64_t>* keptCompletedSamples() const { return nullptr; }

    // Whether analyseSoFar() is available: a live wrapper then keeps this one detector for the
    // whole set instead of building a fresh one and replaying every sample at each look.
    virtual bool analysesSoFar() const { return false; }
    // What flush() would find for the samples buffered so far, leaving the detector open for
    // more samples (also after a flush); the results read as after a flush.
    virtual void analyseSoFar() {}

    void processSample(const WristSample& s) {
        processSample(s.accelX, s.accelY, s.accelZ, s.rotX, s.rotY, s.rotZ, s.gravX, s.gravY,
                      s.gravZ, s.pitch, s.roll, s.yaw, s.quatW, s.quatX, s.quatY, s.quatZ);
    }

protected:
    EndOfSetWatchDetector() = default;
    EndOfSetWatchDetector(const EndOfSetWatchDetector&) = default;
    EndOfSetWatchDetector& operator=(const EndOfSetWatchDetector&) = default;
};

}  // namespace orvex
