#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Devices/DeviceMotion.hpp"
#include "Platform/Runtime/SerialQueue.hpp"

namespace orvex {

// The raw motion samples of one set, and of up to 12 s of rest after it, rendered as the set
// CSV that every recording of the kit uses. Any thread may call any operation: all state lives
// on the recorder's own serial queue ("com.orvex.RawSetRecorder"). Appends, markActiveEnd() and
// reset() are queued, so the motion callback never waits; the reads wait for everything queued
// before them. The reads must not be called from the recorder's own queue's work.
// No operation fails.
class RawSetRecorder {
public:
    // The CSV's column layout; its raw value is the column count.
    class Schema {
    public:
        enum Value : int64_t { airpods13 = 13, watch22 = 22 };
        constexpr Schema(Value value) : value_(value) {}
        // Exactly 13 or 22.
        static constexpr std::optional<Schema> fromRawValue(int64_t raw) {
            if (raw == airpods13) return Schema(airpods13);
            if (raw == watch22) return Schema(watch22);
            return std::nullopt;
        }
        constexpr int64_t rawValue() const { return value_; }
        constexpr operator Value() const { return value_; }
        // The CSV's first line, without its line feed.
        std::string_view header() const;

    private:
        Value value_;
    };

    // One sample as the motion service delivered it. Head-motion samples leave the nine
    // optional fields absent; watch samples carry all of them.
    struct Sample {
        double t = 0.0;
        double ax = 0.0, ay = 0.0, az = 0.0;
        double rx = 0.0, ry = 0.0, rz = 0.0;
        double gx = 0.0, gy = 0.0, gz = 0.0;
        double pitch = 0.0, roll = 0.0, yaw = 0.0;
        std::optional<double> qw, qx, qy, qz;
        std::optional<double> mx, my, mz;
        std::optional<int64_t> magAcc;
        std::optional<double> heading;
        bool operator==(const Sample&) const = default;
    };

    using Triple = std::array<double, 3>;
    struct Attitude {
        double pitch = 0.0;
        double roll = 0.0;
        double yaw = 0.0;
    };
    struct Quaternion {
        double w = 0.0;
        double x = 0.0;
        double y = 0.0;
        double z = 0.0;
    };
    struct Magnetic {
        double x = 0.0;
        double y = 0.0;
        double z = 0.0;
        int64_t accuracy = 0;
    };

    // While an active end is marked, samples more than this long after it are dropped.
    static constexpr double restWindowSeconds = 12.0;

    explicit RawSetRecorder(Schema schema);
    RawSetRecorder(const RawSetRecorder&) = delete;
    RawSetRecorder& operator=(const RawSetRecorder&) = delete;

    Schema schema() const { return schema_; }

    // Queues one head-motion sample: timestamp, user acceleration, rotation rate, gravity and
    // attitude pitch, roll, yaw.
    void appendAirPodsSample(const DeviceMotion& motion);
    // Queues one watch sample with all 22 values.
    void appendWatchSample(double timestamp, Triple accel, Triple rot, Triple gravity, Attitude attitude,
                           Quaternion quaternion, Magnetic magnetic, double heading);
    // Queues marking the end of the set's active part at the newest sample kept so far (a later
    // call moves it forward). On an empty recorder the mark stays absent.
    void markActiveEnd();
    // Queues emptying the recorder (keeping the sample storage's capacity).
    void reset();

    // A copy of the samples kept so far.
    std::vector<Sample> samplesSnapshot() const;
    std::optional<double> activeEndedAtTimestamp() const;
    // The set CSV of the samples kept so far, and an emptied recorder; no value when no sample
    // was kept.
    std::optional<std::string> snapshotAndReset();

private:
    // The set CSV of `samples`, times relative to `origin`.
    static std::string renderCSV(Schema schema, const std::vector<Sample>& samples, double origin);
    // Touched only by work on `queue`; shared with that work so it may outlive the recorder.
    struct State {
        std::vector<Sample> samples;
        std::optional<double> setStartTimestamp;
        std::optional<double> activeEndedAt;
    };
    void append(const Sample& sample);

    Schema schema_;
    std::shared_ptr<SerialQueue> queue_;
    std::shared_ptr<State> state_;
};

}  // namespace orvex

template <>
struct std::hash<orvex::RawSetRecorder::Schema> {
    std::size_t operator()(orvex::RawSetRecorder::Schema schema) const noexcept {
        return std::hash<int64_t>()(schema.rawValue());
    }
};
