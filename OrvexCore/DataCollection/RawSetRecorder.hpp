#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Devices/DeviceMotion.hpp"
#include "Platform/Runtime/SerialQueue.hpp"

namespace orvex {

// The raw samples of the set in progress (and of the rest window after it), one row per sample.
// Every operation is queued on the recorder's own serial queue, so callers never wait.
class RawSetRecorder : public std::enable_shared_from_this<RawSetRecorder> {
public:
    using Triple = std::array<double, 3>;
    struct Magnetic {
        double x = 0.0;
        double y = 0.0;
        double z = 0.0;
        int64_t accuracy = 0;
    };

    // timestamp, acceleration xyz, rotation xyz, gravity xyz, pitch, roll, yaw.
    static constexpr int64_t airPodsColumns = 13;
    // the above, then quaternion wxyz, magnetic xyz, magnetic accuracy, heading.
    static constexpr int64_t watchColumns = 22;
    // Samples this long after the active-end mark are dropped.
    static constexpr double restWindowSeconds = 12.0;

    static std::shared_ptr<RawSetRecorder> create(int64_t columns);

    void appendAirPodsSample(const DeviceMotion& motion);
    void appendWatchSample(double timestamp, Triple accel, Triple rot, Triple gravity, Triple attitude,
                           std::array<double, 4> quaternion, Magnetic magnetic, double heading);
    // Empties the samples (keeping their storage), clears the start time and the active-end mark.
    void reset();
    // Marks the end of the set's active part at the newest sample recorded so far.
    void markActiveEnd();

    int64_t columns() const { return columns_; }
    // Read after the queued work: the rows, the set's start time and the active-end mark.
    std::vector<std::vector<double>> samples() const;
    std::optional<double> setStartTime() const;
    std::optional<double> activeEndTime() const;

private:
    struct Private {};

public:
    RawSetRecorder(Private, int64_t columns);

private:
    void append(std::vector<double> row);

    int64_t columns_;
    std::shared_ptr<SerialQueue> queue_;
    // Touched on queue_ only.
    std::vector<std::vector<double>> rows_;
    std::optional<double> startTime_;
    std::optional<double> activeEnd_;
};

}  // namespace orvex
