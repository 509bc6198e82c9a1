/*
 * Collects motion samples on a queue and renders them as CSV text. Both device entry points fill a
 * Sample and hand it to append(), which applies the rest cutoff once markActiveEnd() has set one.
 * snapshotAndReset() renders and empties the recorder, after which the next kept sample starts a
 * new set with a new time origin.
 */
#include "OrvexCore/DataCollection/RawSetRecorder.hpp"

#include <utility>

#include "Platform/Foundation/NumberFormat.hpp"

namespace orvex {
namespace {

// The names must stay in the order in which renderCSV() writes the values. The watch header
// repeats these 13 and adds nine.
constexpr std::string_view airPodsHeader =
    "timestamp,accel_x,accel_y,accel_z,rot_x,rot_y,rot_z,grav_x,grav_y,grav_z,pitch,roll,yaw";
constexpr std::string_view watchHeader =
    "timestamp,accel_x,accel_y,accel_z,rot_x,rot_y,rot_z,grav_x,grav_y,grav_z,pitch,roll,yaw,"
    "quat_w,quat_x,quat_y,quat_z,mag_x,mag_y,mag_z,mag_accuracy,heading";

void appendNumber(std::string& row, double value) {
    row += ',';
    row += formatDouble(value);
}

// An absent value still fills its column, so that the later columns stay aligned; in the CSV it
// looks the same as a measured zero.
void appendOptional(std::string& row, const std::optional<double>& value) {
    row += ',';
    if (value) {
        row += formatDouble(*value);
    } else {
        row += "0.0";
    }
}

}  // namespace

std::string_view RawSetRecorder::Schema::header() const { return value_ == watch22 ? watchHeader : airPodsHeader; }

RawSetRecorder::RawSetRecorder(Schema schema)
    : schema_(schema),
      queue_(std::make_shared<SerialQueue>("com.orvex.RawSetRecorder")),
      state_(std::make_shared<State>()) {}

void RawSetRecorder::append(const Sample& sample) {
    queue_->async([state = state_, sample] {
        // With the mark at 100.0, a sample at 112.0 is kept, since 12 is not more than 12, and one
        // at 112.5 is dropped.
        if (state->activeEndedAt && sample.t - *state->activeEndedAt > restWindowSeconds) return;
        state->samples.push_back(sample);
        if (!state->setStartTimestamp) state->setStartTimestamp = sample.t;
    });
}

void RawSetRecorder::appendAirPodsSample(const DeviceMotion& m) {
    Sample s;
    s.t = m.timestamp;
    s.ax = m.userAcceleration.x, s.ay = m.userAcceleration.y, s.az = m.userAcceleration.z;
    s.rx = m.rotationRate.x, s.ry = m.rotationRate.y, s.rz = m.rotationRate.z;
    s.gx = m.gravity.x, s.gy = m.gravity.y, s.gz = m.gravity.z;
    s.pitch = m.attitude.pitch, s.roll = m.attitude.roll, s.yaw = m.attitude.yaw;
    append(s);
}

void RawSetRecorder::appendWatchSample(double timestamp, Triple accel, Triple rot, Triple gravity, Attitude attitude,
                                       Quaternion quaternion, Magnetic magnetic, double heading) {
    Sample s;
    s.t = timestamp;
    s.ax = accel[0], s.ay = accel[1], s.az = accel[2];
    s.rx = rot[0], s.ry = rot[1], s.rz = rot[2];
    s.gx = gravity[0], s.gy = gravity[1], s.gz = gravity[2];
    s.pitch = attitude.pitch, s.roll = attitude.roll, s.yaw = attitude.yaw;
    s.qw = quaternion.w, s.qx = quaternion.x, s.qy = quaternion.y, s.qz = quaternion.z;
    s.mx = magnetic.x, s.my = magnetic.y, s.mz = magnetic.z, s.magAcc = magnetic.accuracy;
    s.heading = heading;
    append(s);
}

void RawSetRecorder::markActiveEnd() {
    queue_->async([state = state_] {
        // The newest sample is the last one appended; timestamps are not compared. The start is
        // set with the first sample and cleared with the samples, so it is absent when they are.
        state->activeEndedAt = state->samples.empty() ? state->setStartTimestamp : state->samples.back().t;
    });
}

void RawSetRecorder::reset() {
    queue_->async([state = state_] {
        state->samples.clear();  // keeps the capacity for the next set
        state->setStartTimestamp.reset();
        state->activeEndedAt.reset();
    });
}

std::vector<RawSetRecorder::Sample> RawSetRecorder::samplesSnapshot() const {
    // The lambda returns by value, so the copy is made on the queue, before later appends can
    // change the vector.
    return queue_->sync([state = state_] { return state->samples; });
}

std::optional<double> RawSetRecorder::activeEndedAtTimestamp() const {
    return queue_->sync([state = state_] { return state->activeEndedAt; });
}

std::optional<std::string> RawSetRecorder::snapshotAndReset() {
    // Rendering and clearing are one piece of queue work: a sample queued meanwhile goes to the
    // next set instead of being cleared unrendered.
    return queue_->sync([state = state_, schema = schema_]() -> std::optional<std::string> {
        if (state->samples.empty()) {
            state->setStartTimestamp.reset();
            return std::nullopt;
        }
        std::string csv = renderCSV(schema, state->samples, state->setStartTimestamp.value_or(state->samples.front().t));
        state->samples.clear();
        state->setStartTimestamp.reset();
        state->activeEndedAt.reset();
        return csv;
    });
}

std::string RawSetRecorder::renderCSV(Schema schema, const std::vector<Sample>& samples, double origin) {
    std::string csv;
    // Only an estimate that saves reallocations; longer rows simply make the string grow.
    csv.reserve(schema.header().size() + 1 + samples.size() * 96);
    csv += schema.header();
    csv += '\n';
    std::string row;
    row.reserve(39);
    for (const Sample& s : samples) {
        row.clear();
        // Times count from the origin: with a start of 100.0, a sample at 100.5 gets the time 0.5.
        row += formatFixed(s.t - origin, 6);
        for (double v : {s.ax, s.ay, s.az, s.rx, s.ry, s.rz, s.gx, s.gy, s.gz, s.pitch, s.roll, s.yaw}) appendNumber(row, v);
        if (schema == Schema::watch22) {
            for (const auto& v : {s.qw, s.qx, s.qy, s.qz, s.mx, s.my, s.mz}) appendOptional(row, v);
            // The accuracy is an integer, so it bypasses appendOptional() and is written as 0, not
            // 0.0, when absent.
            row += ',';
            row += s.magAcc ? std::to_string(*s.magAcc) : "0";
            appendOptional(row, s.heading);
        }
        row += '\n';
        csv += row;
    }
    return csv;
}

}  // namespace orvex
